// The terminal front end on a real pseudo-terminal: a child process runs the
// console with the front end on the pty's slave side; the test plays the
// terminal on the master side (reads what is shown, types keys, answers the
// kitty query) and looks at the terminal modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/common/host_process.h"
#include "platform/screen/pc98.h"
#include "support/pty_child.h"
#include "support/test_console.h"
#include "platform/terminal/terminal.h"

namespace {

class Pty : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // front_end: the child starts the terminal front end (with timing)
  // before body (a child that forks the process to run it leaves that to
  // the fork).
  void spawn(const std::function<void()>& body, bool front_end = true,
             veldo::platform::TerminalTiming timing = {}) {
    pid_ = veldo::testing::fork_on_pty(&master_);
    ASSERT_GE(pid_, 0) << "no pseudo-terminal or no child";
    if (pid_ == 0) {
      if (!front_end) {
        body();
        _exit(0);
      }
      veldo::testing::reset_console();  // a fresh console, whatever tests ran before
      veldo::platform::terminal_start(timing);
      body();
      veldo::platform::terminal_stop();
      _exit(0);
    }
  }

  // Reads what the child shows until marker has appeared (or time runs out).
  bool read_until(const std::string& marker, int ms = 3000) {
    auto t0 = std::chrono::steady_clock::now();
    while (shown_.find(marker) == std::string::npos) {
      int left = ms - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - t0).count());
      if (left <= 0) return false;
      struct pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      shown_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  tcflag_t local_modes() {
    struct termios t{};
    tcgetattr(master_, &t);
    return t.c_lflag;
  }
  // Waits until the terminal's local modes under mask are want: the child
  // has set them for the read it is in (false when time runs out).
  bool modes_become(tcflag_t mask, tcflag_t want, int ms = 3000) {
    auto t0 = std::chrono::steady_clock::now();
    while ((local_modes() & mask) != want) {
      if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(ms)) return false;
      usleep(1000);
    }
    return true;
  }
  // After PROMPT: the child reads its line key by key, without the
  // terminal's echo and line editing (keys typed before that would be
  // echoed by the terminal itself).
  bool line_read_begun() {
    return read_until("PROMPT") && modes_become(ICANON | ECHO | ISIG, ISIG);
  }
  // How the child waits, as /proc/PID/syscall shows its call: in poll or
  // ppoll without a time-out (only input, a signal or a resize wakes it),
  // with one (a lone ESC's delay, a sense), or neither (running, another
  // call); unknown where the host does not show it.
  enum class Waiting { forever, timed, other, unknown };
  Waiting waiting() {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/syscall");
    std::string nr, fds, nfds, tmo;
    if (!(f >> nr)) return Waiting::unknown;
    if (nr == "running" || !(f >> fds >> nfds >> tmo)) return Waiting::other;
    if (nr == std::to_string(SYS_ppoll)) return tmo == "0x0" ? Waiting::forever : Waiting::timed;
    if (nr == std::to_string(SYS_poll)) {
      int ms = static_cast<int>(static_cast<uint32_t>(std::stoull(tmo, nullptr, 16)));
      return ms < 0 ? Waiting::forever : Waiting::timed;
    }
    return Waiting::other;
  }
  // Waits up to ms for the child to wait as want; false when it does not
  // (or the host does not show it).
  bool comes_to_wait(Waiting want, int ms = 5000) {
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
      Waiting w = waiting();
      if (w == want) return true;
      if (w == Waiting::unknown) return false;
      if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(ms)) return false;
      usleep(1000);
    }
  }
  int wait_child() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // The child enters the full-screen state; the test answers the terminal
  // queries, saying whether kitty's protocol is there.
  void enter_full_screen(bool kitty) {
    ASSERT_TRUE(read_until("\033[?u\033[c")) << shown_;
    type(kitty ? "\033[?0u\033[?62;22c" : "\033[?62;22c");
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string shown_;
};

void out(const char* s) { con_puts(CON_OUT, s); }
void err(const char* s) { con_puts(CON_ERR, s); }

// A child body: PROMPT, one line read, and the line printed as GOT=[...]
// with its length.
void prompt_and_read_line() {
  out("PROMPT");
  char line[64];
  int n = con_read_line(line, sizeof line);
  con_printf(CON_OUT, "\nGOT=[%s] LEN=%d\n", line, n);
}

