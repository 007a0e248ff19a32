// End-to-end runs of the real binary in an 80x25 tmux pane: start on a temp
// directory, move, open a subdirectory, mark, quit; the pane's text is read
// with capture-pane.
#include <gtest/gtest.h>

#include "e2e/tmux_pane.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using e2e::quote;
using e2e::run;

// The pane, with keys sent one at a time.
class Pane : public e2e::Pane {
 public:
  using e2e::Pane::Pane;
  // The list drops keys typed while a command runs, as the PC-98 keyboard
  // BIOS reader does: one key at a time, each once the screen shows its
  // effect.
  bool key(const std::string& k) {
    std::string before = screen();
    send(k);
    return wait_until([&](const std::string& s) { return s != before; }, 3000);
  }
  bool wait_until(const std::function<bool(const std::string&)>& ok, int ms = 5000) {
    return e2e::wait_until([&] { return ok(screen()); }, ms);
  }
};

class ListViewTmux : public e2e::PaneTest {
 protected:
  ListViewTmux() : PaneTest("lv") {}
  // The list cell (0-based index on the first page) that shows the text.
  static int cell_index(const std::vector<std::string>& rows, const std::string& text) {
    for (int y = 1; y <= 18 && y < static_cast<int>(rows.size()); ++y) {
      // box drawing characters are 3 bytes in UTF-8: find by text, then count
      // cells by the list's fixed layout (one frame column, 16-column cells).
      size_t p = rows[y].find(text);
      if (p == std::string::npos) continue;
      std::string before = rows[y].substr(0, p);
      int cols = 0;
      for (size_t i = 0; i < before.size(); ++i)
        if ((static_cast<unsigned char>(before[i]) & 0xC0) != 0x80) ++cols;
      return (y - 1) * 5 + (cols - 2) / 16;
    }
    return -1;
  }
};

TEST_F(ListViewTmux, MoveOpenMarkAndQuit) {
  file("ALPHA.TXT");
  file("BETA.TXT");
  file("SUB/INNER.TXT");
  file("SUB/OTHER.DOC");
  Pane pane(dir_, "");
  ASSERT_TRUE(pane.wait_for("どれかキーを押して下さい")) << pane.screen();
  pane.send("Space");
  ASSERT_TRUE(pane.wait_for("削除モード")) << pane.screen();
  ASSERT_TRUE(pane.wait_for("送パス")) << pane.screen();
  std::vector<std::string> rows = pane.rows();
  ASSERT_EQ(rows.size(), 25u) << pane.screen();
  EXPECT_NE(rows[24].find("終　了"), std::string::npos) << rows[24];
  EXPECT_NE(rows[21].find("残"), std::string::npos) << rows[21];

  int alpha = cell_index(rows, "ALPHA   .TXT");
  int sub = cell_index(rows, "SUB     \\");
  ASSERT_GE(alpha, 0) << pane.screen();
  ASSERT_GE(sub, 0) << pane.screen();

  // move onto ALPHA: its information line shows
  for (int i = 0; i < alpha; ++i) ASSERT_TRUE(pane.key("Right")) << pane.screen();
  EXPECT_TRUE(pane.wait_until([](const std::string& s) {
    size_t row22 = 0;
    for (int i = 0; i < 22; ++i) row22 = s.find('\n', row22) + 1;
    return s.compare(row22, 12, "[ ALPHA.TXT ") == 0;
  })) << pane.screen();
  // Between commands the hidden cursor rests at the start of row 23, where an
  // input method opens its window.
  EXPECT_TRUE(e2e::wait_until([&] { return pane.display("#{cursor_x},#{cursor_y}") == "0,23"; }, 2000))
      << pane.display("#{cursor_x},#{cursor_y}");

  // open SUB
  int at = alpha;
  for (; at < sub; ++at) ASSERT_TRUE(pane.key("Right")) << pane.screen();
  for (; at > sub; --at) ASSERT_TRUE(pane.key("Left")) << pane.screen();
  ASSERT_TRUE(pane.key("Enter")) << pane.screen();
  ASSERT_TRUE(pane.wait_for("SUB\\ ]")) << pane.screen();
  ASSERT_TRUE(pane.wait_for("INNER   .TXT")) << pane.screen();
  rows = pane.rows();
  EXPECT_NE(rows[1].find("..      \\"), std::string::npos) << rows[1];
  int inner = cell_index(rows, "INNER   .TXT");
  ASSERT_GT(inner, 0);

  // mark INNER.TXT
  for (int i = 0; i < inner; ++i) ASSERT_TRUE(pane.key("Right")) << pane.screen();
  pane.send("Space");
  EXPECT_TRUE(pane.wait_for("*INNER   .TXT")) << pane.screen();

  // quit: f10 then y
  ASSERT_TRUE(pane.quit());
  EXPECT_EQ(pane.screen().find("削除モード"), std::string::npos) << "the normal screen is back";
}

