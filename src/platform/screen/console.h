// The PC-98 console: the escape-sequence interpreter that writes Shift_JIS
// text into the emulated text memory and keeps the cursor, the attribute,
// graphic mode, the cursor's visibility and the system function-key line.
//
// Console rules chosen where the machine leaves a choice:
// - A line feed starts a new line at column 0 (the C library turns "\n"
//   into CR LF on MS-DOS); CR goes to column 0; BS moves one column left
//   (not past column 0) without erasing; TAB writes blanks up to the next
//   multiple of 8; BEL rings and moves nothing.
// - Writing into the last column leaves the cursor there with a wrap
//   pending; the next character goes to the start of the next line. So a
//   full last row does not scroll until more text follows.
// - The scroll region is rows 0-23 while the system function-key line is
//   shown (row 24 is the system's) and rows 0-24 while it is off. A new row
//   scrolled in is blank, white.
// - Erasing (K, J) fills with blanks in the current attribute. "\033[2J"
//   also puts the cursor home.
// - A two-byte character that does not fit in the last column goes to the
//   start of the next line. A lead byte followed by a byte that cannot trail
//   it shows as a one-byte character; the second byte is taken on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace veldo::screen {

// Back to the system state: blank screen, cursor home and shown, white,
// function-key line shown, no graphic mode, no half-read sequence.
void console_reset();
// Sets the console up once if nothing has yet (the first write or look at
// text memory does it).
void console_ready();

// Interprets bytes written to a console stream. Output capture (tests)
// sees them when capture is set.
enum : unsigned { WRITE_CAPTURED = 1, WRITE_SHOWN = 2, WRITE_ALL = 3 };
// WRITE_CAPTURED: the output tap sees the bytes; WRITE_SHOWN: the front end
// is told. Without both, only the text memory changes (the echo of a line
// the host terminal has already shown).
void console_write(int stream, const uint8_t* data, size_t len, unsigned how = WRITE_ALL);
// Everything the program writes, in order, goes to this tap (tests).
void set_output_tap(std::function<void(int stream, const uint8_t*, size_t)> tap);
// Where the console's answers go (the cursor position report of ESC [6n):
// the keyboard takes them as typed text.
void set_console_reply(void (*reply)(const char* bytes));

int console_cursor_x();
int console_cursor_y();
bool console_cursor_shown();
bool console_function_key_line_shown();
bool console_graphic_mode();
uint8_t console_attribute();
// The last row the console scrolls (23 or 24).
int console_bottom_row();

// Draws the system function-key line from the current f1-f10 definitions,
// when it is shown.
void console_draw_function_key_line();

}  // namespace veldo::screen