// A child body: full screen, shown drawn, one key read, back to line mode,
// and the key printed as label=<its code in hexadecimal>.
std::function<void()> show_and_read_key(const char* shown, const char* label) {
  return [shown, label] {
    err("\033[>1h");
    out(shown);
    uint16_t k = bios_key_read();
    err("\033[>1l");
    con_printf(CON_OUT, "%s=%04X\n", label, k);
  };
}

TEST_F(Pty, LineModeShowsUtf8AndColoursButNoScreenSequences) {
  spawn([] {
    out("\n\x8F\xAD\x81\x58\x82\xA8\x91\xD2\x82\xBF\x89\xBA\x82\xB3\x82\xA2");  // 少々お待ち下さい
    err("\033[0;33m");
    out("yellow");
    err("\033[0;37m\033[2J\033[5;5H\033[>5h");
    con_putc(CON_OUT, 7);
    out("open line");
  });
  ASSERT_TRUE(read_until("open line\r\n")) << shown_;
  EXPECT_NE(shown_.find("\r\n少々お待ち下さい"), std::string::npos) << shown_;
  // Colours change when the next text comes; the bell rings in its place.
  EXPECT_NE(shown_.find("\033[0;33myellow\a\033[0mopen line\r\n"), std::string::npos) << shown_;
  EXPECT_EQ(shown_.find("\033[2J"), std::string::npos);  // the shell's lines stay
  EXPECT_EQ(shown_.find("\033[5;5H"), std::string::npos);
  EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
}

TEST_F(Pty, CharacterReadIsRawWithoutEchoThenCookedAgain) {
  spawn([] {
    out("READY");
    int c = dos_char_input();
    int d = dos_char_input();  // CTRL+C is a character here, not a signal
    con_printf(CON_OUT, " GOT=%d,%d\n", c, d);
  });
  ASSERT_TRUE(read_until("READY"));
  EXPECT_TRUE(modes_become(ICANON | ECHO | ISIG, 0)) << "raw for the character read";
  type("q\003");
  ASSERT_TRUE(read_until("GOT=113,3")) << shown_;
  EXPECT_EQ(shown_.find("q"), std::string::npos);  // not echoed
  EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
}

// A line is read key by key without the terminal's echo (which would show
// ^[[4~ for End); the signal keys keep working; the text is echoed by us.
TEST_F(Pty, LineInputIsEditedHereAndTurnedIntoShiftJis) {
  spawn([] {
    out("PROMPT");
    char line[64];
    int n = con_read_line(line, sizeof line);
    con_printf(CON_OUT, "\nLEN=%d LAST=%02X\n", n, static_cast<unsigned char>(line[n - 1]));
    n = con_read_line(line, sizeof line);
    con_printf(CON_OUT, "END=%d\n", n);
  });
  ASSERT_TRUE(line_read_begun()) << "keys read one by one, the signal keys kept: " << local_modes();
  type("a:\\日本\n");
  ASSERT_TRUE(read_until("LEN=7 LAST=7B")) << shown_;  // 本 = 96 7B
  EXPECT_NE(shown_.find("a:\\日本"), std::string::npos);  // echoed as typed
  type("\004");                                          // CTRL+D: end of input
  ASSERT_TRUE(read_until("END=-1")) << shown_;
  wait_child();
}

TEST_F(Pty, KeySequencesTypedIntoALineAreNotText) {
  spawn(prompt_and_read_line);
  ASSERT_TRUE(line_read_begun()) << shown_;
  type("\033OPsrc\033[15~\033[D/x\n");  // F1, "src", F5, LEFT, "/x"
  ASSERT_TRUE(read_until("LEN=")) << shown_;
  EXPECT_NE(shown_.find("GOT=[src/x] LEN=5"), std::string::npos) << shown_;
  EXPECT_NE(shown_.find('\a'), std::string::npos) << "the keys ring the bell";
  wait_child();
}

