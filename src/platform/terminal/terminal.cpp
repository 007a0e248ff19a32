// The terminal front end's start and stop, its output and the full-screen
// state (terminal_frontend.h).
#include "platform/terminal/terminal.h"

#include "platform/common/host_process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "platform/terminal/kitty_query.h"
#include "platform/terminal/raw_mode.h"
#include "platform/terminal/terminal_frontend.h"
#include "platform/terminal/terminal_signals.h"

namespace veldo::terminal {

namespace s = veldo::screen;

constexpr int kRenderEveryMs = 20;  // renders between waits (long operations)
// The kitty protocol's keys on (disambiguate, events, alternates, all keys).
constexpr char kKittyPush[] = "\033[>15u";

void Terminal::start(const veldo::platform::TerminalTiming& timing) {
  timing_ = timing;
  in_tty_ = isatty(STDIN_FILENO) == 1;
  out_tty_ = isatty(STDOUT_FILENO) == 1;
  err_tty_ = isatty(STDERR_FILENO) == 1;
  // The view is drawn whenever standard output is a terminal; keys come
  // raw from standard input when that is one too, else as bytes from it.
  // Keys from a terminal with the output redirected (veldo > list.txt): the
  // view goes to the controlling terminal, the line-mode texts still follow
  // the redirection; with no terminal to draw on the view is refused.
  draws_ = out_tty_;
  if (!out_tty_ && in_tty_) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && isatty(fd) == 1) {
      g_screen_fd = fd;
      draws_ = true;
    } else {
      if (fd >= 0) ::close(fd);
      no_screen_ = true;
    }
  }
  redirected_ = draws_ && g_screen_fd != STDOUT_FILENO;
  lines_.set_ansi(out_tty_);
  const char* term = std::getenv("TERM");
  decoder_ = KeyDecoder(term && std::strncmp(term, "rxvt", 4) == 0);
  if (in_tty_) save_terminal_modes();
  if (draws_) caps_ = load_terminal_caps(g_screen_fd);
  for (int kitty = 0; kitty < 2; ++kitty) {
    LeaveString& leave = g_leave_full[kitty];
    std::snprintf(leave.text, sizeof leave.text, "%s\033[0m\033[?25h%s", kitty ? "\033[<u" : "", caps_.rmcup.c_str());
    leave.len = std::strlen(leave.text);
  }
  set_leave_full(false);
  started_ = true;
}

void Terminal::stop() {
  if (!started_) return;
  if (full_) leave_full_screen();
  lines_.reset_colour();
  lines_.finish_line();
  release_open_line();
  restore_terminal_now();
}

void Terminal::hand_over() {
  resume_full_ = full_;
  if (full_) leave_full_screen();
  full_ = resume_full_;  // the console is still in its full-screen state
  lines_.reset_colour();
  release_open_line();
  restore_terminal_now();
  struct sigaction ign{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGINT, &ign, &saved_int_);
  sigaction(SIGQUIT, &ign, &saved_quit_);
}

void Terminal::take_back() {
  sigaction(SIGINT, &saved_int_, nullptr);
  sigaction(SIGQUIT, &saved_quit_, nullptr);
  if (resume_full_) {
    full_ = false;
    enter_full_screen();
  }
  resume_full_ = false;
}

// Typed-ahead keys of a terminal are dropped; a pipe's bytes are a script
// typed in advance and stay.
void Terminal::flush_input() {
  if (!in_tty_) return;
  raw_.clear();
  decoder_.take_pending();
  tcflush(STDIN_FILENO, TCIFLUSH);
}

void Terminal::input_exhausted() {
  veldo::platform::terminal_stop();
  const char msg[] = "veldo: input ended; stopping\n";
  write_all(STDERR_FILENO, msg, sizeof msg - 1);
  std::exit(1);
}

void Terminal::ring() {
  if (full_ && draws_) {
    render(true);  // the message the bell goes with shows first
    write_all(g_screen_fd, "\a", 1);
  } else if (out_tty_) {
    lines_.bell();
  } else if (err_tty_) {
    write_all(STDERR_FILENO, "\a", 1);
  }
}

