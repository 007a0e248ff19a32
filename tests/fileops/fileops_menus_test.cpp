// The two pop-up menus driven by the scripted keyboard: their layout, the
// choices and highlights, the row wrap, the date and time rows, and what
// each leaves behind (attr_change, the date-time choice, the copy options
// and the verify switch).
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "fileops/fileops.h"
#include "shared/shared.h"
#include "state/state.h"
#include "support/listview_support.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

class MenuTest : public ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    // Something under the windows, to see it come back.
    for (int y = 0; y < 22; ++y) {
      locate(0, y);
      set_colour(y % 2 ? 2 : 7);
      con_puts(CON_OUT, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-/<=>?@[]");
    }
    set_colour(7);
    take_output();
  }
  static void right() { press(SCAN_RIGHT); }
  static void left() { press(SCAN_LEFT); }
  static void up() { press(SCAN_UP); }
  static void down() { press(SCAN_DOWN); }
  static void cr() { keys("\r"); }
  static void esc() { keys("\x1b"); }
  static void clr() { press(SCAN_HOME_CLR); }
  // Checks run while the menu waits for the next key.
  static void when_waiting(std::function<void()> check) { at_this_point(std::move(check)); }
  // After a menu returned: it took every scripted key, no more, no less.
  void TearDown() override {
    EXPECT_TRUE(script_empty()) << "the menu left keys of the script unread";
    ListViewTest::TearDown();
  }
};

// ---- attribute and date-time menu ------------------------------------------

TEST_F(MenuTest, AttributeMenuLayoutAndTheScreenComesBack) {
  std::string row0_before = row_text(8, 0, 80);
  when_waiting([] {
    // frame at (25, 8), 30 x 9, in colour 3
    EXPECT_EQ(row_text(8, 25, 1), "\x9C");   // frame top-left
    EXPECT_EQ(row_text(16, 54, 1), "\x9F");  // frame bottom-right
    EXPECT_EQ(cell_colour(25, 8), 3);
    const char* labels[6] = {"読み出し専用：", "隠しファイル：", "システム\x85\xCA\x85\xA5\x85\xB0\x85\xD7：",
                             "保存ファイル：", "日(YY-MM-DD)：", "時(HH:MM:SS)："};
    for (int r = 0; r < 6; ++r) {
      EXPECT_EQ(row_text(9 + r, 27, 14), labels[r]) << "row " << r;
      EXPECT_EQ(cell_colour(27, 9 + r), 5);
    }
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(row_text(9 + r, 43, 10), "□  無  有") << "row " << r;
      // row 0's □ is under the menu cursor; the other rows show □ chosen
      EXPECT_EQ(cell_colour(43, 9 + r), r == 0 ? -7 : 56);
      EXPECT_EQ(cell_colour(47, 9 + r), 7);
      EXPECT_EQ(cell_colour(51, 9 + r), 7);
    }
    EXPECT_EQ(row_text(13, 43, 8), "        ") << "the date field starts empty";
    EXPECT_EQ(row_text(15, 43, 10), "確定  取消");
    EXPECT_EQ(cell_colour(43, 15), 7);
    EXPECT_EQ(menu_keep_date, 1);
    EXPECT_EQ(menu_keep_time, 1);
  });
  esc();
  EXPECT_EQ(attribute_menu(), -1);
  EXPECT_EQ(row_text(8, 0, 80), row0_before);
  EXPECT_EQ(row_text(12, 20, 40), "KLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx");
  EXPECT_EQ(cell_colour(30, 13), 2);
  EXPECT_EQ(colour_code, 7);
}

TEST_F(MenuTest, ChoicesCycleBothWaysAndBuildTheAttrChange) {
  // read-only: RIGHT once (無); hidden: RIGHT twice (有); system: LEFT once
  // (有, wrapping below □); archive: RIGHT three times (back to □).
  right();
  when_waiting([] {
    EXPECT_EQ(cell_colour(47, 9), -7) << "無 under the cursor";
    EXPECT_EQ(cell_colour(43, 9), 7) << "□ no longer chosen";
  });
  down();
  when_waiting([] { EXPECT_EQ(cell_colour(47, 9), 56) << "the choice of the row left stays marked"; });
  right();
  right();
  down();
  left();
  down();
  right();
  right();
  right();
  down();
  cr();  // date: empty
  cr();  // time: empty
  when_waiting([] { EXPECT_EQ(cell_colour(43, 15), -7) << "確定 selected"; });
  cr();
  int change = attribute_menu();
  EXPECT_EQ(change, 0x2006) << std::hex << change << ": archive kept, hidden and system set, read-only cleared";
  EXPECT_EQ(menu_keep_date, 1);
  EXPECT_EQ(menu_keep_time, 1);
}

