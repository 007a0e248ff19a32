// The kitty keyboard protocol query and its answer.
#include "platform/terminal/kitty_query.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/terminal/terminal_signals.h"

namespace veldo::terminal {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQueryWaitMs = 200;  // for the terminal's answer to the kitty query

}  // namespace

bool query_kitty(KeyDecoder& decoder, KeyMapper& mapper) {
  static const char query[] = "\033[?u\033[c";
  write_all(STDOUT_FILENO, query, sizeof query - 1);
  bool kitty_ok = false;
  auto t0 = Clock::now();
  for (;;) {
    int left = kQueryWaitMs -
               static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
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
    decoder.feed(buf, static_cast<size_t>(r));
    bool done = false;
    TermEvent e;
    while (decoder.next(e)) {
      if (e.kind == TermEvent::kitty_supported) kitty_ok = true;
      else if (e.kind == TermEvent::device_attributes) done = true;
      else mapper.handle(e);  // a key typed meanwhile
    }
    if (done) break;
  }
  return kitty_ok;
}

}  // namespace veldo::terminal
