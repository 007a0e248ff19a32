// The console's output outside the full-screen state: ordinary terminal
// lines. Shift_JIS shows as UTF-8, the program's colours as ANSI colours,
// the bell as the bell, all in write order. On a pipe or file: plain UTF-8
// text, no escape sequences, no bell.
//
// Only what makes sense in a scrolling shell is passed on: text, CR, LF,
// BS, erase to the line end and colours. Cursor placing, clearing the
// screen and the other screen-only sequences act on the emulated screen
// alone, so VELDO never wipes the user's shell history.
#pragma once

#include <cstdint>
#include <string>

namespace veldo::terminal {

class LineWriter {
 public:
  // ansi: the output is a terminal (colours, erase, bell).
  void set_ansi(bool ansi) { ansi_ = ansi; }
  void text(const uint8_t* sjis, int len, uint8_t attr, bool graphic);
  void control(uint8_t c);
  void erase_to_line_end();
  void bell();
  // Plain colours again (before handing the terminal over).
  void reset_colour();
  // What waits to be written; taken by the caller.
  std::string take() {
    std::string r;
    r.swap(pending_);
    return r;
  }
  bool empty() const { return pending_.empty(); }
  // A colour of the program's is set on the terminal.
  bool coloured() const { return attr_ != -1; }
  // Ends a line the program left open, so the shell's prompt starts afresh.
  void finish_line() {
    if (!at_line_start_) pending_ += '\n';
    at_line_start_ = true;
    line_.clear();
  }
  // The text written since the last line end (UTF-8, no colours): what a
  // prompt shows before the cursor.
  const std::string& last_line() const { return line_; }

 private:
  void colour(uint8_t attr);
  bool ansi_ = false;
  int attr_ = -1;  // -1: the terminal's own colours
  bool at_line_start_ = true;
  std::string pending_;
  std::string line_;
};

}  // namespace veldo::terminal