TEST_F(MenuTest, RowsWrapAndCrOnTheButtonsConfirmsOrCancels) {
  struct Case {
    const char* what;
    std::function<void()> script;
    int result;
  };
  Case cases[] = {
      {"UP from row 0 reaches the buttons; CR confirms",
       [] {
         up();
         when_waiting([] { EXPECT_EQ(cell_colour(43, 15), -7); });
         cr();
       },
       0x2700},
      {"DOWN from the buttons goes back to row 0",
       [] {
         up();
         down();
         when_waiting([] { EXPECT_EQ(cell_colour(43, 9), -7) << "row 0 again"; });
         right();
         right();  // read-only 有
         up();
         cr();
       },
       0x2601},
      {"RIGHT selects 取消; CR cancels",
       [] {
         up();
         right();
         when_waiting([] {
           EXPECT_EQ(cell_colour(49, 15), -7);
           EXPECT_EQ(cell_colour(43, 15), 7);
         });
         cr();
       },
       -1},
      {"the buttons start at 確定 each time they are entered",
       [] {
         up();
         right();  // 取消
         up();     // row 5
         down();   // the time row is left empty
         cr();
       },
       0x2700},
      {"ESC on a choice row cancels", [] { esc(); }, -1},
      {"ESC on the date row cancels",
       [] {
         up();
         up();
         up();  // row 4
         keys("98-5-7");
         esc();
       },
       -1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    c.script();
    EXPECT_EQ(attribute_menu(), c.result);
    EXPECT_TRUE(script_empty());
  }
}

TEST_F(MenuTest, AnInvalidDateRingsAndHoldsTheRowUntilCorrected) {
  for (int i = 0; i < 4; ++i) down();
  keys("98-02-31");
  when_waiting([] { take_output(); });
  cr();
  when_waiting([] {
    EXPECT_EQ(bells(take_output()), 1) << "an impossible day is refused";
    EXPECT_EQ(cursor_y(), 13) << "still on the date row";
  });
  press(SCAN_BS);
  press(SCAN_BS);
  keys("28");
  cr();  // accepted: on to the time row
  keys("24:00:00");
  down();
  when_waiting([] { EXPECT_EQ(bells(take_output()), 1); });
  clr();
  keys("23:59:58");
  down();
  cr();  // 確定
  EXPECT_EQ(attribute_menu(), 0x2700);
  EXPECT_EQ(menu_keep_date, 0);
  EXPECT_EQ(menu_keep_time, 0);
  EXPECT_EQ(menu_date_time[0], 1998);
  EXPECT_EQ(menu_date_time[1], 2);
  EXPECT_EQ(menu_date_time[2], 28);
  EXPECT_EQ(menu_date_time[3], 23);
  EXPECT_EQ(menu_date_time[4], 59);
  EXPECT_EQ(menu_date_time[5], 58);
}

TEST_F(MenuTest, ADateLeftEmptyOnASecondVisitKeepsTheItemsDates) {
  for (int i = 0; i < 4; ++i) down();
  keys("98-5-7");
  cr();
  up();  // back from the time row to the date row
  when_waiting([] { EXPECT_EQ(row_text(13, 43, 6), "98-5-7") << "the digits stay on screen"; });
  cr();  // left empty this time
  cr();
  cr();
  EXPECT_EQ(attribute_menu(), 0x2700);
  EXPECT_EQ(menu_keep_date, 1);
  EXPECT_EQ(menu_keep_time, 1);
}

TEST(ParseDateTimeTest, DatesAndTimesAsTyped) {
  struct Case {
    const char* text;
    bool date;
    int result;
    int a = 0, b = 0, c = 0;
  };
  const Case cases[] = {
      {"98-5-7", true, 0, 1998, 5, 7},
      {"5-12-31", true, 0, 2005, 12, 31},
      {"1998-05-07", true, 0, 1998, 5, 7},
      {"79-1-1", true, 0, 2079, 1, 1},
      {"80-1-1", true, 0, 1980, 1, 1},
      {"0-1-1", true, 0, 2000, 1, 1},
      {"00-02-29", true, 0, 2000, 2, 29},
      {"96-02-29", true, 0, 1996, 2, 29},
      {"2079-12-31", true, 0, 2079, 12, 31},
      {"100-1-1", true, -1},
      {"1979-12-31", true, -1},
      {"2080-1-1", true, -1},
      {"98-02-31", true, -1},
      {"98-04-31", true, -1},
      {"97-02-29", true, -1},
      {"98-13-1", true, -1},
      {"98-0-1", true, -1},
      {"98-1-0", true, -1},
      {"98-5", true, -1},
      {"98/05/07", true, -1},
      {"-", true, -1},
      {"", true, 1},
      {"   ", true, 1},
      {"12:34", false, -1},
      {"23:59:59", false, 0, 23, 59, 59},
      {"0:0:0", false, 0, 0, 0, 0},
      {"24:00:00", false, -1},
      {"12:60:00", false, -1},
      {"12:00:60", false, -1},
      {"-1:00:00", false, -1},
      {"", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int first = c.date ? 0 : 3;
    int r = parse_date_time(c.text, c.date ? "%d-%d-%d" : "%d:%d:%d", first);
    EXPECT_EQ(r, c.result);
    if (r == 0) {
      EXPECT_EQ(menu_date_time[first], c.a);
      EXPECT_EQ(menu_date_time[first + 1], c.b);
      EXPECT_EQ(menu_date_time[first + 2], c.c);
    }
  }
}

TEST(MenuStepTest, RowsWrapAndChoicesCycle) {
  struct Case {
    int key, row, choice, want_row, want_choice;
  };
  const Case cases[] = {
      {KEY_CR, 0, 1, 1, 1},    {KEY_DOWN, 5, 0, 6, 0},  {KEY_DOWN, 6, 0, 0, 0},  {KEY_UP, 0, 0, 6, 0},
      {KEY_UP, 3, 2, 2, 2},    {KEY_RIGHT, 2, 2, 2, 0}, {KEY_RIGHT, 2, 0, 2, 1}, {KEY_LEFT, 1, 0, 1, 2},
      {KEY_LEFT, 1, 2, 1, 1},  {KEY_ESC, 3, 1, -1, 1},  {'x', 3, 1, 3, 1},       {KEY_SPACE, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " row " << c.row);
    int choice = c.choice;
    EXPECT_EQ(menu_step(c.key, c.row, 6, &choice, 2), c.want_row);
    EXPECT_EQ(choice, c.want_choice);
  }
}

// ---- copy options menu -----------------------------------------------------

TEST_F(MenuTest, CopyOptionsShowThePresentValuesTheVerifySwitchIncluded) {
  dos_set_verify(1);  // as if the command processor had turned it on
  copy_opt_newer = 1;
  when_waiting([] {
    EXPECT_EQ(row_text(9, 30, 1), "\x9C");   // frame top-left
    EXPECT_EQ(row_text(15, 49, 1), "\x9F");  // frame bottom-right
    const char* labels[4] = {"照　合：", "名変更：", "日　時：", "最　新："};
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(row_text(10 + r, 32, 8), labels[r]);
      EXPECT_EQ(cell_colour(32, 10 + r), 5);
      EXPECT_EQ(row_text(10 + r, 42, 6), "無  有");
    }
    EXPECT_EQ(cell_colour(46, 10), -7) << "verify on, under the cursor";
    EXPECT_EQ(cell_colour(42, 10), 7);
    EXPECT_EQ(cell_colour(42, 11), 56);
    EXPECT_EQ(cell_colour(46, 11), 7);
    EXPECT_EQ(cell_colour(46, 13), 56) << "newer only on";
    EXPECT_EQ(row_text(14, 34, 12), "確定    取消");
  });
  esc();
  copy_options_menu();
  EXPECT_EQ(dos_get_verify(), 1);
  EXPECT_EQ(copy_opt_newer, 1);
  EXPECT_EQ(row_text(10, 30, 20), "UVWXYZabcdefghijklmn") << "the screen under the window is back";
}

TEST_F(MenuTest, CopyOptionsChangeOnlyWhenConfirmed) {
  struct Case {
    const char* what;
    std::function<void()> leave;
    bool changed;
  };
  Case cases[] = {
      {"確定", [] { cr(); }, true},
      {"ESC on the buttons", [] { esc(); }, false},
      {"取消", [] { right(); cr(); }, false},
      {"ESC back on a choice row", [] { down(); esc(); }, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    dos_set_verify(0);
    copy_opt_time = 1;
    // every row flipped with RIGHT or LEFT, then down to the buttons
    right();
    down();
    left();
    down();
    right();
    down();
    right();
    down();
    c.leave();
    copy_options_menu();
    EXPECT_TRUE(script_empty());
    EXPECT_EQ(dos_get_verify(), c.changed ? 1 : 0);
    EXPECT_EQ(copy_opt_rename, c.changed ? 1 : 0);
    EXPECT_EQ(copy_opt_time, c.changed ? 0 : 1);
    EXPECT_EQ(copy_opt_newer, c.changed ? 1 : 0);
  }
}

TEST_F(MenuTest, CopyOptionsRowsWrap) {
  up();  // row 0 to the buttons
  when_waiting([] { EXPECT_EQ(cell_colour(34, 14), -7); });
  down();  // the buttons to row 0
  right();
  up();
  cr();
  copy_options_menu();
  EXPECT_EQ(dos_get_verify(), 1);
  EXPECT_EQ(copy_opt_rename + copy_opt_time + copy_opt_newer, 0);
}

}  // namespace
