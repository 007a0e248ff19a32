// The front end's wait for keys: terminal bytes through the decoder into
// the key buffer, the lone-ESC delay, piped input kept for the readers that
// wait, and the screen rendered while waiting.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/screen/keyboard.h"
#include "platform/terminal/terminal_frontend.h"

namespace veldo::terminal {
namespace {

namespace s = veldo::screen;

constexpr int kEscapeDelayMs = 40;  // a lone ESC is an ESC after this much silence
constexpr int kSensePollMs = 15;    // BIOS sense: block this long, do not spin

}  // namespace

// Decoded keys into the key buffer: from a terminal all that arrived (up
// to a bufferful), from a pipe one key at a time, as the program asks,
// so that the bytes after it are still there for a line read.
void Terminal::drain_decoder() {
  size_t limit = in_tty_ ? 64 : s::keyboard_pending() + 1;
  TermEvent e;
  while (s::keyboard_pending() < limit && decoder_.next(e)) mapper_.handle(e);
}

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
  if (temp_raw) raw_keys(true);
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
  if (temp_raw) raw_keys(false);
  if (full_screen_due_ && wait == s::Wait::forever && result == s::Input::progress) {
    hold_normal_screen_ = false;
    full_screen(true);
  }
  return result;
}

}  // namespace veldo::terminal
