// Test doubles for the console and keyboard: a scripted keyboard that feeds
// PC-98 keys (with held modifiers and typed-ahead keys) to the program, a
// capture of every byte the program writes, and a reader of the emulated
// screen. Only tests and benchmarks include this.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace veldo::testing {

// A fresh console: text memory blank (white on black), cursor home, the
// system function-key line shown, key buffer empty, key definitions at the
// system defaults, output captured, the scripted keyboard in place of any
// terminal.
void reset_console();

// --- the scripted keyboard -------------------------------------------------
// Events are taken in order whenever the program looks at the keyboard and
// the key buffer is empty (BIOS sense/read/take, MS-DOS console input, line
// input; which look takes which event is told below ScriptEnded). A key event puts one key into the buffer; a shift event changes the
// shift state and puts nothing in the buffer, so a polling reader sees the
// modifier held with no key waiting.
void key(uint8_t scan, uint8_t ch);                // one PC-98 key
void keys(const std::string& sjis_text);           // characters, scan 0
// Several keys in the buffer at once, as if typed while a command ran (taken
// like a key event, by a waiting look).
void typed_ahead(const std::vector<std::pair<uint8_t, uint8_t>>& scan_char_keys);
void shift(uint8_t state);                         // shift state from now on
void end_of_input();                               // line input and console input see EOF
void at_this_point(std::function<void()> fn);      // runs fn when reached
// The same, but a look that does not wait and reaches it leaves it for the
// next look: called from a callback, it runs fn once per look (a test that
// presses ESC only after a long operation has polled a while).
void at_a_later_look(std::function<void()> fn);
// What happens when the program waits and the script is empty: by default the
// test fails with the screen printed and the program is stopped.
bool script_empty();
// How the program is stopped: a waiting look at the keyboard (BIOS 00h/01h,
// MS-DOS 07h, line input) with no event left, or more than 100 reads past
// end_of_input(), throws ScriptEnded out of the program's code. GoogleTest
// reports it as a failure of the test with what() (the reason and the screen
// as UTF-8) and goes on with the next test. A test that expects it catches it.
//
// Which looks take events: the waiting ones (BIOS 00h and 01h, MS-DOS 07h,
// line input) take the next event, one per look (BIOS 01h after a shift
// event reports no key: the modifier is held and nothing waits). The
// non-waiting ones (BIOS 05h, MS-DOS 06h) take only shift and at_this_point
// events at the head of the script, never a key: a key in the script is
// pressed later than a look that does not wait, so draining loops do not
// eat the script. A callback of at_this_point acts at once: key(),
// typed_ahead() and shift() called inside it put the keys into the buffer or
// set the shift state right there (this is how a test presses ESC while a
// long operation polls with MS-DOS 06h).
struct ScriptEnded : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// PC-98 scan codes of the keys the program knows.
enum : uint8_t {
  SCAN_ESC = 0x00, SCAN_BS = 0x0E, SCAN_TAB = 0x0F, SCAN_CR = 0x1C, SCAN_SPACE = 0x34,
  SCAN_ROLL_UP = 0x36, SCAN_ROLL_DOWN = 0x37, SCAN_INS = 0x38, SCAN_DEL = 0x39,
  SCAN_UP = 0x3A, SCAN_LEFT = 0x3B, SCAN_RIGHT = 0x3C, SCAN_DOWN = 0x3D,
  SCAN_HOME_CLR = 0x3E, SCAN_HELP = 0x3F, SCAN_F1 = 0x62,  // f1-f10: 62h-6Bh
  SCAN_SHIFT_F1 = 0x82, SCAN_CTRL_F1 = 0x92, SCAN_SHIFT_HOME_CLR = 0xAE,
};
// Convenience: the key as the PC-98 keyboard sends it (character code 0 for
// keys mapped by scan code; 1Bh for ESC, 0Dh for RETURN, 20h for SPACE, 08h
// for BS).
void press_f(int n);        // f1-f10
void press_shift_f(int n);  // SHIFT+f1-f10 (the BIOS scan code, no shift state)
void press_ctrl_f(int n);
void press(uint8_t scan);   // any key above by its scan code

// --- output capture ----------------------------------------------------------
// Every byte written to handles 1 and 2, in order, since reset or the last
// take. take_output() returns them and starts afresh.
std::string output();
std::string take_output();
// Only the bytes of one stream.
std::string output_of(int stream);

// --- the screen --------------------------------------------------------------
// The Shift_JIS character shown at a cell: one byte for a one-byte character,
// two for a two-byte character (its left cell; the right cell gives ""), as
// the program wrote it.
std::string cell_text(int x, int y);
// The text of cells x .. x + width - 1 of row y, as Shift_JIS bytes.
std::string row_text(int y, int x = 0, int width = 80);
// The same for the width of a text (a string's size).
inline std::string row_text(int y, int x, size_t width) { return row_text(y, x, static_cast<int>(width)); }
// The colour of a cell as the program's colour code would set it: the
// attribute (0, 4 underline, 5 blink) * 10 + PC-98 colour, negative when
// reversed (black reversed, "\033[0;40m", reads 0 like plain black: tell
// them apart with cell_attribute).
int cell_colour(int x, int y);
// The raw attribute byte of the PC-98 attribute plane at a cell.
uint8_t cell_attribute(int x, int y);
// The whole screen as UTF-8 lines, for failure messages.
std::string screen_dump();
// Cursor position (column, row from 0) and whether it is shown.
int cursor_x();
int cursor_y();
bool cursor_shown();
bool function_key_line_shown();

}  // namespace veldo::testing
