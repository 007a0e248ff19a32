// What stands behind the emulated console: the terminal front end, or a
// test's scripted keyboard. The console calls it for what a terminal in line
// mode must show and when the full-screen state begins or ends; the keyboard
// asks it for input whenever its buffer is empty.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldo::screen {

// How long a look at the keyboard may wait for input.
enum class Wait {
  none,     // take what has already arrived (BIOS 05h, MS-DOS 06h)
  brief,    // a polling reader (BIOS 01h): may block for a few milliseconds
  forever,  // a waiting reader (BIOS 00h, MS-DOS 07h, line input)
};

// Result of a look.
enum class Input { nothing, progress, end };

class Frontend {
 public:
  virtual ~Frontend() = default;

  // --- output, as the console interprets it --------------------------------
  // One character the console placed: Shift_JIS bytes (1 or 2), with the
  // attribute it got; graphic is set for a byte written in graphic mode.
  virtual void text(const uint8_t* sjis, int len, uint8_t attr, bool graphic) {}
  // CR, LF, BS, TAB as the console acted on them.
  virtual void control(uint8_t c) {}
  virtual void erase_to_line_end() {}
  virtual void bell() {}
  // The system function-key line was turned off (full-screen state) or on.
  virtual void full_screen(bool on) {}
  // One write to the console is complete.
  virtual void flush() {}

  // --- input -----------------------------------------------------------------
  // Feeds the key buffer (keyboard.h). Called only while it is empty.
  virtual Input poll(Wait wait) = 0;
  // Reads one line of standard input the host's way (a cooked terminal line,
  // or bytes up to a line feed from a pipe): returns its length, -1 at the
  // end of input, or -2 to let the console read it key by key instead.
  virtual int read_line(char* buf, int size) { return -2; }
  // Drops input that the host holds for us (not yet in the key buffer).
  virtual void flush_input() {}
  // The program went on asking for keys long after the end of input (a loop
  // that the end cannot break): stop it.
  virtual void input_exhausted() {}
};

// The front end in use; nullptr means none (no output shown, the end of
// input at once).
void set_frontend(Frontend* f);
Frontend* frontend();

}  // namespace veldo::screen
