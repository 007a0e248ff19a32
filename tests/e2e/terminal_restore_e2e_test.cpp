// The real binary full-screen in an 80x25 tmux pane started from a shell:
// the view shows on the alternate screen, and leaving it (by quitting, or by
// SIGTERM) gives the shell its normal screen, the cursor and sane keys back.
#include <gtest/gtest.h>

#include "e2e/shell_helpers.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using e2e::quote;
using e2e::run;

class ShellPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    dir_ = fs::temp_directory_path() / ("veldo-term-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "SUB");
    std::ofstream(dir_ / "A.TXT") << "a";
    tmux_ = "tmux -u -L veldo-term-" + std::to_string(getpid()) + " -f /dev/null";
    run(tmux_ + " new-session -d -x 80 -y 25 -s t " +
        quote("env -i PATH=/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 TERM=tmux-256color PS1='$ ' sh"));
    send_line("cd " + quote(dir_.string()) + " && " + quote(VELDO_BINARY_DIR "/veldo") + "; echo EXIT=$?");
  }
  void TearDown() override {
    if (!tmux_.empty()) run(tmux_ + " kill-server 2>/dev/null");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string screen() { return run(tmux_ + " capture-pane -p -t t"); }
  std::string pane(const char* format) {
    std::string s = run(tmux_ + " display -p -t t " + quote(format));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void keys(const std::string& k) { run(tmux_ + " send-keys -t t " + k); }
  void send_line(const std::string& line) { run(tmux_ + " send-keys -t t -l " + quote(line) + " && " + tmux_ + " send-keys -t t Enter"); }
  bool wait_for(const std::string& text, int ms = 5000) {
    return e2e::wait_until([&] { return screen().find(text) != std::string::npos; }, ms);
  }
  bool wait_pane(const char* format, const std::string& value, int ms = 5000) {
    return e2e::wait_until([&] { return pane(format) == value; }, ms);
  }
  // The shell is back and its terminal cooked: it echoes, edits lines, and
  // the cursor shows.
  void expect_shell_usable() {
    EXPECT_TRUE(wait_pane("#{alternate_on}", "0")) << screen();
    EXPECT_EQ(pane("#{cursor_flag}"), "1");
    send_line("stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo -e isig -e icrnl | tr '\\n' ,; echo");
    EXPECT_TRUE(wait_for("icrnl,isig,icanon,echo,")) << screen();
  }
  // The veldo process: the shell's child.
  pid_t view_pid() {
    std::string shell = pane("#{pane_pid}");
    std::string child = run("cat /proc/" + shell + "/task/" + shell + "/children");
    return static_cast<pid_t>(std::atoi(child.c_str()));
  }
  void start_view() {
    ASSERT_TRUE(wait_for("どれかキーを押して下さい")) << screen();
    keys("Space");
    ASSERT_TRUE(wait_pane("#{alternate_on}", "1")) << screen();
    ASSERT_TRUE(wait_for("モード")) << screen();
  }

  fs::path dir_;
  std::string tmux_;
};

TEST_F(ShellPane, ViewRunsFullScreenAndQuittingRestoresTheTerminal) {
  start_view();
  std::string s = screen();
  // The frame as box-drawing lines, the screen top-left at 80x25.
  EXPECT_EQ(s.rfind("┌", 0), 0u) << s;
  EXPECT_NE(s.find("┐\n"), std::string::npos) << s;
  EXPECT_NE(s.find("└"), std::string::npos);
  EXPECT_EQ(pane("#{cursor_flag}"), "0");  // hidden between commands
  keys("F10");
  ASSERT_TRUE(wait_for("(y/n)")) << screen();
  keys("y");
  ASSERT_TRUE(wait_for("EXIT=0")) << screen();
  expect_shell_usable();
  // The lines written before the view are still on the normal screen.
  EXPECT_NE(screen().find("VELDO  Version"), std::string::npos);
}

TEST_F(ShellPane, SigtermInTheViewLeavesTheTerminalUsable) {
  start_view();
  pid_t pid = view_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(wait_for("EXIT=143")) << screen();  // killed by SIGTERM, as the shell reports it
  expect_shell_usable();
}

// A job-control stop (kill -TSTP, as a shell's suspend sends it) gives the
// shell its normal screen and cooked keys while VELDO waits; fg brings the
// view back full-screen, drawn again, with its keys raw.
TEST_F(ShellPane, StoppedViewGivesTheShellItsTerminalAndFgBringsItBack) {
  start_view();
  pid_t pid = view_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(wait_for("Stopped")) << screen();
  expect_shell_usable();
  send_line("clear; fg");
  ASSERT_TRUE(wait_pane("#{alternate_on}", "1")) << screen();
  ASSERT_TRUE(wait_for("モード")) << screen();  // the whole view drawn again
  EXPECT_EQ(screen().rfind("┌", 0), 0u) << screen();
  EXPECT_EQ(pane("#{cursor_flag}"), "0");
  keys("F10");  // one key, no Enter: raw again
  ASSERT_TRUE(wait_for("(y/n)")) << screen();
  keys("y");
  expect_shell_usable();
}

// F11 and F12 stand for holding SHIFT and CTRL: the labels show at once,
// and letting go gives row 24 back exactly, colours included.
TEST_F(ShellPane, LatchesShowTheShiftedLabelsAtOnceAndGiveRow24Back) {
  start_view();
  auto row24 = [this](bool colours) {
    std::string s = run(tmux_ + " capture-pane -p" + (colours ? " -e" : "") + " -t t -S 24 -E 24");
    return s;
  };
  const std::string before = row24(true);
  ASSERT_NE(before.find("終"), std::string::npos) << before;
  struct Latch {
    const char* key;
    const char* shows;  // in the one-path view
  };
  for (const Latch& l : {Latch{"F11", "全決定 全取消 再読込"}, Latch{"F12", "　　　 　　　 　　　"}}) {
    SCOPED_TRACE(l.key);
    keys(l.key);
    bool shown = e2e::wait_until([&] { return row24(false).find(l.shows) != std::string::npos; }, 3000);
    EXPECT_TRUE(shown) << row24(false);
    keys(l.key);  // a second press lets go without a key
    bool back = e2e::wait_until([&] { return row24(true) == before; }, 3000);
    EXPECT_TRUE(back) << row24(true);
  }
  EXPECT_EQ(pane("#{alternate_on}"), "1");
}

TEST_F(ShellPane, TooSmallTerminalAsksToEnlargeAndComesBack) {
  start_view();
  run(tmux_ + " resize-window -t t -x 79 -y 25");
  EXPECT_TRUE(wait_for("enlarge")) << screen();
  run(tmux_ + " resize-window -t t -x 100 -y 30");
  EXPECT_TRUE(wait_for("モード")) << screen();
  std::string s = screen();
  EXPECT_EQ(s.rfind("┌", 0), 0u) << s;  // top-left again, nothing lost
  keys("F10");
  ASSERT_TRUE(wait_for("(y/n)"));
  keys("y");
  ASSERT_TRUE(wait_for("EXIT=0")) << screen();
}

// The command shell (SHIFT+f10): the terminal goes to the host shell on the
// normal screen with cooked keys; F10 types "exit" and RETURN into it, and
// the view comes back drawn in full.
TEST_F(ShellPane, CommandShellGetsTheTerminalAndF10BringsTheViewBack) {
  start_view();
  keys("S-F10");
  ASSERT_TRUE(wait_for("元の状態に戻る場合は、EXITとコマンド入力して下さい")) << screen();
  ASSERT_TRUE(wait_pane("#{alternate_on}", "0")) << screen();
  EXPECT_EQ(pane("#{cursor_flag}"), "1");
  send_line("echo IN-$((6*7)); pwd");
  ASSERT_TRUE(wait_for("IN-42\n" + fs::canonical(dir_).string())) << "the shell runs in the listed directory\n"
                                                                     << screen();
  keys("F10");
  ASSERT_TRUE(wait_pane("#{alternate_on}", "1")) << screen();
  ASSERT_TRUE(wait_for("モード")) << screen();
  EXPECT_EQ(screen().rfind("┌", 0), 0u) << screen();
  EXPECT_NE(screen().find("A       .TXT"), std::string::npos) << screen();
  EXPECT_EQ(pane("#{cursor_flag}"), "0");
  keys("F10");  // f10 is the view's quit key again
  ASSERT_TRUE(wait_for("(y/n)")) << screen();
  keys("y");
  ASSERT_TRUE(wait_for("EXIT=0")) << screen();
  expect_shell_usable();
}

// One command (SHIFT+f6): prefilled with the cursor file's path, run by the
// host shell with that path translated; its output stays on the normal
// screen under the press-any-key prompt until a key brings the view back.
TEST_F(ShellPane, OneCommandShowsItsOutputUntilAKey) {
  start_view();
  keys("Right");  // ".." then A.TXT
  ASSERT_TRUE(wait_for("[ A.TXT ")) << screen();
  keys("S-F6");
  ASSERT_TRUE(wait_for("コマンド = A:\\")) << screen();
  std::string s = screen();
  size_t at = s.find("コマンド = ");
  std::string prefilled = s.substr(at + std::string("コマンド = ").size());
  prefilled = prefilled.substr(0, prefilled.find_first_of(" \n"));
  ASSERT_NE(prefilled.find("A.TXT"), std::string::npos) << s;
  run(tmux_ + " send-keys -t t -N " + std::to_string(prefilled.size()) + " Left");
  run(tmux_ + " send-keys -t t -l 'wc -c '");
  keys("Enter");
  ASSERT_TRUE(wait_for("1 " + fs::canonical(dir_).string() + "/A.TXT")) << screen();
  ASSERT_TRUE(wait_for("どれかキーを押して下さい")) << screen();
  EXPECT_EQ(pane("#{alternate_on}"), "0") << "the output stays readable";
  keys("x");
  ASSERT_TRUE(wait_pane("#{alternate_on}", "1")) << screen();
  ASSERT_TRUE(wait_for("モード")) << screen();
  EXPECT_EQ(screen().rfind("┌", 0), 0u) << screen();
  keys("F10");
  ASSERT_TRUE(wait_for("(y/n)")) << screen();
  keys("y");
  ASSERT_TRUE(wait_for("EXIT=0")) << screen();
  expect_shell_usable();
}

}  // namespace