// No key's sequence ever shows at a line prompt: End, PgUp, PgDn, Insert,
// Delete, Home, F5, Shift+F1, Ctrl+Left and a lone ESC each ring the bell
// and leave nothing on the line; BS takes back a whole kanji, the kill
// character (Ctrl+U) the whole line; the path typed around them is taken.
TEST_F(Pty, KeysThatMeanNothingInALineAreNeverEchoed) {
  veldo::platform::TerminalTiming timing;
  timing.escape_delay_ms = 300;  // long enough to be seen waiting
  spawn(prompt_and_read_line, true, timing);
  ASSERT_TRUE(line_read_begun()) << shown_;
  struct Key {
    const char* name;
    const char* bytes;
  } keys[] = {{"End", "\033[4~"},      {"End (xterm)", "\033[F"},   {"PgUp", "\033[5~"},
              {"PgDn", "\033[6~"},     {"Insert", "\033[2~"},       {"Delete", "\033[3~"},
              {"Home", "\033[1~"},     {"F5", "\033[15~"},          {"Shift+F1", "\033[1;2P"},
              {"Ctrl+Left", "\033[1;5D"}, {"F1 (SS3)", "\033OP"}};
  type("junk\025");  // Ctrl+U: the line goes
  type("A:");
  for (const Key& k : keys) type(k.bytes);
  // The lone ESC is a key of its own once the escape delay has passed with
  // nothing after it: typed when every key before it was taken, and the
  // rest typed once the child has waited out the delay and waits again.
  if (waiting() == Waiting::unknown) {
    type("\033");
    usleep(600 * 1000);
  } else {
    ASSERT_TRUE(comes_to_wait(Waiting::forever)) << "the keys before it taken";
    type("\033");
    ASSERT_TRUE(comes_to_wait(Waiting::timed)) << "the escape delay begun";
    ASSERT_TRUE(comes_to_wait(Waiting::forever)) << "and waited out";
  }
  type("\\日本\b\bX\n");
  ASSERT_TRUE(read_until("LEN=")) << shown_;
  EXPECT_NE(shown_.find("GOT=[A:\\X] LEN=4"), std::string::npos) << shown_;
  size_t bells = 0;
  for (char c : shown_) bells += c == '\a';
  EXPECT_GE(bells, std::size(keys) + 1) << "each key rings";
  EXPECT_EQ(shown_.find("^["), std::string::npos) << shown_;
  EXPECT_EQ(shown_.find('\033'), std::string::npos) << "no sequence reaches the screen: " << shown_;
  EXPECT_EQ(shown_.find("[4~"), std::string::npos) << shown_;
  wait_child();
}

// A line of cursor keys alone is no empty line (which would end a prompt):
// the bell rings and the next line is read.
TEST_F(Pty, ALineOfKeysAloneIsNotAnEmptyLine) {
  spawn(prompt_and_read_line);
  ASSERT_TRUE(line_read_begun()) << shown_;
  type("\033[C\033[A\n");
  ASSERT_TRUE(read_until("\a")) << shown_;  // the line of keys refused
  EXPECT_EQ(shown_.find("LEN="), std::string::npos) << shown_;
  type("B:\\\n");
  ASSERT_TRUE(read_until("LEN=")) << shown_;
  EXPECT_NE(shown_.find("GOT=[B:\\] LEN=3"), std::string::npos) << shown_;
  EXPECT_NE(shown_.find('\a'), std::string::npos) << shown_;
  wait_child();
}

// A line with a character Shift_JIS cannot hold is not taken without it:
// the bell, a word why, and the next line is read instead.
TEST_F(Pty, ALineWithACharacterShiftJisLacksIsRefusedWhole) {
  spawn(prompt_and_read_line);
  ASSERT_TRUE(line_read_begun()) << shown_;
  type("A\U0001F600B\n");
  ASSERT_TRUE(read_until("type it again")) << shown_;
  EXPECT_EQ(shown_.find("LEN="), std::string::npos) << shown_;
  EXPECT_NE(shown_.find('\a'), std::string::npos) << shown_;
  type("AB\n");
  ASSERT_TRUE(read_until("LEN=")) << shown_;
  EXPECT_NE(shown_.find("GOT=[AB] LEN=2"), std::string::npos) << shown_;
  wait_child();
}

// Keys read one by one: a refused character rings the bell, and what came
// with it (the rest of a paste, its RETURN) is dropped; a key typed after
// it is read.
TEST_F(Pty, ARefusedCharacterDropsTheRestOfItsPaste) {
  spawn([] {
    err("\033[>1h");
    out("VIEW");
    std::string got;
    for (;;) {
      uint16_t k = bios_key_read();
      if ((k & 0xFF) == '.') break;
      got += static_cast<char>(k & 0xFF);
      con_printf(CON_OUT, "<%c>", k & 0xFF);  // each key as it comes
    }
    err("\033[>1l");
    con_printf(CON_OUT, "GOT=[%s]\n", got.c_str());
  });
  enter_full_screen(false);
  ASSERT_TRUE(read_until("VIEW")) << shown_;
  shown_.clear();
  type("A\U0001F600B\r");
  ASSERT_TRUE(read_until("\a")) << shown_;
  // A reaches the program once the rest of its paste is dropped.
  ASSERT_TRUE(read_until("<A>")) << shown_;
  type("C.");
  ASSERT_TRUE(read_until("GOT=")) << shown_;
  EXPECT_NE(shown_.find("GOT=[AC]"), std::string::npos) << shown_;
  EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
}