// Which of the strings that leave the full-screen state the signal
// handlers and leave_full_screen() write: kitty's keys popped when they
// were pushed.
void Terminal::set_leave_full(bool kitty) { g_leave_kitty = kitty ? 1 : 0; }

// Line-mode text to standard output. A reader that went away (veldo | head)
// leaves the rest with nowhere to go: it is dropped, and said once on
// standard error, as ls says it; the program goes on and ends as it would.
void Terminal::write_out(const std::string& out) {
  if (out_broken_) return;
  const char* p = out.data();
  size_t n = out.size();
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      if (errno == EPIPE) {
        out_broken_ = true;
        const char msg[] = "veldo: write error: Broken pipe\n";
        write_all(STDERR_FILENO, msg, sizeof msg - 1);
      }
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// With standard output redirected and the view drawn on the controlling
// terminal, a line still open when a key or a line is read is a question to
// the user (the disk prompt, the parameter prompt, the press-any-key
// prompt): it is shown on that terminal, not written into the file or pipe.
// Whole lines go to standard output as they come.
void Terminal::flush_lines() {
  if (lines_.empty()) return;
  std::string out = lines_.take();
  g_coloured = out_tty_ && lines_.coloured();
  if (!redirected_) {
    write_out(out);
    return;
  }
  if (prompt_shown_) {
    write_all(g_screen_fd, "\r\n", 2);  // the question's line ends there too
    prompt_shown_ = false;
  }
  open_line_ += out;
  size_t end = open_line_.rfind('\n');
  if (end == std::string::npos) return;
  write_out(open_line_.substr(0, end + 1));
  open_line_.erase(0, end + 1);
}

// A key or a line is about to be read in line mode: the open line is its
// question.
void Terminal::show_question() {
  flush_lines();
  if (!redirected_) {
    last_question_ = lines_.last_line();
    return;
  }
  last_question_ = open_line_;
  if (open_line_.empty()) return;
  write_all(g_screen_fd, open_line_.data(), open_line_.size());
  open_line_.clear();
  prompt_shown_ = true;
}

// The open line is no question after all (the view or a child takes the
// terminal, the program ends): it goes where line-mode texts go.
void Terminal::release_open_line() {
  flush_lines();
  if (prompt_shown_) {
    write_all(g_screen_fd, "\r\n", 2);
    prompt_shown_ = false;
  }
  if (open_line_.empty()) return;
  write_out(open_line_);
  open_line_.clear();
}

void Terminal::raw_keys(bool on) {
  if (in_tty_) raw_mode(on);
}

void Terminal::enter_full_screen() {
  if (full_) return;
  if (no_screen_) {
    veldo::platform::terminal_stop();
    const char msg[] =
        "veldo: the full-screen view needs a terminal: standard output is redirected and there is no "
        "controlling terminal (/dev/tty) to draw on\n";
    write_all(STDERR_FILENO, msg, sizeof msg - 1);
    std::exit(1);
  }
  release_open_line();
  full_ = true;
  if (!draws_) {
    raw_keys(true);
    return;
  }
  lines_.reset_colour();
  release_open_line();
  g_coloured = 0;
  raw_keys(true);
  std::string out = caps_.smcup;
  write_all(g_screen_fd, out.data(), out.size());
  g_full_screen = 1;
  if (!kitty_asked_ && in_tty_) {
    kitty_asked_ = true;
    decoder_.expect_position_report(true);
    send_kitty_query(g_screen_fd);
  }
  if (kitty_ok_) push_kitty_keys();
  renderer_.invalidate();
  check_size();
  render(true);
}

void Terminal::leave_full_screen() {
  if (!full_) return;
  full_ = false;
  if (!draws_) {
    raw_keys(false);
    return;
  }
  const LeaveString& leave = g_leave_full[g_leave_kitty ? 1 : 0];
  write_all(g_screen_fd, leave.text, leave.len);
  g_full_screen = 0;
  kitty_pushed_ = false;
  set_leave_full(false);
  raw_keys(false);
  s::keyboard_set_held(0);
}

// Too small: a request to enlarge; the screen comes back when it fits.
bool Terminal::check_size() {
  struct winsize ws{};
  int cols = 80, rows = 25;
  if (ioctl(g_screen_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  // 24 rows are enough: the renderer lets one row of the 25 give way.
  bool small = cols < 80 || rows < 24;
  renderer_.set_rows(rows);
  if (small) {
    char msg[160];
    std::snprintf(msg, sizeof msg,
                  "\033[0m\033[H\033[2J\033[?25lVELDO needs 80x24: please enlarge this terminal (now %dx%d).",
                  cols, rows);
    write_all(g_screen_fd, msg, std::strlen(msg));
    renderer_.invalidate();
  } else if (too_small_) {
    renderer_.invalidate();
    // Keys typed at the request were typed blind: they are dropped, not
    // acted on now that the screen shows again.
    if (in_tty_) {
      tcflush(STDIN_FILENO, TCIFLUSH);
      decoder_.take_pending();
    }
  }
  too_small_ = small;
  return !small;
}

void Terminal::push_kitty_keys() {
  // The way out pops the keys before they are pushed: a stop or a signal
  // that comes between the two finds the pop ready (a pop with nothing
  // pushed does nothing), never leaves the shell with the keys pushed.
  kitty_pushed_ = true;
  set_leave_full(true);
  write_all(g_screen_fd, kKittyPush, sizeof kKittyPush - 1);
}

// The terminal answered the kitty query: its keys from now on, at once when
// the view is up.
void Terminal::kitty_answered() {
  kitty_ok_ = true;
  if (full_ && draws_ && !kitty_pushed_) push_kitty_keys();
}

bool Terminal::render(bool now) {
  if (g_continued) {
    // A job-control shell may have put its own modes back while we were
    // stopped: raw again, and the whole screen drawn again.
    g_continued = 0;
    bool raw_again = full_ || g_raw_at_stop;
    g_raw_at_stop = 0;
    if (raw_again) raw_keys(true);
    if (full_ && draws_) {
      std::string out = caps_.smcup;
      if (kitty_pushed_ && !g_full_screen) out += kKittyPush;  // a stop popped it with the screen
      write_all(g_screen_fd, out.data(), out.size());
      g_full_screen = 1;
      renderer_.invalidate();
    }
  }
  if (!full_ || !draws_) return false;
  if (g_winch) {
    g_winch = 0;
    check_size();
    now = true;
  }
  if (too_small_) return false;
  if (!now && ms_since(last_render_) < kRenderEveryMs) return false;
  last_render_ = Clock::now();
  std::string out;
  renderer_.render(out);
  if (out.empty()) return false;
  write_all(g_screen_fd, out.data(), out.size());
  return true;
}

}  // namespace veldo::terminal

namespace veldo::platform {
namespace {

veldo::terminal::Terminal* g_terminal = nullptr;

void stop_at_exit() { terminal_stop(); }

}  // namespace

void terminal_start(const TerminalTiming& timing) {
  using namespace veldo::terminal;
  if (g_terminal) return;
  static Terminal terminal;
  g_terminal = &terminal;
  terminal.start(timing);
  veldo::screen::set_frontend(&terminal);
  install_signal_handlers();
  std::atexit(stop_at_exit);
}

void terminal_hand_over() {
  if (g_terminal) g_terminal->hand_over();
}

void terminal_take_back() {
  if (g_terminal) g_terminal->take_back();
}

int terminal_run_host_command(const HostCommand& cmd) {
  if (g_terminal) return g_terminal->run_child(cmd);
  return run_host_command(cmd);
}

void terminal_stop() {
  if (g_terminal) g_terminal->stop();
  else veldo::terminal::restore_terminal_now();
}

}  // namespace veldo::platform
