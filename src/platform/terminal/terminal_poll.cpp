// The front end's wait for keys: terminal bytes through the decoder into
// the key buffer, the lone-ESC delay, piped input kept for the readers that
// wait, and the screen rendered while waiting. An idle view sleeps in the
// kernel until a key, a signal or a resize arrives.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/screen/keyboard.h"
#include "platform/terminal/kitty_query.h"
#include "platform/terminal/terminal_frontend.h"
#include "platform/terminal/terminal_signals.h"

namespace veldo::terminal {
namespace {

namespace s = veldo::screen;

// Waits up to timeout_ms (-1: no limit) for input on standard input, or,
// with watch_input false, for a signal alone. SIGWINCH and SIGCONT are
// blocked outside the wait itself, so one that comes just before it ends it
// instead of being noticed only at the next key. Returns poll's result; -1
// with EINTR for a signal (also one already noted: a continue, and with
// drawn a resize, which only the drawn view looks at).
int wait_for_input(bool watch_input, int timeout_ms, bool drawn) {
  if (timeout_ms == 0 && watch_input) {
    // A look that does not wait (a long operation's ESC check between its
    // steps) cannot sleep through a signal: one poll, no mask changes.
    if (g_continued || (drawn && g_winch)) {
      errno = EINTR;
      return -1;
    }
    struct pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0);
  }
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGWINCH);
  sigaddset(&block, SIGCONT);
  sigprocmask(SIG_BLOCK, &block, &old);
  int n;
  if (g_continued || (drawn && g_winch)) {
    n = -1;
    errno = EINTR;
  } else {
    struct pollfd p{STDIN_FILENO, POLLIN, 0};
    struct timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    n = ::ppoll(&p, watch_input ? 1 : 0, timeout_ms < 0 ? nullptr : &ts, &old);
  }
  int saved = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

}  // namespace

// The terminal's suspend character (Ctrl+Z unless stty says otherwise), as
// raw keys bring it: its byte, or under the kitty protocol its letter with
// Ctrl. Only where a stop can be handled (SIGTSTP not ignored by a shell
// without job control).
bool Terminal::is_suspend_key(const TermEvent& e) const {
  if (!in_tty_ || !g_saved_ok || !suspend_handled() || e.kind != TermEvent::key || e.k != TermKey::character) {
    return false;
  }
  cc_t susp = g_saved_termios.c_cc[VSUSP];
  if (susp == _POSIX_VDISABLE) return false;
  if (e.codepoint == susp && !(e.mods & MOD_CTRL)) return true;
  return susp < 0x20 && (e.mods & MOD_CTRL) && (e.codepoint | 0x20) == static_cast<char32_t>(susp | 0x60);
}

// Stops the job as the terminal's own suspend would (the whole process
// group); the stop handler gives the terminal back first, and continuing
// draws the whole screen again (render()) where the program was waiting.
void Terminal::suspend() {
  flush_lines();
  kill(0, SIGTSTP);
}

// Decoded keys into the key buffer: from a terminal all that arrived (up
// to a bufferful), from a pipe one key at a time, as the program asks,
// so that the bytes after it are still there for a line read. The
// terminal's answers to the kitty query are taken here, never keys; INS and
// HELP (Insert, End) repaint every cell, as the keys exist to mend a
// garbled screen.
void Terminal::drain_decoder() {
  size_t limit = in_tty_ ? 64 : s::keyboard_pending() + 1;
  TermEvent e;
  while (s::keyboard_pending() < limit && decoder_.next(e)) {
    QueryAnswer answer = query_answer(e);
    if (answer == QueryAnswer::kitty) kitty_answered();
    // Column 3 after the probe's □: ambiguous characters are drawn wide.
    // The screen is drawn again at once in the width told.
    if (answer == QueryAnswer::position) {
      renderer_.set_ambiguous_width(e.codepoint >= 3 ? 2 : 1);
      render(true);
    }
    if (answer != QueryAnswer::none) continue;
    if (is_suspend_key(e)) {
      suspend();
      continue;
    }
    mapper_.handle(e);
    if (full_ && e.kind == TermEvent::key && (e.k == TermKey::insert || e.k == TermKey::end)) renderer_.invalidate();
    if (mapper_.take_refused() && in_tty_) {
      // A character Shift_JIS cannot hold was refused with the bell: what
      // came with it (the rest of a paste, its RETURN among it) is dropped,
      // so that no line is taken that the user has not seen.
      decoder_.take_pending();
      raw_.clear();
      tcflush(STDIN_FILENO, TCIFLUSH);
      break;
    }
  }
}

// Whether a poll has brought anything: keys into the buffer, or a change
// of the shift keys held or latched.
struct Terminal::KeyProgress {
  size_t before = s::keyboard_pending();
  uint8_t shift_before = static_cast<uint8_t>(s::keyboard_held() | s::keyboard_latch());
  bool operator()() const {
    return s::keyboard_pending() != before ||
           static_cast<uint8_t>(s::keyboard_held() | s::keyboard_latch()) != shift_before;
  }
};

// Once input has ended: what was read before the end is still given out.
s::Input Terminal::poll_after_end() {
  size_t had = s::keyboard_pending();
  decoder_.timeout();
  drain_decoder();
  return s::keyboard_pending() != had ? s::Input::progress : s::Input::end;
}