TEST_F(Pty, FullScreenUsesTheAlternateScreenAndKittyProtocolInOrder) {
  spawn([] {
    err("\033[2J\033[>1h\033[>5h\033[3;3H");
    out("HELLO");
    uint16_t k = bios_key_read();
    uint8_t shift = bios_shift_state();
    err("\033[>1l\033[>5l");
    con_printf(CON_OUT, "KEY=%04X SHIFT=%d\n", k, shift);
  });
  enter_full_screen(true);
  ASSERT_TRUE(read_until("HELLO")) << shown_;
  EXPECT_EQ(shown_.find('\0'), std::string::npos);
  type("\033[6;2~");  // Shift+PgDn
  ASSERT_TRUE(read_until("KEY=3600 SHIFT=1")) << shown_;
  size_t smcup = shown_.find("\033[?1049h");
  size_t push = shown_.find("\033[>15u");
  size_t hello = shown_.find("HELLO");
  size_t pop = shown_.find("\033[<u");
  size_t rmcup = shown_.find("\033[?1049l");
  size_t key = shown_.find("KEY=");
  ASSERT_NE(smcup, std::string::npos);
  ASSERT_NE(push, std::string::npos);
  ASSERT_NE(pop, std::string::npos);
  ASSERT_NE(rmcup, std::string::npos);
  EXPECT_LT(smcup, push);   // pushed after entering the alternate screen
  EXPECT_LT(smcup, hello);  // the screen does not wait for the answer
  EXPECT_LT(push, pop);
  EXPECT_LT(hello, pop);
  EXPECT_LT(pop, rmcup);    // popped before leaving it
  EXPECT_LT(rmcup, key);    // the line after the view is on the normal screen
  EXPECT_NE(shown_.find("\033[3;3HHELLO"), std::string::npos) << shown_;
  EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
}

TEST_F(Pty, NoKittyProtocolWhenTheTerminalDoesNotAnswer) {
  spawn([] {
    err("\033[>1h");
    out("X");
    bios_key_read();
    err("\033[>1l");
    out("DONE\n");
  });
  enter_full_screen(false);
  ASSERT_TRUE(read_until("X"));
  type("\r");
  ASSERT_TRUE(read_until("DONE")) << shown_;
  EXPECT_EQ(shown_.find("\033[>15u"), std::string::npos);
  EXPECT_EQ(shown_.find("\033[<u"), std::string::npos);
  wait_child();
}

TEST_F(Pty, LoneEscapeArrivesAfterTheEscapeDelay) {
  // A delay far from curses' second and from the default, so that the
  // one measured is the one given.
  veldo::platform::TerminalTiming timing;
  timing.escape_delay_ms = 150;
  spawn(show_and_read_key("WAIT", "ESC"), true, timing);
  enter_full_screen(false);
  ASSERT_TRUE(read_until("WAIT"));
  ASSERT_TRUE(modes_become(ICANON | ECHO, 0)) << "the key read is raw";
  auto t0 = std::chrono::steady_clock::now();
  type("\033");
  ASSERT_TRUE(read_until("ESC=001B", 3000)) << shown_;
  long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 140) << "it waited for a sequence that might follow";
  EXPECT_LE(ms, 900) << "the delay given, plus what a loaded machine adds";
  wait_child();
}

