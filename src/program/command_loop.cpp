// The list view's command loop: the header paths, the free-space field, the
// guide line, and each key looked up in the key table (program/key_table.h).
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "listview/listview.h"
#include "platform/screen/pc98.h"
#include "program/key_table.h"
#include "program/program.h"
#include "shared/shared.h"

namespace {

// Enters a view under its header paths, then reads keys and runs each key's command until one sets
// any of these flags. MF_SWITCH or MF_REDRAW makes run_work_cycle enter a view again; MF_LEAVE
// alone lets the cycle end. saved_cursor carries the cursor from one entry to the next.
constexpr int LEAVE_BITS = MF_SWITCH | MF_REDRAW | MF_LEAVE;

bool two_path() { return (mode_flags & MF_TWO_PATH) != 0; }

int guide_row() { return two_path() ? LABEL_ROW_TWO_PATH : LABEL_ROW_ONE_PATH; }

void draw_free_space_field() {
  const char* path = two_path() ? dest_path : source_path;
  locate(60, FREE_SPACE_ROW);
  set_colour(COLOUR_UNDERLINE + COLOUR_WHITE);
  // NEC half-width ﾊﾞｲﾄ (three one-column codes), then 残: "bytes left"
  con_printf(CON_OUT, "%c:%10s \x85\xF3\x85\xB0\x85\xC2残", path[0], "");
  // The ten blanks printed above hold columns 62 to 71, where show_free_space puts the number; it
  // also sets the colour back to white.
  show_free_space(path);
}

}  // namespace

void draw_guide_line() {
  set_colour(-COLOUR_WHITE);
  int row = guide_row();
  for (int k = 0; k < 10; ++k) draw_key_label(row, k);
  show_mode();
  show_toggles();
}

int two_path_view() {
  source_path[source_len] = '\0';
  dest_path[dest_len] = '\0';
  set_colour(COLOUR_GREEN);
  con_puts(CON_OUT, " [ ");
  con_put_name(CON_OUT, source_path);
  con_puts(CON_OUT, " ] --> [ ");
  con_put_name(CON_OUT, dest_path);
  con_puts(CON_OUT, " ]");
  set_colour(COLOUR_WHITE);
  return command_loop(saved_cursor);
}

int one_path_view() {
  source_path[source_len] = '\0';
  set_colour(COLOUR_GREEN);
  con_puts(CON_OUT, " [ ");
  con_put_name(CON_OUT, source_path);
  con_puts(CON_OUT, " ]");
  set_colour(COLOUR_WHITE);
  return command_loop(saved_cursor);
}

int command_loop(int c) {
  if (!(mode_flags & MF_SWITCH)) draw_main_screen();
  draw_guide_line();
  // Cleared only after MF_SWITCH was tested above. MF_SWITCH or MF_REDRAW left set would skip the
  // loop below and make run_work_cycle enter the view endlessly.
  mode_flags &= ~LEAVE_BITS;
  draw_free_space_field();
  show_view_note();

  while (!(mode_flags & LEAVE_BITS)) {
    show_entry_info(c, &find_records[0]);
    con_puts(CON_ERR, "\033[u");
    uint16_t key = read_key();
    const KeyBinding* binding = find_key_binding(key);
    KeyCommand command = binding == nullptr ? nullptr : two_path() ? binding->two_path : binding->one_path;
    if (command == nullptr) {
      // CTRL+f6 in the one-path view has a silent binding without a command, so nothing sounds; a
      // key outside the table rings the bell.
      if (binding == nullptr || !binding->silent) bell();
      continue;
    }
    // A command whose label shows as running while it works.
    uint8_t lit = two_path() ? LIT_TWO_PATH : LIT_ONE_PATH;
    // Taken before the command runs, since a command may change the view and both highlights must
    // reach the same row.
    int row = guide_row();
    if (binding->lit & lit) highlight_key_label(row, binding->label_key, COLOUR_YELLOW);
    int result = command(&c);
    if (binding->lit & lit) highlight_key_label(row, binding->label_key, COLOUR_WHITE);
    if (result == KEY_ENDS_PROGRAM) return 1;
  }
  saved_cursor = c;
  return 0;
}
