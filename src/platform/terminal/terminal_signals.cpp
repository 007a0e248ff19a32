// The signal handlers and the state they share with the front end.
#include "platform/terminal/terminal_signals.h"

#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/common/unfinished_files.h"

namespace veldo::terminal {

volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_full_screen = 0;
volatile sig_atomic_t g_coloured = 0;
volatile sig_atomic_t g_termios_changed = 0;
volatile sig_atomic_t g_raw_at_stop = 0;
struct termios g_saved_termios;
bool g_saved_ok = false;
volatile sig_atomic_t g_screen_fd = STDOUT_FILENO;
LeaveString g_leave_full[2] = {};
volatile sig_atomic_t g_leave_kitty = 0;

namespace {

volatile sig_atomic_t g_in_handler = 0;
bool g_stop_handled = false;

void on_fatal_signal(int sig) {
  if (!g_in_handler) {
    g_in_handler = 1;
    // A file half written by the batch that is being ended goes first.
    veldo::platform::remove_unfinished_now();
    restore_terminal_now();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_winch(int) { g_winch = 1; }
void on_cont(int) {
  g_continued = 1;
  g_winch = 1;
}

void install_stop_handler();

// Job control (kill -TSTP, or a shell's suspend): the shell gets its normal
// screen, the cursor and cooked keys while VELDO is stopped; continuing
// (SIGCONT) puts the modes back and draws the whole screen again.
void on_stop_signal(int sig) {
  int saved_errno = errno;
  if (!g_in_handler) {
    g_raw_at_stop = g_termios_changed;
    restore_terminal_now();
  }
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);  // stopped here until continued
  install_stop_handler();
  g_continued = 1;
  g_winch = 1;
  errno = saved_errno;
}

void install_stop_handler() {
  struct sigaction sa{};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGTSTP, &sa, nullptr);
}

}  // namespace

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void restore_terminal_now() {
  if (g_full_screen) {
    const LeaveString& leave = g_leave_full[g_leave_kitty ? 1 : 0];
    write_all(g_screen_fd, leave.text, leave.len);
    g_full_screen = 0;
  }
  if (g_coloured) {
    write_all(STDOUT_FILENO, "\033[0m", 4);
    g_coloured = 0;
  }
  if (g_termios_changed && g_saved_ok) {
    // A failure here (the terminal hung up) leaves nothing to give back to.
    while (tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_termios) != 0 && errno == EINTR) {
    }
    g_termios_changed = 0;
  }
}

void install_signal_handlers() {
  struct sigaction sa{};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
  // A reader of standard output that went away (veldo | head) is a failed
  // write (EPIPE), which the line output notes; never the end of the
  // program with the terminal's modes left set. Children get the default.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction w{};
  w.sa_handler = on_winch;
  sigemptyset(&w.sa_mask);
  w.sa_flags = 0;  // no SA_RESTART: a resize wakes a waiting poll()
  sigaction(SIGWINCH, &w, nullptr);
  w.sa_handler = on_cont;
  sigaction(SIGCONT, &w, nullptr);
  // A shell without job control starts us with SIGTSTP ignored: keep it so.
  struct sigaction old{};
  if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
    install_stop_handler();
    g_stop_handled = true;
  }
}

bool suspend_handled() { return g_stop_handled; }

}  // namespace veldo::terminal
