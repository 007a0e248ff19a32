// The real binary in an 80x24 tmux pane: the list with its mode and path
// line, free space, information line, message line and key labels; a menu;
// viewer pages of a UTF-8 and a Shift_JIS text; a character Shift_JIS
// cannot hold refused at make directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/tmux_pane.h"

namespace fs = std::filesystem;

namespace {

using e2e::Pane;
using e2e::quote;

class SmallTerminalTmux : public e2e::PaneTest {
 protected:
  SmallTerminalTmux() : PaneTest("st") {}
  // Past the start prompt, on the list.
  void start(Pane& pane) {
    ASSERT_TRUE(pane.wait_for("どれかキーを押して下さい")) << pane.screen();
    pane.send("Space");
    ASSERT_TRUE(pane.wait_for("送パス")) << pane.screen();
  }
  static bool starts(const std::string& row, const std::string& prefix) { return row.compare(0, prefix.size(), prefix) == 0; }
};

// 24 rows: the frame's top row gives way, everything else keeps its order.
TEST_F(SmallTerminalTmux, TheListAndAMenuShowWhole) {
  fs::create_directory(dir_ + "/dst");
  file("A.TXT", "x");
  Pane pane(dir_, ". dst", 24);
  start(pane);
  pane.send("Right");
  ASSERT_TRUE(pane.wait_row(21, "[ A.TXT ")) << pane.screen();
  // The hidden cursor rests at the start of the message row (terminal row 22).
  EXPECT_TRUE(e2e::wait_until([&] { return pane.display("#{cursor_x},#{cursor_y}") == "0,22"; }, 2000))
      << pane.display("#{cursor_x},#{cursor_y}");
  std::vector<std::string> rows = pane.rows();
  ASSERT_EQ(rows.size(), 24u) << pane.screen();
  EXPECT_TRUE(starts(rows[0], "│ ..")) << rows[0];
  EXPECT_TRUE(starts(rows[18], "└")) << rows[18];
  EXPECT_TRUE(starts(rows[19], "複写モード [ ")) << rows[19];
  EXPECT_NE(rows[20].find("A:"), std::string::npos) << rows[20];  // "A:" and 10 digits when 1-10 GB are free
  EXPECT_NE(rows[23].find("送パス 受パス 複　写"), std::string::npos) << rows[23];
  // The copy options menu (f8) in the middle of the list, readable.
  pane.send("F8");
  ASSERT_TRUE(pane.wait_for("照　合：")) << pane.screen();
  EXPECT_TRUE(pane.wait_for("確定    取消")) << pane.screen();
  pane.send("Escape");
  ASSERT_TRUE(pane.wait_gone("照　合：")) << pane.screen();
  // The message line: the quit question.
  pane.send("F10");
  ASSERT_TRUE(pane.wait_row(22, "終了しますか？ (y/n)")) << pane.screen();
  pane.send("y");
  EXPECT_TRUE(pane.wait_for("EXIT=0")) << pane.screen();
}

// A viewer page keeps all 24 lines of its text: its prompt row gives way.
TEST_F(SmallTerminalTmux, ViewerPagesOfUtf8AndShiftJisTextKeepEveryLine) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "行" + std::to_string(i) + " 漢字かな😀\n";
  file("U8.TXT", text);
  file("SJ.U8", text);
  ASSERT_EQ(std::system(("iconv -c -f UTF-8 -t CP932 " + quote(dir_ + "/SJ.U8") + " > " + quote(dir_ + "/SJ.TXT") +
                         "; rm " + quote(dir_ + "/SJ.U8")).c_str()),
            0);
  Pane pane(dir_, "", 24);
  start(pane);
  struct Case {
    const char* name;
    const char* line1;  // as the viewer shows it
  } cases[] = {{"SJ.TXT", "行1 漢字かな"}, {"U8.TXT", "行1 漢字かな〓"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pane.send("Right");
    ASSERT_TRUE(pane.wait_row(21, std::string("[ ") + c.name)) << pane.screen();
    pane.send("F8");
    ASSERT_TRUE(pane.wait_row(0, c.line1)) << pane.screen();
    ASSERT_TRUE(pane.wait_row(23, "行24 ")) << pane.screen();
    pane.send("Space");
    // The last page is written below the first, which scrolls up.
    ASSERT_TRUE(pane.wait_row(22, "行30 ")) << pane.screen();
    EXPECT_TRUE(pane.wait_row(17, "行25 ")) << pane.screen();
    // The last page is short: a blank row gives way to its 完了.
    EXPECT_TRUE(pane.wait_row(23, "完了")) << pane.screen();
    pane.send("C-b");
    ASSERT_TRUE(pane.wait_row(0, c.line1)) << pane.screen();
    pane.send("Escape");
    ASSERT_TRUE(pane.wait_for("送パス")) << pane.screen();
  }
  ASSERT_TRUE(pane.quit());
}

// An emoji typed at make directory rings the bell and is not inserted; the
// directory gets the name the line showed.
TEST_F(SmallTerminalTmux, AnEmojiAtMakeDirectoryIsRefused) {
  Pane pane(dir_, "", 24);
  start(pane);
  pane.send("F11");
  pane.send("F7");
  ASSERT_TRUE(pane.wait_for("作成ディレクトリ名 = ")) << pane.screen();
  pane.type("A");
  pane.type("😀");
  ASSERT_TRUE(e2e::wait_until([&] { return pane.display("#{window_bell_flag}") == "1"; }, 3000));
  pane.type("B");
  ASSERT_TRUE(pane.wait_for("作成ディレクトリ名 = ")) << pane.screen();
  ASSERT_TRUE(e2e::wait_until([&] { return pane.screen().find("\\AB") != std::string::npos; }, 3000)) << pane.screen();
  pane.send("Enter");
  ASSERT_TRUE(e2e::wait_until([&] { return fs::is_directory(dir_ + "/AB"); }, 3000));
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) entries += e.is_directory() ? 1 : 0;
  EXPECT_EQ(entries, 1);
  ASSERT_TRUE(pane.quit());
}

}  // namespace
