// Console: placing and colouring text, the terminal's full-screen state,
// keyboard input, the guide line, the line editor and prompts, pop-ups.
#pragma once

#include <cstdint>

#include "platform/screen/pc98.h"

// Screen places: the list box fills rows 0-19; below it
// HEADER_ROW         the mode name and the paths of the view;
// FREE_SPACE_ROW     the paths' second row, the free-space field at its end;
// INFO_ROW           the cursor entry's information line between its
//                    brackets, the result field at RESULT_COLUMN;
// MESSAGE_ROW        progress, prompts, questions and error texts;
// GUIDE_ROW          the function-key labels.
enum : int {
  HEADER_ROW = 20,
  FREE_SPACE_ROW = 21,
  INFO_ROW = 22,
  MESSAGE_ROW = 23,
  GUIDE_ROW = 24,
};
// The result field of the entry being worked on: "完了済" or "未完了".
constexpr int RESULT_ROW = INFO_ROW;
constexpr int RESULT_COLUMN = 72;

// Screen primitives and terminal set-up

// colour_code: the units are a PC-98 colour, the tens a console attribute
// (underline, blink), a negative value shows reversed. So
// -COLOUR_WHITE is a plain function-key label, COLOUR_UNDERLINE +
// COLOUR_WHITE the free-space field, COLOUR_BLINK + COLOUR_YELLOW a menu's
// selected value. Every drawing ends with COLOUR_WHITE.
enum : int {
  COLOUR_BLACK = 0,
  COLOUR_BLUE = 1,
  COLOUR_RED = 2,
  COLOUR_MAGENTA = 3,
  COLOUR_GREEN = 4,
  COLOUR_CYAN = 5,
  COLOUR_YELLOW = 6,
  COLOUR_WHITE = 7,
  COLOUR_UNDERLINE = 40,
  COLOUR_BLINK = 50,
};
extern int colour_code;
extern const int colour_map[8];
extern const uint8_t edit_key_definitions[10][6];
extern uint8_t saved_edit_keys[10][6];
extern const uint8_t shell_key_definition[16];
extern uint8_t saved_shell_key[16];
// colour_code white, nothing saved: the console's globals at program start.
void reset_console_state();

void locate(int x, int y);
void set_colour(int code);
void clear_field(int x, int y, int width);
void clear_message_area();
// The screen cleared and the cursor at the top left (ESC [2J); a function-key
// line that is shown stays.
void clear_screen();
void draw_box(int x, int y, int width, int height);
void bell();
void set_terminal(int restore);
void set_shell_key(int restore);
// The INT 24h handler: stores ERROR_NO_SUCH_DEVICE in errno for every
// critical error (a write-protected disk too) and answers 0 (ignore).
enum : int { ERROR_NO_SUCH_DEVICE = 15 };
int critical_error_handler(int error_code);
// Writes a name from a directory to the console: its bytes below 20h and 7Fh
// are drawn as visible stand-ins, never sent as controls. Every name shown
// (list, information line, progress line, messages) goes through here or
// through safe_name_copy.
void con_put_name(int stream, const char* name);
// The same into a buffer of size bytes (NUL-terminated), for printf use.
void safe_name_copy(char* out, int size, const char* name);

// Keyboard
enum : uint16_t {
  KEY_HELP = 1,
  KEY_CTRL_C = 3,
  KEY_BS = 8,
  KEY_SHIFT_HOME_CLR = 11,
  KEY_HOME_CLR = 12,
  KEY_CR = 13,
  KEY_INS = 18,
  KEY_ESC = 27,
  KEY_RIGHT = 28,
  KEY_LEFT = 29,
  KEY_UP = 30,
  KEY_DOWN = 31,
  KEY_SPACE = 32,
  KEY_DEL = 127,
  KEY_F1 = 241,
  KEY_ROLL_UP = 251,
  KEY_ROLL_DOWN = 252,
  KEY_SHIFT_ROLL_UP = 253,
  KEY_SHIFT_ROLL_DOWN = 254,
  KEY_SHIFT_F1 = 497,
  KEY_CTRL_F1 = 753,
};
// Control keys the viewers take; CTRL+A and CTRL+K give the same codes as
// HELP and SHIFT+HOME CLR above.
enum : uint16_t { KEY_CTRL_A = 1, KEY_CTRL_B = 2, KEY_CTRL_K = 11, KEY_CTRL_T = 20 };
uint16_t read_key();
int read_char();
int poll_key();
void modifier_overlay(int state);

// Guide line
enum : int {
  LABEL_ROW_ONE_PATH = 0,
  LABEL_ROW_TWO_PATH = 1,
  LABEL_ROW_ONE_PATH_SHIFT = 2,
  LABEL_ROW_TWO_PATH_SHIFT = 3,
  LABEL_ROW_CTRL = 4,
};
// label_table: five rows of ten function-key labels (10 * row + key, key 0
// for f1), then the words of the header and the menus.
enum : int {
  LABELS_PER_ROW = 10,
  LABEL_MODE_NAMES = 50,     // 4: by mode_flags & MF_MODE
  LABEL_COPY_OPTIONS = 54,   // 4: verify, new name, date-time, newer
  LABEL_ATTRIBUTES = 58,     // 4: read-only, hidden, system, archive
  LABEL_DATE = 62,
  LABEL_TIME = 63,
  LABEL_MENU_BOX = 64,
  LABEL_MENU_NO = 65,
  LABEL_MENU_YES = 66,
  LABEL_MENU_CONFIRM = 67,
  LABEL_MENU_CANCEL = 68,
  LABEL_COUNT = 69,
};
extern const char* const label_table[LABEL_COUNT];
void draw_key_label(int row, int key);
void highlight_key_label(int row, int key, int c);
void show_mode();
void show_toggles();
void toggle_recurse();
void toggle_confirm();

// Line editor and prompts
enum : int { CONFIRM_CONTINUE = -1, CONFIRM_EXECUTE = 0, CONFIRM_OVERWRITE = 1 };
// ask_confirm's answers (ask_yes_no gives 1 yes, 0 no).
enum : int { CONFIRM_NO = 1, CONFIRM_YES = 2 };
int edit_line(int x, int y, int limit, char* buffer, int vertical_exit);
int edit_line_here(char* buffer);
int wait_any_key(const char* text);
int ask_yes_no();
int ask_confirm(int kind);

// Pop-up windows
void popup_area(int x, int y, int w, int h, int restore);
