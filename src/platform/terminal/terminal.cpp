// The terminal front end: line mode while the program writes ordinary lines,
// the alternate screen with our renderer while the system function-key line
// is off (the program's full-screen state), keys decoded from the terminal,
// and the terminal given back on every way out.
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/common/sjis.h"
#include "platform/screen/console.h"
#include "platform/screen/frontend.h"
#include "platform/screen/keyboard.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/key_mapper.h"
#include "platform/terminal/line_writer.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/terminal_caps.h"

namespace veldo::terminal {
namespace {

namespace s = veldo::screen;
using Clock = std::chrono::steady_clock;

constexpr int kEscapeDelayMs = 40;   // a lone ESC is an ESC after this much silence
constexpr int kSensePollMs = 15;     // BIOS sense: block this long, do not spin
constexpr int kQueryWaitMs = 200;    // for the terminal's answer to the kitty query
constexpr int kRenderEveryMs = 20;   // renders between waits (long operations)

// --- what a signal handler may touch ------------------------------------------
volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_continued = 0;  // stopped and continued: modes may be lost
volatile sig_atomic_t g_full_screen = 0;  // the alternate screen is up
volatile sig_atomic_t g_coloured = 0;     // line output left a colour set
volatile sig_atomic_t g_termios_changed = 0;
struct termios g_saved_termios;
bool g_saved_ok = false;
char g_leave_full[256];  // pop kitty, plain colours, cursor shown, normal screen
size_t g_leave_full_len = 0;
volatile sig_atomic_t g_in_handler = 0;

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

// Async-signal-safe: only write() and tcsetattr().
void restore_terminal_now() {
  if (g_full_screen) {
    write_all(STDOUT_FILENO, g_leave_full, g_leave_full_len);
    g_full_screen = 0;
  }
  if (g_coloured) {
    write_all(STDOUT_FILENO, "\033[0m", 4);
    g_coloured = 0;
  }
  if (g_termios_changed && g_saved_ok) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_termios);
    g_termios_changed = 0;
  }
}

