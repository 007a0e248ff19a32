// The screen under a pop-up window: saved and blanked when it opens, put
// back cell for cell when it closes.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "platform/screen/pc98.h"
#include "support/test_console.h"
#include "support/program_fixture.h"

namespace {

namespace vt = veldo::testing;
using vt::ProgramTest;
using vt::visible;

class PopupTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    con_puts(CON_ERR, "\033[>1h");
    // A busy screen: text of several colours, two-byte characters, a frame.
    const int colours[] = {7, 2, -4, 47, -7, 5};
    for (int y = 0; y < 24; ++y) {
      set_colour(colours[y % 6]);
      locate(0, y);
      con_puts(CON_OUT, (y % 3 == 0) ? "漢字表示ソフトの一覧ですABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnop"
                                     : "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-/<=>");
    }
    set_colour(3);
    draw_box(20, 5, 30, 8);
    set_colour(7);
    take();
  }

  static std::string planes() {
    const uint8_t* chars = text_memory(0xA0000);
    const uint8_t* attrs = text_memory(0xA2000);
    return std::string(reinterpret_cast<const char*>(chars), 4000) + std::string(reinterpret_cast<const char*>(attrs), 4000);
  }
};

TEST_F(PopupTest, MenuWindowsGiveBackEveryCellUnderThem) {
  struct Window {
    int x, y, w, h;
  };
  // The copy options menu and the attribute menu.
  for (Window win : {Window{30, 9, 20, 7}, Window{25, 8, 30, 9}}) {
    SCOPED_TRACE(win.x);
    std::string before = planes();

    clear_message_area();
    popup_area(win.x, win.y, win.w, win.h, 0);
    for (int y = win.y; y < win.y + win.h; ++y) {
      ASSERT_EQ(vt::row_text(y, win.x, win.w), std::string(win.w, ' ')) << "row " << y;
      ASSERT_EQ(vt::cell_colour(win.x, y), 7);
      ASSERT_EQ(vt::cell_colour(win.x + win.w - 1, y), 7);
    }
    set_colour(3);
    draw_box(win.x, win.y, win.w, win.h);
    locate(win.x + 2, win.y + 2);
    set_colour(-7);
    con_puts(CON_OUT, "確定");
    set_colour(7);
    take();

    popup_area(win.x, win.y, win.w, win.h, 1);
    EXPECT_EQ(take(), "") << "the restore goes straight to text memory";
    std::string after = planes();
    // The message area was cleared before the window opened; compare the rest.
    for (int y = 0; y < 25; ++y) {
      if (y == 22 || y == 23) continue;
      ASSERT_EQ(after.substr(y * 160, 160), before.substr(y * 160, 160)) << "characters of row " << y;
      ASSERT_EQ(after.substr(4000 + y * 160, 160), before.substr(4000 + y * 160, 160)) << "attributes of row " << y;
    }
  }
}

TEST_F(PopupTest, OpeningBlanksExactlyTheRectangleThroughTheConsole) {
  std::string before = planes();
  popup_area(30, 9, 20, 2, 0);
  std::string blanks(20, ' ');
  EXPECT_EQ(visible(take()), visible("\033[0;37m\033[10;31H" + blanks + "\033[0;37m\033[11;31H" + blanks));
  std::string after = planes();
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) {
      bool inside = y >= 9 && y < 11 && x >= 30 && x < 50;
      if (inside) continue;
      // A two-byte character cut by the edge may change its neighbour cell.
      if (y >= 9 && y < 11 && (x == 29 || x == 50)) continue;
      ASSERT_EQ(after[y * 160 + x * 2], before[y * 160 + x * 2]) << x << "," << y;
      ASSERT_EQ(after[4000 + y * 160 + x * 2], before[4000 + y * 160 + x * 2]) << x << "," << y;
    }
  }
}

}  // namespace