TEST_F(Pty, SigtermInFullScreenRestoresTheTerminalAndDies) {
  spawn([] {
    err("\033[>1h\033[>5h");
    out("INVIEW");
    for (;;) bios_key_read();
  });
  enter_full_screen(true);
  ASSERT_TRUE(read_until("INVIEW"));
  ASSERT_TRUE(read_until("\033[>15u")) << "kitty's protocol pushed after the answer";
  EXPECT_EQ(local_modes() & (ICANON | ECHO), 0u);
  kill(pid_, SIGTERM);
  ASSERT_TRUE(read_until("\033[?1049l")) << shown_;
  size_t tail = shown_.rfind("\033[<u");
  EXPECT_NE(tail, std::string::npos);
  EXPECT_NE(shown_.find("\033[?25h", tail), std::string::npos);  // cursor shown again
  int status = wait_child();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(Pty, CrashSignalRestoresThenReRaises) {
  spawn([] {
    err("\033[>1h");
    out("BOOM");
    bios_key_sense();
    raise(SIGSEGV);
  });
  enter_full_screen(false);
  ASSERT_TRUE(read_until("\033[?1049l")) << shown_;
  int status = wait_child();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

TEST_F(Pty, HandOverToAChildProcessAndTakeBack) {
  spawn([] {
    err("\033[>1h");
    out("VIEW");
    bios_key_sense();
    veldo::platform::terminal_hand_over();
    char msg[32];
    int n = std::snprintf(msg, sizeof msg, "CHILD %d\n", raise(SIGINT));  // the keyboard's SIGINT is the child's
    ssize_t wrote = write(1, msg, static_cast<size_t>(n));
    char line[16];
    ssize_t got = read(0, line, sizeof line);  // the child reads a cooked line
    (void)wrote;
    (void)got;
    veldo::platform::terminal_take_back();
    bios_key_sense();
    err("\033[>1l");
    out("BACK\n");
  });
  enter_full_screen(false);
  ASSERT_TRUE(read_until("VIEW"));
  ASSERT_TRUE(read_until("CHILD 0")) << shown_;
  size_t handed = shown_.find("\033[?1049l");
  ASSERT_NE(handed, std::string::npos);  // the normal screen for the child
  EXPECT_NE(local_modes() & (ICANON | ECHO), 0u);
  type("exit\n");
  ASSERT_TRUE(read_until("BACK")) << shown_;
  size_t again = shown_.find("\033[?1049h", handed);
  ASSERT_NE(again, std::string::npos);  // the view taken back
  EXPECT_NE(shown_.find("VIEW", again), std::string::npos);  // and drawn again
  EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
}

// Job control: a stop needs a process group that is not orphaned, so a
// session leader plays the shell and runs the front end in a group of its
// own that it puts in the foreground, reporting the job's stops.
class JobPty : public Pty {
 protected:
  void TearDown() override {
    if (job_ > 0) kill(job_, SIGKILL);
    Pty::TearDown();
  }
  void spawn_job(const std::function<void()>& body) {
    spawn([body] {
      signal(SIGTTOU, SIG_IGN);
      pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        while (tcgetpgrp(0) != getpgrp()) usleep(1000);
        veldo::testing::reset_console();
        veldo::platform::terminal_start();
        body();
        veldo::platform::terminal_stop();
        _exit(0);
      }
      setpgid(job, job);
      tcsetpgrp(0, job);
      char msg[32];
      int n = std::snprintf(msg, sizeof msg, "JOB=%d;", static_cast<int>(job));
      if (write(1, msg, static_cast<size_t>(n)) < 0) _exit(1);
      for (int st = 0;;) {
        if (waitpid(job, &st, WUNTRACED) < 0) _exit(1);
        if (!WIFSTOPPED(st)) _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 1);
        if (write(1, "STOPPED;", 8) < 0) _exit(1);
      }
    }, false);
    ASSERT_TRUE(read_until(";")) << shown_;
    job_ = static_cast<pid_t>(std::atoi(shown_.c_str() + shown_.find("JOB=") + 4));
    ASSERT_GT(job_, 0);
  }
  // Stops the job; continues it once the test has looked at the stopped
  // state; what the job shows after that is in shown_ afresh.
  void stop_and_look(const std::function<void()>& look) {
    shown_.clear();
    ASSERT_EQ(kill(job_, SIGTSTP), 0);
    ASSERT_TRUE(read_until("STOPPED;")) << shown_;
    look();
    shown_.clear();
    ASSERT_EQ(kill(job_, SIGCONT), 0);
  }
  pid_t job_ = -1;
};

