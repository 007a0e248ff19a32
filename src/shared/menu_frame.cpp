// The choice rows and key handling both pop-up menus share (the attribute
// and date-time menu, the copy options menu).
#include "console/console.h"
#include "shared/shared.h"

namespace {

// A menu row's present value.
constexpr int COLOUR_SELECTED = COLOUR_BLINK + COLOUR_YELLOW;
// Columns from one choice of a row to the next.
constexpr int CHOICE_STEP = 4;

}  // namespace

void menu_write_at(int x, int y, int colour, const char* text) {
  locate(x, y);
  set_colour(colour);
  con_puts(CON_OUT, text);
}

int menu_show_choice(int column, int row, const char* label) {
  menu_write_at(column, row, -COLOUR_WHITE, label);
  int key = read_char();
  menu_write_at(column, row, COLOUR_WHITE, label);
  return key;
}

int menu_step(int key, int row, int last_row, int* choice, int largest) {
  switch (key) {
    case KEY_CR:
    case KEY_DOWN:
      return row >= last_row ? 0 : row + 1;
    case KEY_UP:
      return row <= 0 ? last_row : row - 1;
    case KEY_RIGHT:
      *choice = *choice >= largest ? 0 : *choice + 1;
      return row;
    case KEY_LEFT:
      *choice = *choice <= 0 ? largest : *choice - 1;
      return row;
    case KEY_ESC:
      return -1;
    default:
      return row;
  }
}

void menu_draw_choices(int x, int y, int label, int largest, int choice) {
  for (int v = 0; v <= largest; ++v) {
    menu_write_at(x + CHOICE_STEP * v, y, v == choice ? COLOUR_SELECTED : COLOUR_WHITE, label_table[label + v]);
  }
}

int menu_choice_row(int x, int y, int label, int largest, int* choice, int row, int last_row) {
  int at = x + CHOICE_STEP * *choice;
  const char* text = label_table[label + *choice];
  int key = menu_show_choice(at, y, text);
  // Leaving the row keeps its present value marked.
  if (key == KEY_CR || key == KEY_UP || key == KEY_DOWN) menu_write_at(at, y, COLOUR_SELECTED, text);
  set_colour(COLOUR_WHITE);
  return menu_step(key, row, last_row, choice, largest);
}

int menu_buttons_row(int confirm_x, int cancel_x, int y, int row) {
  int selected = 0;
  for (;;) {
    int x = selected == 0 ? confirm_x : cancel_x;
    int key = menu_show_choice(x, y, label_table[LABEL_MENU_CONFIRM + selected]);
    if (key == KEY_CR) return selected == 0 ? row + 1 : -1;
    int next = menu_step(key, row, row, &selected, 1);
    if (next != row) return next;
  }
}