// A look that does not wait, soon after the last one and with nothing
// held back: nothing new is expected yet (the screen is still drawn on
// its own timer). True when the look is answered so, from the clock alone.
bool Terminal::look_too_soon(s::Wait wait) {
  if (wait != s::Wait::none || !in_tty_ || !full_ || !raw_.empty() || decoder_.pending()) return false;
  auto now = Clock::now();
  if (now - last_look_ < std::chrono::milliseconds(timing_.look_every_ms)) {
    render(false);
    return true;
  }
  last_look_ = now;
  return false;
}

// How long the next wait for input may sleep (-1: no limit), for a poll
// that began at start: never past the escape delay while the decoder holds
// the start of a key.
int Terminal::wait_timeout(s::Wait wait, Clock::time_point start) const {
  int timeout;
  if (wait == s::Wait::forever) {
    timeout = -1;
  } else if (wait == s::Wait::brief) {
    // The command loop's wait for a key, which only input can end,
    // sleeps once its senses have found nothing for a while.
    if (full_ && idle_senses_ >= timing_.senses_before_sleep) {
      timeout = -1;
    } else {
      timeout = timing_.sense_poll_ms - ms_since(start);
      if (timeout < 0) timeout = 0;
    }
  } else {
    timeout = 0;
  }
  const int escape_delay = timing_.escape_delay_ms;
  if (decoder_.pending()) timeout = timeout < 0 || timeout > escape_delay ? escape_delay : timeout;
  return timeout;
}

// One read from standard input once it has something, fed to the decoder.
// True when the poll goes on waiting; false when it is over, with result
// set (the end of input, or a look that does not wait and has all of it).
bool Terminal::take_read(s::Wait wait, const KeyProgress& progressed, s::Input& result) {
  char buf[4096];
  ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
  if (r < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    r = 0;
  }
  if (r == 0) {  // the end of input (a pipe ran dry, the terminal hung up)
    decoder_.timeout();
    drain_decoder();
    at_end_ = true;
    result = progressed() ? s::Input::progress : s::Input::end;
    return false;
  }
  decoder_.feed(buf, static_cast<size_t>(r));
  if (wait == s::Wait::none) {
    drain_decoder();
    result = progressed() ? s::Input::progress : s::Input::nothing;
    if (!decoder_.pending()) return false;
  }
  return true;
}

// The wait itself: decoded keys into the buffer until one comes, the wait
// runs out, or a signal sends the caller back to look again.
s::Input Terminal::read_keys(s::Wait wait, const KeyProgress& progressed) {
  s::Input result = s::Input::nothing;
  auto t0 = Clock::now();
  for (;;) {
    if (too_small_ && full_ && draws_) {
      // No key acts on a screen that cannot be seen: keys wait in the
      // terminal (and in the decoder) until it is large enough.
      // A sense sleeps too (only a resize can change anything), then
      // reports nothing.
      if (wait == s::Wait::none) break;
      wait_for_input(false, -1, true);
      render(true);
      if (wait == s::Wait::brief) break;
      continue;
    }
    drain_decoder();
    if (progressed()) {
      result = s::Input::progress;
      break;
    }
    int n = wait_for_input(true, wait_timeout(wait, t0), full_ && draws_);
    if (n < 0) {
      if (errno != EINTR) break;
      render(true);
      if (wait == s::Wait::brief) break;  // a resize or continue: the caller looks again
      continue;
    }
    if (n == 0) {
      if (decoder_.pending()) {
        decoder_.timeout();
        continue;
      }
      break;
    }
    if (!take_read(wait, progressed, result)) break;
  }
  return result;
}

// After the wait: the count of empty senses, the terminal's mode, and the
// full screen entered with the first key read once it is due.
void Terminal::end_poll(s::Wait wait, bool temp_raw, s::Input result) {
  if (wait == s::Wait::brief) idle_senses_ = result == s::Input::nothing ? idle_senses_ + 1 : 0;
  if (temp_raw) raw_keys(false);
  if (full_screen_due_ && wait == s::Wait::forever && result == s::Input::progress) {
    hold_normal_screen_ = false;
    full_screen(true);
  }
}

s::Input Terminal::poll(s::Wait wait) {
  // Piped input is a script typed in advance: a look that does not wait
  // (a long operation's ESC check, a loop that empties the buffer) must not
  // eat the keys meant for the prompts after it. Keys from a pipe go only to
  // the readers that wait.
  if (!in_tty_ && wait == s::Wait::none) return s::Input::nothing;
  if (at_end_) return poll_after_end();
  if (look_too_soon(wait)) return s::Input::nothing;
  // On a terminal in line mode a key is read raw (no echo, no line editing)
  // and the terminal goes back to its cooked mode after.
  bool temp_raw = in_tty_ && !full_;
  if (!full_ && wait != s::Wait::none) show_question();
  if (temp_raw) raw_keys(true);
  if (render(wait != s::Wait::none)) idle_senses_ = 0;
  const KeyProgress progressed;
  if (!raw_.empty()) {
    decoder_.feed(raw_.data(), raw_.size());
    raw_.clear();
  }
  s::Input result = read_keys(wait, progressed);
  end_poll(wait, temp_raw, result);
  return result;
}

}  // namespace veldo::terminal
