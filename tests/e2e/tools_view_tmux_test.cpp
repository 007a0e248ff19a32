// End-to-end runs of the hex dump and the text viewer in an 80x25 tmux
// pane: a range dumped and left, a text paged forward and back, and the
// list view back afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/tmux_pane.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using e2e::quote;
using e2e::run;

using e2e::Pane;

class ToolsViewTmux : public e2e::PaneTest {
 protected:
  ToolsViewTmux() : PaneTest("tv") {}
  // Starts on the directory, past the banner, with the cursor on the only
  // file (the second entry, behind "..").
  void start(Pane& pane) {
    ASSERT_TRUE(pane.wait_for("どれかキーを押して下さい")) << pane.screen();
    pane.send("Space");
    ASSERT_TRUE(pane.wait_for("送パス")) << pane.screen();
    pane.send("Right");
    ASSERT_TRUE(pane.wait_row(22, "[ ")) << pane.screen();
  }
};

TEST_F(ToolsViewTmux, DumpARangeThenBackToTheList) {
  // "漢" (8Ah BFh in Shift_JIS) begins at the sixteenth byte of the first line.
  file("DUMP.BIN", std::string("0123456789ABCDE") + "\x8a\xbf" + std::string(20, 'z'));
  Pane pane(dir_, "");
  start(pane);
  // SHIFT+f8 through the shift latch.
  pane.send("F11");
  ASSERT_TRUE(pane.wait_for("ダンプ")) << pane.screen();
  pane.send("F8");
  ASSERT_TRUE(pane.wait_for("のサイズ(Hex)：25")) << pane.screen();
  ASSERT_TRUE(pane.wait_for("実行開始位置(Hex)：")) << pane.screen();
  pane.send("-l " + quote("0,1F"));
  pane.send("Enter");
  ASSERT_TRUE(pane.wait_row(0, "00000   30 31 32 33 34 35 36 37-38 39 41 42 43 44 45 8A")) << pane.screen();
  std::vector<std::string> rows = pane.rows();
  EXPECT_NE(rows[0].find("0123456789ABCDE."), std::string::npos) << rows[0];
  EXPECT_EQ(rows[1].substr(0, 14), "00010   BF 7A ");
  EXPECT_NE(rows[1].find("   漢zzz"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[2].compare(0, 6, "完了"), 0) << rows[2];
  pane.send("Space");
  ASSERT_TRUE(pane.wait_for("削除モード")) << pane.screen();
  ASSERT_TRUE(pane.wait_for("送パス")) << pane.screen();
  ASSERT_TRUE(pane.quit());
}

TEST_F(ToolsViewTmux, ViewATextPageForwardAndBack) {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "行" + std::to_string(i) + "\tタブ\r\n";
  // UTF-8 source: the file gets Shift_JIS through iconv.
  file("TEXT.U8", text);
  ASSERT_EQ(std::system(("iconv -f UTF-8 -t CP932 " + quote(dir_ + "/TEXT.U8") + " > " + quote(dir_ + "/TEXT.TXT") +
                         " && rm " + quote(dir_ + "/TEXT.U8")).c_str()),
            0);
  Pane pane(dir_, "");
  start(pane);
  pane.send("F8");
  ASSERT_TRUE(pane.wait_row(0, "行1     タブ")) << pane.screen();
  ASSERT_TRUE(pane.wait_row(24, "        どれかキーを押して下さい ^B ^K ^T")) << pane.screen();
  EXPECT_TRUE(pane.wait_row(23, "行24    タブ")) << pane.screen();
  pane.send("Space");
  ASSERT_TRUE(pane.wait_for("完了")) << pane.screen();
  EXPECT_TRUE(pane.wait_for("行40    タブ")) << pane.screen();
  pane.send("C-b");
  ASSERT_TRUE(pane.wait_row(0, "行1     タブ")) << pane.screen();
  ASSERT_TRUE(pane.wait_row(23, "行24    タブ")) << pane.screen();
  pane.send("Escape");
  ASSERT_TRUE(pane.wait_for("削除モード")) << pane.screen();
  ASSERT_TRUE(pane.wait_for("送パス")) << pane.screen();
  ASSERT_TRUE(pane.quit());
}

}  // namespace
