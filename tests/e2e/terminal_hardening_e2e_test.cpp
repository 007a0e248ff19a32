// The real binary in a tmux pane where the terminal is treated roughly: its
// output redirected to a file, and another program writing over the view.
#include <gtest/gtest.h>

#include "e2e/shell_helpers.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using e2e::quote;
using e2e::run;

class RoughTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(VELDO_BINARY_DIR "/veldo")) GTEST_SKIP() << "no binary";
    if (run("command -v tmux").empty()) GTEST_SKIP() << "no tmux";
    dir_ = veldo::testing::make_temp_dir("rough");
    ASSERT_FALSE(dir_.empty());
    std::ofstream(dir_ + "/ALPHA.TXT") << "x";
    socket_ = "veldo-rough-" + std::to_string(getpid());
  }
  void TearDown() override {
    run(tmux() + " kill-server 2>/dev/null");
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Starts veldo in an 80x25 pane with the given shell redirections.
  void start(const std::string& redirections) {
    std::string shell = "cd " + quote(dir_) + " && " + quote(VELDO_BINARY_DIR "/veldo") + " " + redirections +
                        "; echo EXIT=$?; sleep 30";
    run(tmux() + " new-session -d -x 80 -y 25 -s r " +
        quote("env LANG=C.UTF-8 TERM=xterm-256color sh -c " + quote(shell)));
  }
  std::string screen() { return run(tmux() + " capture-pane -p -t r"); }
  void send(const std::string& keys) { run(tmux() + " send-keys -t r " + keys); }
  bool wait_for(const std::string& text, int ms = 5000) {
    return e2e::wait_until([&] { return screen().find(text) != std::string::npos; }, ms);
  }
  bool wait_gone(const std::string& text, int ms = 5000) {
    return e2e::wait_until([&] { return screen().find(text) == std::string::npos; }, ms);
  }
  std::string tmux() const { return "tmux -u -L " + socket_ + " -f /dev/null"; }

  std::string dir_;
  std::string socket_;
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
  // The disk prompt is a line-mode text: it goes to the file.
  ASSERT_TRUE(e2e::wait_until([&] { return file_text().find("どれかキーを押して下さい") != std::string::npos; }, 5000))
      << file_text();
  send("Space");
  ASSERT_TRUE(wait_for("削除モード")) << screen();
  EXPECT_NE(screen().find("ALPHA   .TXT"), std::string::npos) << screen();
  send("F10");
  ASSERT_TRUE(wait_for("終了しますか")) << screen();
  send("y");
  ASSERT_TRUE(wait_for("EXIT=0")) << screen();
  std::string out = file_text();
  EXPECT_NE(out.find("VELDO  Version 3.91"), std::string::npos) << out;
  EXPECT_EQ(out.find('\033'), std::string::npos) << "no screen sequences in the file";
  EXPECT_EQ(out.find("ALPHA"), std::string::npos) << "the view is not in the file";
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
  run(tmux() + " send-keys -t r -l " + quote("echo SHELL-$((6*7))") + " && " + tmux() + " send-keys -t r Enter");
  ASSERT_TRUE(wait_for("SHELL-42")) << screen();
  send("F10");  // types exit and RETURN into the shell
  ASSERT_TRUE(wait_for("削除モード")) << screen();
  send("F10");
  ASSERT_TRUE(wait_for("終了しますか")) << screen();
  send("y");
  ASSERT_TRUE(wait_for("EXIT=0")) << screen();
  std::ifstream in(dir_ + "/out.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str().find("SHELL-42"), std::string::npos) << ss.str();
}

// Text another program wrote over the view goes with INS.
TEST_F(RoughTerminal, InsRepaintsOverWhatAnotherProgramWrote) {
  start("");
  ASSERT_TRUE(wait_for("どれかキーを押して下さい")) << screen();
  send("Space");
  ASSERT_TRUE(wait_for("削除モード")) << screen();
  std::string tty = run(tmux() + " display -p -t r '#{pane_tty}'");
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  ASSERT_FALSE(tty.empty());
  run("printf '\\033[5;5HSCRIBBLE-OVER-THE-VIEW' > " + quote(tty));
  ASSERT_TRUE(wait_for("SCRIBBLE-OVER-THE-VIEW")) << screen();
  send("IC");
  EXPECT_TRUE(wait_gone("SCRIBBLE-OVER-THE-VIEW")) << screen();
  EXPECT_NE(screen().find("ALPHA   .TXT"), std::string::npos) << screen();
  send("F10");
  ASSERT_TRUE(wait_for("終了しますか")) << screen();
  send("y");
  EXPECT_TRUE(wait_for("EXIT=0")) << screen();
}

}  // namespace