void on_fatal_signal(int sig) {
  if (!g_in_handler) {
    g_in_handler = 1;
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

// The terminal's raw mode when a stop came: a raw character read in line
// mode needs it back on continuing as much as the view does.
volatile sig_atomic_t g_raw_at_stop = 0;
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

int ms_since(Clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class Terminal final : public s::Frontend {
 public:
  Terminal()
      : mapper_([this] { ring(); }) {}

  void start() {
    in_tty_ = isatty(STDIN_FILENO) == 1;
    out_tty_ = isatty(STDOUT_FILENO) == 1;
    err_tty_ = isatty(STDERR_FILENO) == 1;
    // The view is drawn whenever standard output is a terminal; keys come
    // raw from standard input when that is one too, else as bytes from it.
    draws_ = out_tty_;
    lines_.set_ansi(out_tty_);
    const char* term = std::getenv("TERM");
    decoder_ = KeyDecoder(term && std::strncmp(term, "rxvt", 4) == 0);
    if (in_tty_ && tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) g_saved_ok = true;
    if (draws_) caps_ = load_terminal_caps();
    set_leave_full(false);
    started_ = true;
  }

  void stop() {
    if (!started_) return;
    if (full_) leave_full_screen();
    lines_.reset_colour();
    lines_.finish_line();
    flush_lines();
    restore_terminal_now();
  }

  void hand_over() {
    resume_full_ = full_;
    if (full_) leave_full_screen();
    full_ = resume_full_;  // the console is still in its full-screen state
    lines_.reset_colour();
    flush_lines();
    restore_terminal_now();
    struct sigaction ign{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &saved_int_);
    sigaction(SIGQUIT, &ign, &saved_quit_);
  }

  void take_back() {
    sigaction(SIGINT, &saved_int_, nullptr);
    sigaction(SIGQUIT, &saved_quit_, nullptr);
    if (resume_full_) {
      full_ = false;
      enter_full_screen();
    }
    resume_full_ = false;
  }

  // --- output -----------------------------------------------------------------
  void text(const uint8_t* sjis, int len, uint8_t attr, bool graphic) override {
    if (!full_) lines_.text(sjis, len, attr, graphic);
  }
  void control(uint8_t c) override {
    if (!full_) lines_.control(c);
  }
  void erase_to_line_end() override {
    if (!full_) lines_.erase_to_line_end();
  }
  void bell() override { ring(); }
  void full_screen(bool on) override {
    if (on) enter_full_screen();
    else leave_full_screen();
  }
  void flush() override {
    if (!full_) flush_lines();
  }

  // --- input ------------------------------------------------------------------
  s::Input poll(s::Wait wait) override;
  int read_line(char* buf, int size) override;
  // Typed-ahead keys of a terminal are dropped; a pipe's bytes are a script
  // typed in advance and stay.
  void flush_input() override {
    if (!in_tty_) return;
    raw_.clear();
    decoder_.take_pending();
    tcflush(STDIN_FILENO, TCIFLUSH);
  }
  void input_exhausted() override {
    veldo::platform::terminal_stop();
    const char msg[] = "veldo: input ended; stopping\n";
    write_all(STDERR_FILENO, msg, sizeof msg - 1);
    std::exit(1);
  }

 private:
  void ring() {
    if (full_ && draws_) {
      render(true);  // the message the bell goes with shows first
      write_all(STDOUT_FILENO, "\a", 1);
    } else if (out_tty_) {
      lines_.bell();
    } else if (err_tty_) {
      write_all(STDERR_FILENO, "\a", 1);
    }
  }

  // What leaves the full-screen state, kept ready for the signal handlers
  // and written by leave_full_screen() itself: kitty's keys popped when
  // they were pushed.
  void set_leave_full(bool kitty) {
    std::snprintf(g_leave_full, sizeof g_leave_full, "%s\033[0m\033[?25h%s", kitty ? "\033[<u" : "",
                  caps_.rmcup.c_str());
    g_leave_full_len = std::strlen(g_leave_full);
  }

  void flush_lines() {
    if (lines_.empty()) return;
    std::string out = lines_.take();
    g_coloured = out_tty_ && lines_.coloured();
    write_all(STDOUT_FILENO, out.data(), out.size());
  }

  void raw_mode(bool on) {
    if (!in_tty_ || !g_saved_ok) return;
    if (on) {
      struct termios t = g_saved_termios;
      t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
      t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &t);
      g_termios_changed = 1;
    } else {
      tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
      g_termios_changed = 0;
    }
  }

  void enter_full_screen() {
    if (full_) return;
    flush_lines();
    full_ = true;
    if (!draws_) {
      raw_mode(true);
      return;
    }
    lines_.reset_colour();
    flush_lines();
    g_coloured = 0;
    raw_mode(true);
    std::string out = caps_.smcup;
    write_all(STDOUT_FILENO, out.data(), out.size());
    g_full_screen = 1;
    if (!kitty_asked_ && in_tty_) query_kitty();
    if (kitty_ok_) {
      static const char push[] = "\033[>15u";  // disambiguate, events, alternates, all keys
      write_all(STDOUT_FILENO, push, sizeof push - 1);
      kitty_pushed_ = true;
      set_leave_full(true);
    }
    renderer_.invalidate();
    check_size();
    render(true);
  }

  void leave_full_screen() {
    if (!full_) return;
    full_ = false;
    if (!draws_) {
      raw_mode(false);
      return;
    }
    write_all(STDOUT_FILENO, g_leave_full, g_leave_full_len);
    g_full_screen = 0;
    kitty_pushed_ = false;
    set_leave_full(false);
    raw_mode(false);
    s::keyboard_set_held(0);
  }

  // Asks whether the terminal speaks the kitty keyboard protocol: the query,
  // then a device-attributes request every terminal answers, so a terminal
  // that ignores the first is known at once.
  void query_kitty() {
    kitty_asked_ = true;
    static const char query[] = "\033[?u\033[c";
    write_all(STDOUT_FILENO, query, sizeof query - 1);
    auto t0 = Clock::now();
    std::string seen;
    for (;;) {
      int left = kQueryWaitMs - ms_since(t0);
      if (left <= 0) break;
      struct pollfd p{STDIN_FILENO, POLLIN, 0};
      int n = ::poll(&p, 1, left);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      char buf[256];
      ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
      if (r <= 0) break;
      decoder_.feed(buf, static_cast<size_t>(r));
      bool done = false;
      TermEvent e;
      while (decoder_.next(e)) {
        if (e.kind == TermEvent::kitty_supported) kitty_ok_ = true;
        else if (e.kind == TermEvent::device_attributes) done = true;
        else mapper_.handle(e);  // a key typed meanwhile
      }
      if (done) break;
    }
  }

  // Too small: a request to enlarge; the screen comes back when it fits.
  bool check_size() {
    struct winsize ws{};
    int cols = 80, rows = 25;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    }
    bool small = cols < 80 || rows < 25;
    if (small) {
      char msg[160];
      std::snprintf(msg, sizeof msg,
                    "\033[0m\033[H\033[2J\033[?25lVELDO needs 80x25: please enlarge this terminal (now %dx%d).",
                    cols, rows);
      write_all(STDOUT_FILENO, msg, std::strlen(msg));
      renderer_.invalidate();
    } else if (too_small_) {
      renderer_.invalidate();
    }
    too_small_ = small;
    return !small;
  }

  void render(bool now) {
    if (g_continued) {
      // A job-control shell may have put its own modes back while we were
      // stopped: raw again, and the whole screen drawn again.
      g_continued = 0;
      bool raw_again = full_ || g_raw_at_stop;
      g_raw_at_stop = 0;
      if (raw_again) raw_mode(true);
      if (full_ && draws_) {
        std::string out = caps_.smcup;
        if (kitty_pushed_ && !g_full_screen) out += "\033[>15u";  // a stop popped it with the screen
        write_all(STDOUT_FILENO, out.data(), out.size());
        g_full_screen = 1;
        renderer_.invalidate();
      }
    }
    if (!full_ || !draws_) return;
    if (g_winch) {
      g_winch = 0;
      check_size();
      now = true;
    }
    if (too_small_) return;
    if (!now && ms_since(last_render_) < kRenderEveryMs) return;
    last_render_ = Clock::now();
    std::string out;
    renderer_.render(out);
    if (!out.empty()) write_all(STDOUT_FILENO, out.data(), out.size());
  }

  // Decoded keys into the key buffer: from a terminal all that arrived (up
  // to a bufferful), from a pipe one key at a time, as the program asks,
  // so that the bytes after it are still there for a line read.
  void drain_decoder() {
    size_t limit = in_tty_ ? 64 : s::keyboard_pending() + 1;
    TermEvent e;
    while (s::keyboard_pending() < limit && decoder_.next(e)) mapper_.handle(e);
  }

  bool draws_ = false, in_tty_ = false, out_tty_ = false, err_tty_ = false;
  bool started_ = false, full_ = false, too_small_ = false;
  bool kitty_asked_ = false, kitty_ok_ = false, kitty_pushed_ = false;
  bool at_end_ = false;
  bool resume_full_ = false;
  struct sigaction saved_int_{}, saved_quit_{};
  std::string raw_;  // bytes read but not yet given to the decoder (line reads)
  TerminalCaps caps_;
  KeyDecoder decoder_;
  KeyMapper mapper_;
  Renderer renderer_;
  LineWriter lines_;
  Clock::time_point last_render_{};
};

s::Input Terminal::poll(s::Wait wait) {
  // Piped input is a script typed in advance: a look that does not wait
  // (a long operation's ESC check, a loop that empties the buffer) must not
  // eat the keys meant for the prompts after it. Keys from a pipe go only to
  // the readers that wait.
  if (!in_tty_ && wait == s::Wait::none) return s::Input::nothing;
  if (at_end_) {
    // What was read before the end is still given out.
    size_t had = s::keyboard_pending();
    decoder_.timeout();
    drain_decoder();
    return s::keyboard_pending() != had ? s::Input::progress : s::Input::end;
  }
  // On a terminal in line mode a key is read raw (no echo, no line editing)
  // and the terminal goes back to its cooked mode after.
  bool temp_raw = in_tty_ && !full_;
  if (temp_raw) raw_mode(true);
  render(wait != s::Wait::none);
  size_t before = s::keyboard_pending();
  uint8_t shift_before = static_cast<uint8_t>(s::keyboard_held() | s::keyboard_latch());
  auto progressed = [&] {
    return s::keyboard_pending() != before ||
           static_cast<uint8_t>(s::keyboard_held() | s::keyboard_latch()) != shift_before;
  };
  if (!raw_.empty()) {
    decoder_.feed(raw_.data(), raw_.size());
    raw_.clear();
  }
  s::Input result = s::Input::nothing;
  auto t0 = Clock::now();
  for (;;) {
    drain_decoder();
    if (progressed()) {
      result = s::Input::progress;
      break;
    }
    int timeout;
    if (wait == s::Wait::forever) timeout = full_ ? 250 : -1;
    else if (wait == s::Wait::brief) timeout = kSensePollMs - ms_since(t0);
    else timeout = 0;
    if (decoder_.pending()) timeout = timeout < 0 || timeout > kEscapeDelayMs ? kEscapeDelayMs : timeout;
    if (timeout < 0 && wait != s::Wait::forever) timeout = 0;
    if (too_small_ && full_) {
      // Keys wait in the terminal until the screen can be seen again.
      if (wait != s::Wait::forever) break;
      struct pollfd none{-1, 0, 0};
      ::poll(&none, 0, 200);
      render(true);
      continue;
    }
    struct pollfd p{STDIN_FILENO, POLLIN, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0) {
      if (errno != EINTR) break;
      render(true);
      continue;
    }
    if (n == 0) {
      if (decoder_.pending()) {
        decoder_.timeout();
        continue;
      }
      if (wait == s::Wait::forever) {
        render(true);
        continue;
      }
      break;
    }
    char buf[4096];
    ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      r = 0;
    }
    if (r == 0) {  // the end of input (a pipe ran dry, the terminal hung up)
      decoder_.timeout();
      drain_decoder();
      at_end_ = true;
      result = progressed() ? s::Input::progress : s::Input::end;
      break;
    }
    decoder_.feed(buf, static_cast<size_t>(r));
    if (wait == s::Wait::none) {
      drain_decoder();
      result = progressed() ? s::Input::progress : s::Input::nothing;
      if (!decoder_.pending()) break;
    }
  }
  if (temp_raw) raw_mode(false);
  return result;
}

