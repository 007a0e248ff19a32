// Cooked lines from a terminal or bytes up to a line feed from a pipe, in
// Shift_JIS, with the key sequences typed into them taken out.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/common/sjis.h"
#include "platform/terminal/terminal_frontend.h"
#include "platform/terminal/terminal_signals.h"

namespace veldo::terminal {
namespace {

// A cooked line from a terminal carries the raw sequences of the function and
// cursor keys pressed while it was typed (F1 arrives as ESC O P). They are
// keys, not text: left in, they would become part of a path and act as escape
// sequences when the path is shown. Other control characters go too.
// Returns how many keys and control characters were taken out.
int drop_key_sequences(std::string& line) {
  int dropped = 0;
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
      ++dropped;
      continue;
    }
    if ((b < 0x20 && b != '\t') || b == 0x7F) {
      ++dropped;
      continue;
    }
    kept.push_back(static_cast<char>(b));
  }
  line.swap(kept);
  return dropped;
}

}  // namespace

// One line of standard input (a cooked terminal line, or bytes up to a
// line feed from a pipe) into line, without its line end; got_end when the
// input ended with it. -1 at the end of input with nothing read.
int Terminal::read_cooked_line(std::string& line, bool& got_end) {
  line = decoder_.take_pending() + raw_;
  raw_.clear();
  got_end = false;
  if (at_end_ && line.empty()) return -1;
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
  return 0;
}

int Terminal::read_line(char* buf, int size) {
  if (full_ && in_tty_) return -2;  // read key by key, echoed on the screen
  show_question();
  std::string line;
  std::string sj;
  bool got_end = false;
  for (;;) {
    if (read_cooked_line(line, got_end) < 0) return -1;
    // A line of keys alone (cursor keys at a prompt, then RETURN) is no
    // empty line: it would end the program. The bell rings and the next
    // line is read.
    if (drop_key_sequences(line) != 0) {
      ring();
      flush_lines();
      if (line.empty()) {
        if (got_end) return -1;
        continue;
      }
    }
    // Typed UTF-8 in Shift_JIS. A line with a character Shift_JIS cannot
    // hold is refused whole, with the bell: taken without it, the line
    // would not be the one the user typed and saw.
    if (auto all = veldo::sjis::from_utf8(line)) {
      sj = *all;
      break;
    }
    ring();
    flush_lines();
    const char msg[] = "veldo: that line holds a character Shift_JIS cannot hold; type it again\n";
    write_all(STDERR_FILENO, msg, sizeof msg - 1);
    if (got_end) return -1;
  }
  size_t n = sj.size() < static_cast<size_t>(size - 1) ? sj.size() : static_cast<size_t>(size - 1);
  std::memcpy(buf, sj.data(), n);
  buf[n] = 0;
  return static_cast<int>(n);
}

}  // namespace veldo::terminal
