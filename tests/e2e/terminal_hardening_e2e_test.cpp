// The real binary in a tmux pane where the terminal is treated roughly: its
// output redirected to a file, and another program writing over the view.
#include <gtest/gtest.h>

#include "e2e/tmux_pane.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using e2e::quote;
using e2e::run;

class RoughTerminal : public e2e::PaneTest {
 protected:
  RoughTerminal() : PaneTest("rough") {}
  void SetUp() override {
    PaneTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    file("ALPHA.TXT");
  }
  // Starts veldo in an 80x25 pane with the given shell redirections.
  void start(const std::string& redirections) { start_pane(redirections); }
  std::string screen() { return pane_->screen(); }
  void send(const std::string& keys) { pane_->send(keys); }
  bool wait_for(const std::string& text, int ms = 5000) { return pane_->wait_for(text, ms); }
  bool wait_gone(const std::string& text, int ms = 5000) { return pane_->wait_gone(text, ms); }
};

// veldo > file: the view is drawn on the terminal and takes its keys there;
// the file gets the line-mode texts only.
TEST_F(RoughTerminal, RedirectedOutputStillShowsTheViewOnTheTerminal) {
  start(">out.txt");
  auto file_text = [&] {
    std::ifstream in(dir_ + "/out.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // The disk prompt asks the user: it is shown on the terminal the view is
  // drawn on, never written into the file.
  ASSERT_TRUE(wait_for("ディスクの準備が出来たら、どれかキーを押して下さい")) << screen() << file_text();
  send("Space");
  ASSERT_TRUE(wait_for("削除モード")) << screen();
  EXPECT_NE(screen().find("ALPHA   .TXT"), std::string::npos) << screen();
  ASSERT_TRUE(pane_->quit());
  std::string out = file_text();
  EXPECT_NE(out.find("VELDO  Version 3.91"), std::string::npos) << out;
  EXPECT_EQ(out.find('\033'), std::string::npos) << "no screen sequences in the file";
  EXPECT_EQ(out.find("ALPHA"), std::string::npos) << "the view is not in the file";
  EXPECT_EQ(out.find("ディスクの準備"), std::string::npos) << out;
}

// veldo | (sleep 1; true): the reader of its output goes away before the
// first key. The program neither dies of the broken pipe nor leaves the
// terminal's modes set; it says so once on standard error, runs its view on
// the terminal and ends with its own status.
TEST_F(RoughTerminal, ClosedPipeOnOutputNeitherKillsNorLeavesTheTerminalChanged) {
  fs::create_directory(dir_ + "/sub");
  file("sub/BETA.TXT");
  pane_.emplace(dir_, "", 25,
                "stty -g > stty.before; { %VELDO% sub 2> err.txt; echo EXIT=$? >&2; stty -g > stty.after; } "
                "| (sleep 1; true); sleep 30");
  ASSERT_TRUE(wait_for("ディスクの準備が出来たら、どれかキーを押して下さい")) << screen();
  sleep(2);  // the reader is gone
  send("Space");
  ASSERT_TRUE(wait_for("BETA    .TXT")) << screen();
  ASSERT_TRUE(pane_->quit());
  auto text = [&](const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  e2e::wait_until([&] { return !text("stty.after").empty(); }, 3000);
  EXPECT_FALSE(text("stty.before").empty());
  EXPECT_EQ(text("stty.after"), text("stty.before")) << "the terminal's modes as they were";
  EXPECT_EQ(text("err.txt"), "veldo: write error: Broken pipe\n");
}

// veldo > file: the command shell talks to the terminal the view is drawn
// on, so what the user types and what the shell answers are seen there and
// never end up in the file.
TEST_F(RoughTerminal, RedirectedOutputGivesTheCommandShellTheTerminal) {
  start(">out.txt");
  ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(dir_ + "/out.txt") && fs::file_size(dir_ + "/out.txt") > 0; },
                              5000));
  send("Space");
  ASSERT_TRUE(wait_for("削除モード")) << screen();
  send("S-F10");
  // The hint before the shell is a line-mode text: it goes to the file.
  ASSERT_TRUE(wait_gone("削除モード")) << screen();
  pane_->type("echo SHELL-$((6*7))");
  send("Enter");
  ASSERT_TRUE(wait_for("SHELL-42")) << screen();
  send("F10");  // types exit and RETURN into the shell
  ASSERT_TRUE(wait_for("削除モード")) << screen();
  ASSERT_TRUE(pane_->quit());
  std::ifstream in(dir_ + "/out.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str().find("SHELL-42"), std::string::npos) << ss.str();
}

// Ctrl+Z in the view suspends as any full-screen program does: the shell's
// normal screen and modes come back; fg draws the whole view again, as it
// was, in the list and inside a question; Ctrl+C still means nothing there.
TEST_F(RoughTerminal, CtrlZSuspendsAndFgBringsTheSameScreenBack) {
  if (run("command -v bash").empty()) GTEST_SKIP() << "no bash for job control";
  fs::create_directory(dir_ + "/sub");
  for (const char* name : {"sub/ONE.TXT", "sub/TWO.TXT", "sub/THREE.DAT"}) file(name);
  pane_.emplace(dir_, "", 25, "PS1='$ ' exec bash --norc --noprofile -i");
  ASSERT_TRUE(wait_for("$")) << screen();
  pane_->type(std::string(VELDO_BINARY_DIR "/veldo") + " sub");
  send("Enter");
  ASSERT_TRUE(wait_for("どれかキーを押して下さい")) << screen();
  send("Space");
  ASSERT_TRUE(wait_for("THREE   .DAT")) << screen();
  send("Right");
  send("Space");  // a mark, so the screen holds state of its own
  send("C-c");
  usleep(300 * 1000);
  std::string before = screen();
  ASSERT_NE(before.find("削除モード"), std::string::npos) << "Ctrl+C is ignored in the view: " << before;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "in the list" : "at the quit question");
    send("C-z");
    ASSERT_TRUE(wait_for("Stopped")) << screen();
    EXPECT_EQ(screen().find("削除モード"), std::string::npos) << "the shell's own screen: " << screen();
    // (The modes are the shell's business now: bash's line editor sets its own.)
    pane_->type("fg");
    send("Enter");
    ASSERT_TRUE(e2e::wait_until([&] { return screen() == before; }, 5000)) << screen() << "\nwanted\n" << before;
    if (round == 0) {
      send("F10");
      ASSERT_TRUE(wait_for("終了しますか？ (y/n)")) << screen();
      before = screen();
    }
  }
  send("y");  // the question is still waiting for its answer
  ASSERT_TRUE(wait_gone("終了しますか？")) << screen();
  ASSERT_TRUE(wait_for("$")) << screen();
}

// Text another program wrote over the view goes with INS.
TEST_F(RoughTerminal, InsRepaintsOverWhatAnotherProgramWrote) {
  start("");
  ASSERT_TRUE(wait_for("どれかキーを押して下さい")) << screen();
  send("Space");
  ASSERT_TRUE(wait_for("削除モード")) << screen();
  std::string tty = pane_->display("#{pane_tty}");
  ASSERT_FALSE(tty.empty());
  run("printf '\\033[5;5HSCRIBBLE-OVER-THE-VIEW' > " + quote(tty));
  ASSERT_TRUE(wait_for("SCRIBBLE-OVER-THE-VIEW")) << screen();
  send("IC");
  EXPECT_TRUE(wait_gone("SCRIBBLE-OVER-THE-VIEW")) << screen();
  EXPECT_NE(screen().find("ALPHA   .TXT"), std::string::npos) << screen();
  ASSERT_TRUE(pane_->quit());
}

}  // namespace