// A cooked line from a terminal carries the raw sequences of the function and
// cursor keys pressed while it was typed (F1 arrives as ESC O P). They are
// keys, not text: left in, they would become part of a path and act as escape
// sequences when the path is shown. Other control characters go too.
static void drop_key_sequences(std::string& line) {
  std::string kept;
  kept.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    auto b = static_cast<uint8_t>(line[i]);
    if (b == 0x1B) {
      if (i + 1 < line.size() && (line[i + 1] == '[' || line[i + 1] == 'O')) {
        // CSI: parameters and intermediates up to the final byte; SS3: one byte.
        size_t j = i + 2;
        if (line[i + 1] == '[') {
          while (j < line.size() && (static_cast<uint8_t>(line[j]) < 0x40 || static_cast<uint8_t>(line[j]) > 0x7E)) ++j;
        }
        i = j < line.size() ? j : line.size() - 1;
      } else if (i + 1 < line.size()) {
        ++i;  // ESC and one byte (Alt+key)
      }
      continue;
    }
    if (b < 0x20 && b != '\t') continue;
    if (b == 0x7F) continue;
    kept.push_back(static_cast<char>(b));
  }
  line.swap(kept);
}

int Terminal::read_line(char* buf, int size) {
  if (full_ && in_tty_) return -2;  // read key by key, echoed on the screen
  std::string line = decoder_.take_pending() + raw_;
  raw_.clear();
  if (at_end_ && line.empty()) return -1;
  bool got_end = false;
  for (;;) {
    size_t nl = line.find('\n');
    if (nl != std::string::npos) {
      raw_ = line.substr(nl + 1);
      line.resize(nl);
      break;
    }
    if (at_end_) {
      got_end = true;
      break;
    }
    char tmp[1024];
    ssize_t r = ::read(STDIN_FILENO, tmp, sizeof tmp);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      got_end = true;
      break;
    }
    line.append(tmp, static_cast<size_t>(r));
  }
  if (got_end && line.empty()) {
    at_end_ = true;
    return -1;
  }
  if (got_end) at_end_ = true;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  drop_key_sequences(line);
  // Typed UTF-8 in Shift_JIS; a character it cannot hold is dropped with the bell.
  std::string sj;
  if (auto all = veldo::sjis::from_utf8(line)) {
    sj = *all;
  } else {
    for (size_t i = 0; i < line.size();) {
      size_t len = 1;
      auto b = static_cast<uint8_t>(line[i]);
      if (b >= 0xF0) len = 4;
      else if (b >= 0xE0) len = 3;
      else if (b >= 0xC0) len = 2;
      if (auto one = veldo::sjis::from_utf8(line.substr(i, len))) sj += *one;
      else ring();
      i += len;
    }
    flush_lines();
  }
  size_t n = sj.size() < static_cast<size_t>(size - 1) ? sj.size() : static_cast<size_t>(size - 1);
  std::memcpy(buf, sj.data(), n);
  buf[n] = 0;
  return static_cast<int>(n);
}