TEST_F(JobPty, StoppedViewLeavesTheTerminalNormalAndComesBackWhole) {
  spawn_job([] {
    err("\033[>1h\033[>5h");
    out("INVIEW");
    uint16_t k = bios_key_read();
    err("\033[>1l\033[>5l");
    con_printf(CON_OUT, "KEY=%04X\n", k);
  });
  enter_full_screen(true);
  ASSERT_TRUE(read_until("INVIEW")) << shown_;
  ASSERT_TRUE(read_until("\033[>15u")) << "kitty's protocol pushed after the answer";
  stop_and_look([this] {
    size_t pop = shown_.find("\033[<u");
    size_t rmcup = shown_.find("\033[?1049l");
    ASSERT_NE(pop, std::string::npos) << shown_;
    ASSERT_NE(rmcup, std::string::npos) << shown_;
    EXPECT_LT(pop, rmcup);
    EXPECT_NE(shown_.find("\033[?25h"), std::string::npos);  // the cursor for the shell
    EXPECT_EQ(local_modes() & (ICANON | ECHO | ISIG), ICANON | ECHO | ISIG);
  });
  ASSERT_TRUE(read_until("INVIEW")) << shown_;  // the whole screen drawn again
  size_t smcup = shown_.find("\033[?1049h");
  size_t push = shown_.find("\033[>15u");
  ASSERT_NE(smcup, std::string::npos) << shown_;
  ASSERT_NE(push, std::string::npos) << shown_;
  EXPECT_LT(smcup, push);
  EXPECT_LT(push, shown_.find("INVIEW"));
  EXPECT_EQ(local_modes() & (ICANON | ECHO), 0u);
  type("\r");
  ASSERT_TRUE(read_until("KEY=1C0D")) << shown_;
  EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
}

TEST_F(JobPty, StoppedDuringARawCharacterReadReadsRawAgainAfter) {
  spawn_job([] {
    out("READY");
    int c = dos_char_input();
    con_printf(CON_OUT, " GOT=%d\n", c);
  });
  ASSERT_TRUE(read_until("READY")) << shown_;
  ASSERT_TRUE(modes_become(ICANON | ECHO | ISIG, 0)) << "raw for the character read";
  stop_and_look([this] { EXPECT_NE(local_modes() & (ICANON | ECHO), 0u); });
  EXPECT_TRUE(modes_become(ICANON | ECHO | ISIG, 0)) << "raw again once continued";
  type("q");  // one key, no line end
  ASSERT_TRUE(read_until("GOT=113")) << shown_;
  EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
}

TEST_F(Pty, StopTwiceIsHarmless) {
  spawn([] {
    err("\033[>1h");
    out("S");
    bios_key_sense();
    veldo::platform::terminal_stop();
    veldo::platform::terminal_stop();
    out("AFTER\n");
  });
  enter_full_screen(false);
  ASSERT_TRUE(read_until("AFTER")) << shown_;
  size_t first = shown_.find("\033[?1049l");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(shown_.find("\033[?1049l", first + 1), std::string::npos);  // left once
  EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
}

// A terminal that answers neither the kitty query nor the device-attributes
// request: the first screen comes at once, keys work, no protocol is pushed.
TEST_F(Pty, ATerminalThatAnswersNothingGetsTheFirstScreenAtOnce) {
  spawn(show_and_read_key("FIRST-SCREEN", "KEY"));
  ASSERT_TRUE(read_until("\033[?u\033[c")) << shown_;
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(read_until("FIRST-SCREEN")) << shown_;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_LT(ms, 60) << "the first screen waited for an answer";
  type("\r");
  ASSERT_TRUE(read_until("KEY=1C0D")) << shown_;
  EXPECT_EQ(shown_.find("\033[>15u"), std::string::npos);
  EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
}

// The width probe: □ written at the top left and the cursor position asked
// for before the kitty query. A terminal that reports column 3 draws
// ambiguous characters wide: the screen after the answer sends □ alone;
// one that reports column 2, with a blank; one that does not answer keeps
// the look-alike 囗, and costs no wait.
TEST_F(Pty, TheAmbiguousWidthProbeGovernsHowTheBoxIsSent) {
  struct Case {
    const char* what;
    const char* answer;
    const char* sent;  // what the screen after the answer holds
  } cases[] = {
      {"wide", "\033[1;3R\033[?62;22c", "\u25A1X"},
      {"narrow", "\033[1;2R\033[?62;22c", "\u25A1 \033[1;3HX"},
      {"no answer", "", "\u56D7X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown_.clear();
    spawn(show_and_read_key("\x81\xA0X", "KEY"));
    ASSERT_TRUE(read_until("\033[H\u25A1\033[6n\033[?u\033[c")) << shown_;
    if (c.answer[0] != '\0') type(c.answer);
    ASSERT_TRUE(read_until(c.sent)) << shown_;
    type("\r");
    ASSERT_TRUE(read_until("KEY=1C0D")) << shown_ << "\nthe report is no key";
    EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
  }
}

// Keys typed while the terminal is too small are typed blind: none acts,
// not even once the screen fits again.
TEST_F(Pty, KeysTypedAtTheEnlargeRequestDoNotAct) {
  spawn(show_and_read_key("VIEW", "KEY"));
  enter_full_screen(false);
  ASSERT_TRUE(read_until("VIEW")) << shown_;
  struct winsize small{};
  small.ws_col = 40;
  small.ws_row = 10;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &small), 0);
  ASSERT_TRUE(read_until("please enlarge")) << shown_;
  type("\033[C");  // RIGHT
  type("\033[21~");  // F10
  // No time is given them to act: whether they act now or once the screen
  // is back, the one key read must be the RETURN typed after it.
  EXPECT_EQ(shown_.find("KEY="), std::string::npos);
  shown_.clear();
  struct winsize fits{};
  fits.ws_col = 80;
  fits.ws_row = 25;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &fits), 0);
  ASSERT_TRUE(read_until("VIEW")) << shown_;
  type("\r");
  ASSERT_TRUE(read_until("KEY=")) << shown_;
  EXPECT_NE(shown_.find("KEY=1C0D"), std::string::npos) << "the key typed after the screen came back\n" << shown_;
  EXPECT_EQ(WEXITSTATUS(wait_child()), 0);
}

