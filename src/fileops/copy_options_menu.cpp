// The copy options menu: verify (the MS-DOS verify switch), a new name for
// each copy, date-time only, newer only. The options change only when the
// menu is left with 確定.
#include "console/console.h"
#include "fileops/fileops.h"
#include "platform/screen/pc98.h"
#include "state/state.h"

namespace {

enum : int {
  MENU_X = 30,
  MENU_Y = 9,
  MENU_W = 20,
  MENU_H = 7,
  LABEL_X = 32,
  FIRST_ROW_Y = 10,
  CHOICE_X = 42,
  CONFIRM_X = 34,
  CANCEL_X = 42,
};

constexpr int OPTION_ROWS = 4, ROW_BUTTONS = 4;


}  // namespace

void copy_options_menu() {
  clear_message_area();
  popup_area(MENU_X, MENU_Y, MENU_W, MENU_H, 0);
  set_colour(COLOUR_MAGENTA);
  draw_box(MENU_X, MENU_Y, MENU_W, MENU_H);
  set_colour(COLOUR_CYAN);
  for (int r = 0; r < OPTION_ROWS; ++r) {
    locate(LABEL_X, FIRST_ROW_Y + r);
    con_printf(CON_OUT, "%s：", label_table[LABEL_COPY_OPTIONS + r]);
  }
  set_colour(COLOUR_WHITE);

  // The menu works on a copy; the switch is read as it is now, whoever set it.
  int value[OPTION_ROWS] = {dos_get_verify() ? 1 : 0, copy_opt_rename ? 1 : 0, copy_opt_time ? 1 : 0,
                            copy_opt_newer ? 1 : 0};
  for (int r = 0; r < OPTION_ROWS; ++r) menu_draw_choices(CHOICE_X, FIRST_ROW_Y + r, LABEL_MENU_NO, 1, value[r]);
  set_colour(COLOUR_WHITE);
  locate(CONFIRM_X, FIRST_ROW_Y + ROW_BUTTONS);
  con_printf(CON_OUT, "%s    %s", label_table[LABEL_MENU_CONFIRM], label_table[LABEL_MENU_CANCEL]);

  int row = 0;
  while (row >= 0 && row <= ROW_BUTTONS) {
    if (row < OPTION_ROWS) {
      row = menu_choice_row(CHOICE_X, FIRST_ROW_Y + row, LABEL_MENU_NO, 1, &value[row], row, ROW_BUTTONS);
    } else {
      row = menu_buttons_row(CONFIRM_X, CANCEL_X, FIRST_ROW_Y + ROW_BUTTONS, ROW_BUTTONS);
    }
  }
  if (row > ROW_BUTTONS) {
    dos_set_verify(value[0]);
    copy_opt_rename = value[1];
    copy_opt_time = value[2];
    copy_opt_newer = value[3];
  }
  popup_area(MENU_X, MENU_Y, MENU_W, MENU_H, 1);
}