Terminal* g_terminal = nullptr;

void install_signal_handlers() {
  struct sigaction sa{};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
  struct sigaction w{};
  w.sa_handler = on_winch;
  sigemptyset(&w.sa_mask);
  w.sa_flags = 0;  // no SA_RESTART: a resize wakes a waiting poll()
  sigaction(SIGWINCH, &w, nullptr);
  w.sa_handler = on_cont;
  sigaction(SIGCONT, &w, nullptr);
  // A shell without job control starts us with SIGTSTP ignored: keep it so.
  struct sigaction old{};
  if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) install_stop_handler();
}

void stop_at_exit() { veldo::platform::terminal_stop(); }

}  // namespace

}  // namespace veldo::terminal

namespace veldo::platform {

void terminal_start() {
  using namespace veldo::terminal;
  if (g_terminal) return;
  static Terminal terminal;
  g_terminal = &terminal;
  terminal.start();
  veldo::screen::set_frontend(&terminal);
  install_signal_handlers();
  std::atexit(stop_at_exit);
}

void terminal_hand_over() {
  if (veldo::terminal::g_terminal) veldo::terminal::g_terminal->hand_over();
}

void terminal_take_back() {
  if (veldo::terminal::g_terminal) veldo::terminal::g_terminal->take_back();
}

void terminal_stop() {
  using namespace veldo::terminal;
  if (g_terminal) g_terminal->stop();
  else restore_terminal_now();
}

}  // namespace veldo::platform