TEST_F(ListViewTmux, TwoPathViewPagesThroughTwoHundredEntries) {
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "SRC/F%03d.DAT", i);
    file(name);
  }
  fs::create_directories(dir_ + "/DST");
  Pane pane(dir_, "SRC DST");
  ASSERT_TRUE(pane.wait_for("どれかキーを押して下さい")) << pane.screen();
  pane.send("Space");
  ASSERT_TRUE(pane.wait_for("複写モード")) << pane.screen();
  EXPECT_TRUE(pane.wait_for("] --> [")) << pane.screen();
  EXPECT_TRUE(pane.wait_for("ｵﾌﾟｼｮﾝ")) << pane.screen();
  std::vector<std::string> rows = pane.rows();
  std::string first_top = rows[1];
  // SHIFT+ROLL UP through the latch: F11 then Page Down
  ASSERT_TRUE(pane.key("F11"));
  EXPECT_TRUE(pane.wait_for("全決定")) << "the SHIFT labels show while latched\n" << pane.screen();
  pane.send("NPage");
  EXPECT_TRUE(pane.wait_until([&](const std::string&) { return pane.rows().size() > 1 && pane.rows()[1] != first_top; }))
      << pane.screen();
  EXPECT_TRUE(pane.wait_for("送パス")) << "the labels come back\n" << pane.screen();
  // HOME/CLR returns to the first page
  ASSERT_TRUE(pane.wait_for("送パス"));
  pane.send("Home");
  EXPECT_TRUE(pane.wait_until([&](const std::string&) { return pane.rows().size() > 1 && pane.rows()[1] == first_top; }))
      << pane.screen();
  ASSERT_TRUE(pane.quit());
}

// Japanese typed through the terminal arrives as UTF-8 and is edited as
// Shift_JIS: 語 (8Ch EAh) ends in a byte that looks like a lead byte, and BS
// after it must take the X alone.
TEST_F(ListViewTmux, TypedJapanesePathWithBsOpensTheDirectory) {
  file("日本語/中.TXT");
  file("OTHER.TXT");
  Pane pane(dir_, "");
  ASSERT_TRUE(pane.wait_for("どれかキーを押して下さい")) << pane.screen();
  pane.send("Space");
  ASSERT_TRUE(pane.wait_for("送パス")) << pane.screen();
  ASSERT_TRUE(pane.key("F1"));
  ASSERT_TRUE(pane.wait_for("送り側パス名 = ")) << pane.screen();
  ASSERT_TRUE(pane.key("Home")) << "HOME/CLR empties the field";
  pane.send("-l " + quote("日本語X"));
  ASSERT_TRUE(pane.wait_for("= 日本語X")) << pane.screen();
  ASSERT_TRUE(pane.key("BSpace"));
  ASSERT_TRUE(pane.wait_until([](const std::string& s) {
    return s.find("= 日本語X") == std::string::npos && s.find("= 日本語") != std::string::npos;
  })) << pane.screen();
  pane.send("Enter");
  ASSERT_TRUE(pane.wait_for("日本語\\ ]")) << pane.screen();
  EXPECT_TRUE(pane.wait_for("中      .TXT")) << pane.screen();
  ASSERT_TRUE(pane.quit());
}

// A listing whose directory vanished reloads as the root of its drive; a
// drive that gives no entries brings the disk prompt, ESC there the
// parameter prompt, and an empty line ends the program.
TEST_F(ListViewTmux, VanishedDirectoryThenEmptyDriveLeadToTheParameterPrompt) {
  file("GONE/A.TXT");
  fs::create_directories(dir_ + "/EMPTY");
  Pane pane(dir_, "--mount " + quote("E:=" + dir_ + "/EMPTY") + " GONE");
  ASSERT_TRUE(pane.wait_for("どれかキーを押して下さい")) << pane.screen();
  pane.send("Space");
  ASSERT_TRUE(pane.wait_for("A       .TXT")) << pane.screen();
  fs::remove_all(dir_ + "/GONE");
  // SHIFT+f3 through the latch
  ASSERT_TRUE(pane.key("F11"));
  ASSERT_TRUE(pane.wait_for("再読込")) << pane.screen();
  pane.send("F3");
  // The nearest existing parent is listed, and the message line says which
  // directory was not found.
  ASSERT_TRUE(pane.wait_for("\\GONE ]が見つかりません")) << pane.screen();
  ASSERT_TRUE(pane.wait_for("送パス")) << pane.screen();
  EXPECT_EQ(pane.screen().find("削除モード [ A:\\ ]"), std::string::npos) << pane.screen();
  EXPECT_NE(pane.screen().find("EMPTY   \\"), std::string::npos) << pane.screen();

  ASSERT_TRUE(pane.key("F1"));
  ASSERT_TRUE(pane.wait_for("送り側パス名 = A:\\")) << pane.screen();
  ASSERT_TRUE(pane.key("Home"));
  pane.send("-l " + quote("E:\\"));
  ASSERT_TRUE(pane.wait_for("= E:\\")) << pane.screen();
  pane.send("Enter");
  ASSERT_TRUE(pane.wait_for("[ E:\\ ]に、ファイルがありません")) << pane.screen();
  ASSERT_TRUE(pane.wait_for("ディスクの準備が出来たら、どれかキーを押して下さい")) << pane.screen();
  pane.send("Escape");
  ASSERT_TRUE(pane.wait_for("パラメータ =")) << pane.screen();
  pane.send("Enter");
  EXPECT_TRUE(pane.wait_for("EXIT=0")) << pane.screen();
}

}  // namespace
