// Cooked lines from a terminal or bytes up to a line feed from a pipe, in
// Shift_JIS, with the key sequences typed into them taken out.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/sjis.h"
#include "platform/terminal/kitty_query.h"
#include "platform/terminal/raw_mode.h"
#include "platform/terminal/terminal_frontend.h"
#include "platform/terminal/terminal_signals.h"
#include "platform/terminal/terminal_signals.h"

namespace veldo::terminal {
namespace {


// The columns a terminal gives a typed character: two for the wide East
// Asian forms (kanji, kana, full-width signs, emoji), one otherwise
// (half-width katakana included).
int columns_of(char32_t cp) {
  if (cp >= 0xFF61 && cp <= 0xFFDC) return 1;
  bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
              (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
              (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x20000 && cp <= 0x3FFFD);
  return wide ? 2 : 1;
}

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

// A line typed at a terminal, edited here rather than by the terminal's
// cooked mode, which would echo the sequence of every key that means
// nothing in a line (End as ^[[4~). Text is echoed as it is typed; BS (and
// the erase character) takes back a character, the kill character the
// line; RETURN ends it, the end-of-file character on an empty line is the
// end of input. Every other key rings the bell at once and leaves no trace
// (counted in refused_keys). The signal keys act as in the user's own
// modes; after a stop and continue the question and the text typed so far
// are shown again. The line comes back in UTF-8, as typed; -1 at the end of
// input with nothing typed.
int Terminal::read_tty_line(std::string& line, bool& got_end, int& refused_keys) {
  line.clear();
  got_end = false;
  refused_keys = 0;
  std::vector<std::pair<size_t, int>> typed;  // per character: its bytes, the columns its echo took
  const int echo = g_screen_fd;
  auto erase = [&](size_t count) {
    for (; count > 0 && !typed.empty(); --count) {
      auto [bytes, cols] = typed.back();
      typed.pop_back();
      line.erase(line.size() - bytes);
      for (int i = 0; i < cols; ++i) write_all(echo, "\b \b", 3);
    }
  };
  auto is_char = [](char32_t cp, cc_t c) { return c != _POSIX_VDISABLE && cp == c; };
  const cc_t erase_char = g_saved_termios.c_cc[VERASE], kill_char = g_saved_termios.c_cc[VKILL];
  const cc_t eof_char = g_saved_termios.c_cc[VEOF];
  if (!raw_.empty()) {
    decoder_.feed(raw_.data(), raw_.size());
    raw_.clear();
  }
  line_keys_mode();
  int result = 0;
  for (bool done = false; !done;) {
    TermEvent e;
    while (!done && decoder_.next(e)) {
      if (query_answer(e) != QueryAnswer::none) continue;
      if (e.kind != TermEvent::key) {
        if (e.kind == TermEvent::invalid) ring();
        continue;
      }
      char32_t cp = e.k == TermKey::character ? e.codepoint : 0;
      if (e.k == TermKey::enter || cp == '\n') {
        write_all(echo, "\r\n", 2);
        done = true;
      } else if (e.k == TermKey::backspace || (cp != 0 && is_char(cp, erase_char))) {
        erase(1);
      } else if (cp != 0 && is_char(cp, kill_char)) {
        erase(typed.size());
      } else if (cp != 0 && is_char(cp, eof_char) && line.empty()) {
        result = -1;
        got_end = true;
        done = true;
      } else if (e.k == TermKey::tab) {
        line += '\t';
        typed.push_back({1, 1});
        write_all(echo, " ", 1);
      } else if (e.k == TermKey::character && cp >= 0x20 && cp != 0x7F && !(e.mods & (MOD_CTRL | MOD_ALT))) {
        std::string u = veldo::sjis::utf8_of(cp);
        line += u;
        typed.push_back({u.size(), columns_of(cp)});
        write_all(echo, u.data(), u.size());
      } else {
        ring();  // a key that means nothing in a line
        ++refused_keys;
      }
    }
    if (done) break;
    struct pollfd p{STDIN_FILENO, POLLIN, 0};
    // A lone ESC is the ESC key after the escape delay's silence.
    int n = ::poll(&p, 1, decoder_.pending() ? timing_.escape_delay_ms : -1);
    if (n < 0) {
      if (errno != EINTR) break;
      if (g_continued) {
        // Stopped and continued: the stop gave the terminal its own modes.
        g_continued = 0;
        g_raw_at_stop = 0;
        line_keys_mode();
        std::string again = "\r\n" + last_question_ + line;
        write_all(echo, again.data(), again.size());
      }
      continue;
    }
    if (n == 0) {
      decoder_.timeout();
      continue;
    }
    char buf[1024];
    ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) {
      at_end_ = got_end = true;
      if (line.empty()) result = -1;
      break;
    }
    decoder_.feed(buf, static_cast<size_t>(r));
  }
  raw_keys(false);
  return result;
}

int Terminal::read_line(char* buf, int size) {
  if (full_ && in_tty_) return -2;  // read key by key, echoed on the screen
  show_question();
  std::string line;
  std::string sj;
  bool got_end = false;
  // A terminal's keys are read one by one and the line edited here; a
  // pipe's bytes are taken up to a line feed.
  const bool edited = in_tty_ && draws_;
  for (;;) {
    int dropped = 0;
    if (edited) {
      if (at_end_ || read_tty_line(line, got_end, dropped) < 0) return -1;
    } else {
      if (read_cooked_line(line, got_end) < 0) return -1;
      dropped = drop_key_sequences(line);
    }
    // A line of keys alone (cursor keys at a prompt, then RETURN) is no
    // empty line: it would end the program. The bell rings and the next
    // line is read.
    if (dropped != 0) {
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
