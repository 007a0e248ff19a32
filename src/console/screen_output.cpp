// Placing, colouring and erasing through the console's escape sequences, the
// frame, the bell, and the console's full-screen state with its editing-key
// definitions, break key and critical-error handler.
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"

int colour_code;

// SGR colour of each PC-98 colour number: black, blue, red, magenta, green,
// cyan, yellow, white.
const int colour_map[8] = {30, 34, 31, 35, 32, 36, 33, 37};

// With these installed, MS-DOS console input reads each editing key as the
// code the keyboard-BIOS reader gives it (HELP as "?").
const uint8_t edit_key_definitions[10][6] = {
    {0xFB, 0, 0, 0, 0, 0},  // ROLL UP
    {0xFC, 0, 0, 0, 0, 0},  // ROLL DOWN
    {0x12, 0, 0, 0, 0, 0},  // INS
    {0x7F, 0, 0, 0, 0, 0},  // DEL
    {0x1E, 0, 0, 0, 0, 0},  // UP
    {0x1D, 0, 0, 0, 0, 0},  // LEFT
    {0x1C, 0, 0, 0, 0, 0},  // RIGHT
    {0x1F, 0, 0, 0, 0, 0},  // DOWN
    {0x0C, 0, 0, 0, 0, 0},  // HOME/CLR
    {'?', 0, 0, 0, 0, 0},   // HELP
};
uint8_t saved_edit_keys[10][6];

// f10 while the command processor runs: its own label on the system's
// function-key line, and it types "exit" and RETURN.
const uint8_t shell_key_definition[16] = "\xFE" "復帰 " "exit\r";
uint8_t saved_shell_key[16];

namespace {

// Frame bytes in graphic mode: corners, horizontal and vertical lines.
const char FRAME_TOP_LEFT = '\x9C';
const char FRAME_TOP_RIGHT = '\x9D';
const char FRAME_BOTTOM_LEFT = '\x9E';
const char FRAME_BOTTOM_RIGHT = '\x9F';
const char FRAME_HORIZONTAL = '\x95';
const char FRAME_VERTICAL = '\x96';

void frame_line(char left, char right, int width) {
  con_putc(CON_OUT, left);
  for (int i = 0; i < width - 2; ++i) con_putc(CON_OUT, FRAME_HORIZONTAL);
  con_putc(CON_OUT, right);
}

}  // namespace

void locate(int x, int y) { con_printf(CON_ERR, "\033[%d;%dH", y + 1, x + 1); }

void set_colour(int code) {
  colour_code = code;
  bool reverse = code < 0;
  int m = reverse ? -code : code;
  int a = 0;
  if (m > 9) {
    a = m / 10;
    m = m % 10;
  }
  if (m > 7) m = 7;
  con_printf(CON_ERR, "\033[%d;%dm", a, colour_map[m] + (reverse ? 10 : 0));
}

void clear_field(int x, int y, int width) {
  set_colour(COLOUR_WHITE);
  locate(x, y);
  if (width == 0) {
    con_puts(CON_ERR, "\033[K");
  } else {
    con_printf(CON_OUT, "%*s", width, "");
  }
}

void clear_message_area() {
  clear_field(RESULT_COLUMN, RESULT_ROW, 7);
  clear_field(0, MESSAGE_ROW, 0);
}

void draw_box(int x, int y, int width, int height) {
  con_puts(CON_ERR, "\033)3");
  locate(x, y);
  frame_line(FRAME_TOP_LEFT, FRAME_TOP_RIGHT, width);
  for (int i = 1; i <= height - 2; ++i) {
    locate(x, y + i);
    con_putc(CON_OUT, FRAME_VERTICAL);
    con_printf(CON_ERR, "\033[%dC", width - 2);
    con_putc(CON_OUT, FRAME_VERTICAL);
  }
  locate(x, y + height - 1);
  frame_line(FRAME_BOTTOM_LEFT, FRAME_BOTTOM_RIGHT, width);
  con_puts(CON_ERR, "\033)0");
}

void bell() { con_putc(CON_OUT, 7); }

void reset_console_state() {
  colour_code = COLOUR_WHITE;
  std::memset(saved_edit_keys, 0, sizeof saved_edit_keys);
  std::memset(saved_shell_key, 0, sizeof saved_shell_key);
}

void clear_screen() { con_puts(CON_ERR, "\033[2J"); }

void set_terminal(int restore) {
  if (restore == 0) {
    dos_set_break_ignored(1);
    dos_set_critical_handler(critical_error_handler);
    con_puts(CON_ERR, "\033[>5h");
    con_puts(CON_ERR, "\033[>1h");
    for (int i = 0; i < 10; ++i) {
      keydef_read(KEYDEF_ROLL_UP + i, saved_edit_keys[i]);
      keydef_write(KEYDEF_ROLL_UP + i, edit_key_definitions[i]);
    }
  } else {
    for (int i = 0; i < 10; ++i) keydef_write(KEYDEF_ROLL_UP + i, saved_edit_keys[i]);
    con_puts(CON_ERR, "\033[>1l");
    con_puts(CON_ERR, "\033[>5l");
    dos_set_break_ignored(0);
  }
}

void set_shell_key(int restore) {
  if (restore == 0) {
    keydef_read(KEYDEF_F10, saved_shell_key);
    keydef_write(KEYDEF_F10, shell_key_definition);
  } else {
    keydef_write(KEYDEF_F10, saved_shell_key);
  }
}

// Every critical error, a write-protected disk too, is told as 15; the
// drive's reason line (which disk refused and why) follows the error text.
int critical_error_handler(int) {
  errno = ERROR_NO_SUCH_DEVICE;
  return 0;
}