// INS (Insert) and HELP (End) repaint every cell, whatever the program
// redraws: the terminal is cleared and the screen sent whole.
TEST_F(Pty, InsAndHelpRepaintTheWholeScreen) {
  spawn([] {
    err("\033[>1h");
    out("PAINTED");
    bios_key_read();
    bios_key_read();
    bios_key_read();
    err("\033[>1l");
    out("DONE\n");
  });
  enter_full_screen(false);
  ASSERT_TRUE(read_until("PAINTED")) << shown_;
  for (const char* key : {"\033[2~", "\033[F"}) {
    shown_.clear();
    type(key);
    ASSERT_TRUE(read_until("PAINTED")) << "key " << key + 1 << ": " << shown_;
    EXPECT_NE(shown_.find("\033[2J"), std::string::npos) << shown_;
  }
  type("\r");
  ASSERT_TRUE(read_until("DONE")) << shown_;
  wait_child();
}

// The view waiting for a key (the command loop's sense loop) sleeps: once
// its senses have found nothing a few times it waits in the kernel without
// a time-out, and idles without wake-ups.
TEST_F(Pty, AnIdleViewSleeps) {
  veldo::platform::TerminalTiming timing;
  timing.senses_before_sleep = 3;
  spawn(
      [] {
        err("\033[>1h");
        out("IDLE");
        while (!bios_key_sense()) {
        }
        bios_key_read();
        err("\033[>1l");
        out("DONE\n");
      },
      true, timing);
  enter_full_screen(false);
  ASSERT_TRUE(read_until("IDLE")) << shown_;
  auto switches = [this] {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    long n = 0;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n = std::stol(line.substr(24));
    return n;
  };
  if (waiting() == Waiting::unknown) {
    usleep(500 * 1000);  // settled: the senses have found nothing for a while
  } else {
    EXPECT_TRUE(comes_to_wait(Waiting::forever)) << "the senses went on polling";
  }
  long before = switches();
  usleep(300 * 1000);
  long woke = switches() - before;
  EXPECT_LE(woke, 1) << "wake-ups while idling";
  type("\r");
  ASSERT_TRUE(read_until("DONE")) << shown_;
  wait_child();
}

// A long operation's looks that do not wait (before every entry) are
// answered from the clock between looks at the terminal, every few
// milliseconds: a key typed meanwhile is still taken by the next look that
// asks the terminal, as ESC stops a batch.
TEST_F(Pty, LooksThatDoNotWaitStillTakeAKeyTypedMeanwhile) {
  veldo::platform::TerminalTiming timing;
  timing.look_every_ms = 20;
  spawn(
      [] {
        err("\033[>1h");
        out("BUSY");
        uint16_t k = 0;
        long looks = 0;
        while (!bios_key_take(&k)) ++looks;
        err("\033[>1l");
        out(looks > 0 && (k & 0xFF) == 0x1B ? "TAKEN\n" : "WRONG\n");
      },
      true, timing);
  enter_full_screen(false);
  ASSERT_TRUE(read_until("BUSY")) << shown_;
  usleep(50 * 1000);
  type("\033");
  ASSERT_TRUE(read_until("TAKEN")) << shown_;
  wait_child();
}

// Keys from a terminal, output redirected, and no controlling terminal to
// draw on: the view is refused with a message and status 1; line-mode text
// went to the redirected output.
TEST(NoScreen, TheViewIsRefusedWithoutATerminalToDrawOn) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int out_pipe[2], err_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  ASSERT_EQ(pipe(err_pipe), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no controlling terminal: /dev/tty cannot be opened
    dup2(slave, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(master);
    close(slave);
    close(out_pipe[0]);
    close(err_pipe[0]);
    veldo::testing::reset_console();
    veldo::platform::terminal_start();
    out("LINE TEXT\n");
    err("\033[>1h");  // the full-screen state
    out("NEVER SHOWN");
    _exit(0);
  }
  close(slave);
  close(out_pipe[1]);
  close(err_pipe[1]);
  auto slurp = [](int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  };
  std::string got_out = slurp(out_pipe[0]);
  std::string got_err = slurp(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  close(out_pipe[0]);
  close(err_pipe[0]);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(got_out.find("LINE TEXT"), std::string::npos) << got_out;
  EXPECT_EQ(got_out.find("NEVER SHOWN"), std::string::npos) << got_out;
  EXPECT_NE(got_err.find("needs a terminal"), std::string::npos) << got_err;
}

}  // namespace

namespace {

// Standard input and output are pipes (a script, CI): keys and lines come
// from the same bytes in order, nothing is eaten by a look that does not
// wait, and the output is plain UTF-8.
TEST(Pipes, ScriptedKeysAndLinesInOrderAndPlainOutput) {
  int in[2], out_pipe[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out_pipe), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out_pipe[1], 1);
    close(in[1]);
    close(out_pipe[0]);
    veldo::testing::reset_console();
    veldo::platform::terminal_start();
    int first = dos_char_input();
    int polled = dos_direct_input();  // must leave the script alone
    char line[32];
    int n = con_read_line(line, sizeof line);
    con_flush_input();                // keeps a pipe's bytes
    int after = dos_char_input();
    uint16_t down = bios_key_read();
    int at_end = dos_char_input();
    char rest[8];
    int end_line = con_read_line(rest, sizeof rest);
    con_puts(CON_ERR, "\033[0;33m\033[2J");
    con_printf(CON_OUT, "%c %d %d:%s %c %04X %d %d \x8A\xBF\n", first, polled, n, line, after, down, at_end, end_line);
    con_putc(CON_OUT, 7);
    veldo::platform::terminal_stop();
    _exit(0);
  }
  close(in[0]);
  close(out_pipe[1]);
  const char script[] = "xB:\\WORK\nq\033[B";
  ASSERT_EQ(write(in[1], script, sizeof script - 1), static_cast<ssize_t>(sizeof script - 1));
  close(in[1]);
  std::string got;
  char buf[512];
  ssize_t r;
  while ((r = read(out_pipe[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, "x 0 7:B:\\WORK q 3D00 27 -1 漢\n");  // no colour, no clear, no bell
  EXPECT_EQ(WEXITSTATUS(status), 0);
}


// The terminal hangs up while a shell that ignores SIGHUP runs on the relay:
// the relay does not wait for it for ever. It hangs the shell up, kills it
// after a short wait, and the program then ends by the hang-up as it would
// have without a shell.
TEST_F(Pty, HangUpDuringTheShellEndsAShellThatIgnoresIt) {
  spawn([] {
    veldo::platform::HostCommand cmd;
    cmd.argv = {"/bin/sh", "-c", "trap '' HUP TERM; echo CHILD=$$.; exec sleep 60"};
    out("RUN\n");
    veldo::platform::terminal_run_host_command(cmd);
    out("BACK\n");
  });
  ASSERT_TRUE(read_until("CHILD=")) << shown_;
  ASSERT_TRUE(read_until(".")) << shown_;
  pid_t shell = static_cast<pid_t>(std::atoi(shown_.c_str() + shown_.find("CHILD=") + 6));
  ASSERT_GT(shell, 0) << shown_;
  close(master_);  // the terminal goes away
  master_ = -1;
  auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
    usleep(20 * 1000);
  }
  ASSERT_EQ(done, pid_) << "the program still waits for its shell";
  pid_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
  // The shell is gone too (at most a zombie waiting for init).
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(shell) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t paren = text.rfind(')');
    gone = text.empty() || (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
    if (!gone) usleep(20 * 1000);
  }
  EXPECT_TRUE(gone) << "the shell ignoring SIGHUP still runs";
  if (!gone) kill(shell, SIGKILL);
}

}  // namespace
