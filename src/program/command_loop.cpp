// The list view's command loop: the header paths, the free-space field, the
// guide line, and the key bindings of both views.
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "listview/listview.h"
#include "platform/screen/pc98.h"
#include "program/program.h"
#include "shared/shared.h"
#include "tools/tools.h"

namespace {

// A command leaves the loop by setting one of these. run_work_cycle enters the view again for
// MF_SWITCH or MF_REDRAW; with MF_LEAVE alone it goes on to the parameter prompt.
constexpr int LEAVE_BITS = MF_SWITCH | MF_REDRAW | MF_LEAVE;

bool two_path() { return (mode_flags & MF_TWO_PATH) != 0; }

int guide_row() { return two_path() ? LABEL_ROW_TWO_PATH : LABEL_ROW_ONE_PATH; }

void draw_free_space_field() {
  const char* path = two_path() ? dest_path : source_path;
  // Drive letter and colon take columns 60 and 61, so the ten blanks cover columns 62 to 71, where
  // show_free_space then writes its number.
  locate(60, FREE_SPACE_ROW);
  set_colour(COLOUR_UNDERLINE + COLOUR_WHITE);
  // NEC half-width ﾊﾞｲﾄ (three one-column codes), then 残: "bytes left"
  con_printf(CON_OUT, "%c:%10s \x85\xF3\x85\xB0\x85\xC2残", path[0], "");
  show_free_space(path);
}

// 1 when the user wants to end the program.
int quit_question() {
  int row = guide_row();
  clear_message_area();
  highlight_key_label(row, 9, COLOUR_YELLOW);
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_MAGENTA);
  con_puts(CON_OUT, "終了しますか？ (y/n)");
  set_colour(COLOUR_WHITE);
  // A yes leaves the question and the yellow label standing, as end_program clears the screen; a
  // no puts both back.
  if (ask_yes_no()) return 1;
  highlight_key_label(row, 9, COLOUR_WHITE);
  clear_field(0, MESSAGE_ROW, 0);
  return 0;
}

// A command whose label shows as running while it works.
template <typename Command>
int with_label(int key, Command command) {
  // The row is taken once, before the command runs: should the command change MF_TWO_PATH, the
  // label still turns white where it turned yellow.
  int row = guide_row();
  highlight_key_label(row, key, COLOUR_YELLOW);
  int result = command();
  highlight_key_label(row, key, COLOUR_WHITE);
  return result;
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
  // Cuts both paths back to their directory lengths, which run_work_cycle has checked are not
  // negative.
  source_path[source_len] = '\0';
  dest_path[dest_len] = '\0';
  set_colour(COLOUR_GREEN);
  con_puts(CON_OUT, " [ ");
  con_put_name(CON_OUT, source_path);
  con_puts(CON_OUT, " ] --> [ ");
  con_put_name(CON_OUT, dest_path);
  con_puts(CON_OUT, " ]");
  set_colour(COLOUR_WHITE);
  // saved_cursor is the entry the last loop ended on, so a view entered again starts there.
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

// c is the index of the current entry; commands that may move it return the new one. The result is
// 1 when the user quits, 0 when a leave bit ended the loop.
int command_loop(int c) {
  // MF_SWITCH must be tested before the leave bits are cleared below: after a switch of views the
  // main screen is not drawn anew.
  if (!(mode_flags & MF_SWITCH)) draw_main_screen();
  draw_guide_line();
  // Without this the bit that brought us back here would end the loop before the first key.
  mode_flags &= ~LEAVE_BITS;
  draw_free_space_field();
  show_view_note();

  while (!(mode_flags & LEAVE_BITS)) {
    show_entry_info(c, &find_records[0]);
    con_puts(CON_ERR, "\033[u");
    uint16_t key = read_key();
    switch (key) {
      case KEY_HELP:
        show_help(c);
        break;
      case KEY_HOME_CLR:
        c = jump_home(c, 0);
        break;
      case KEY_SHIFT_HOME_CLR:
        c = jump_home(c, 1);
        break;
      case KEY_CR:
        c = run_batch(c);
        break;
      case KEY_INS:
        // Redraws by way of run_work_cycle, which enters the view again without reading the
        // directory; MF_SWITCH is clear, so the main screen is drawn in full.
        mode_flags |= MF_REDRAW;
        clear_screen();
        break;
      case KEY_RIGHT:
        c = cursor_right(c);
        break;
      case KEY_LEFT:
        c = cursor_left(c);
        break;
      case KEY_UP:
        c = cursor_up(c);
        break;
      case KEY_DOWN:
        c = cursor_down(c);
        break;
      case KEY_SPACE:
        c = toggle_mark(c);
        break;
      case KEY_DEL:
        switch_view();
        break;
      case KEY_F1:
        // Labels count from 0, so KEY_F1 + n lights label n.
        c = with_label(0, [c] { return change_source_path(c); });
        break;
      case KEY_F1 + 1:
        with_label(1, [] { return change_dest_path(); });
        break;
      case KEY_F1 + 2:
        // Drops every mode bit but these two, MF_ALT_OP included, which the next key sets.
        mode_flags &= MF_TWO_PATH | MF_SWITCHABLE;
        show_mode();
        break;
      case KEY_F1 + 3:
        mode_flags |= MF_ALT_OP;
        show_mode();
        break;
      case KEY_F1 + 4:
        if (two_path()) {
          with_label(4, [c] { return name_lookup(c, &find_records[0]); });
        } else {
          with_label(4, [c] { return data_search(c); });
        }
        break;
      case KEY_F1 + 5:
        toggle_recurse();
        break;
      case KEY_F1 + 6:
        toggle_confirm();
        break;
      case KEY_F1 + 7:
        if (two_path()) {
          // The menu's lambda returns 0 only because with_label needs an int.
          with_label(7, [] { copy_options_menu(); return 0; });
        } else {
          view_text(c);
        }
        break;
      case KEY_F1 + 8:
        if (two_path()) {
          c = navigate(c, NAV_SWAP);
        } else {
          c = with_label(8, [c] { return rename_entry(c, &find_records[0]); });
        }
        break;
      case KEY_F1 + 9:
        // The leave bits were clear when this pass began, so run_work_cycle does not enter the
        // view again and hands the 1 on.
        if (quit_question()) return 1;
        break;
      case KEY_ROLL_UP:
        c = roll_up(c);
        break;
      case KEY_ROLL_DOWN:
        c = roll_down(c);
        break;
      case KEY_SHIFT_ROLL_UP:
        c = page_forward(c);
        break;
      case KEY_SHIFT_ROLL_DOWN:
        c = page_back(c);
        break;
      case KEY_SHIFT_F1:
        c = mark_all(c);
        break;
      case KEY_SHIFT_F1 + 1:
        // ANDing with 0xFF keeps the mask within one byte; ~EF_MARKED alone would set the higher
        // bits of the int too.
        c = unmark_all(c, 0xFF & ~EF_MARKED);
        break;
      case KEY_SHIFT_F1 + 2:
        c = navigate(c, NAV_RELOAD);
        break;
      case KEY_SHIFT_F1 + 3:
        find_attr ^= DOS_ATTR_SYSTEM;
        // Starts from entry 0, as the changed filter can add or drop entries and c may no longer
        // mean the same one.
        c = navigate(0, NAV_RELOAD);
        break;
      case KEY_SHIFT_F1 + 4:
        sort_entries(c);
        break;
      case KEY_SHIFT_F1 + 8:
        if (two_path()) {
          dest_from_source();
        } else {
          c = name_search(c);
        }
        break;
      case KEY_SHIFT_F1 + 5:
        run_command(c, &find_records[0]);
        break;
      case KEY_SHIFT_F1 + 6:
        c = make_dir(c);
        break;
      case KEY_SHIFT_F1 + 7:
        if (two_path()) {
          compare_with_dest(c);
        } else {
          hex_dump(c);
        }
        break;
      case KEY_SHIFT_F1 + 9:
        run_shell("");
        break;
      // The CTRL keys have no binding in the one-path view: not even the bell.
      case KEY_CTRL_F1 + 5:
        // These five keys reach commands whose one-path keys do other work in the two-path view,
        // such as F8, which opens the copy options there.
        if (two_path()) view_text(c);
        break;
      case KEY_CTRL_F1 + 6:
        if (two_path()) c = rename_entry(c, &find_records[0]);
        break;
      case KEY_CTRL_F1 + 7:
        if (two_path()) hex_dump(c);
        break;
      case KEY_CTRL_F1 + 8:
        if (two_path()) c = name_search(c);
        break;
      case KEY_CTRL_F1 + 9:
        if (two_path()) data_search(c);
        break;
      default:
        bell();
        break;
    }
  }
  // Reached only through a leave bit; quitting returns earlier and leaves saved_cursor as it was.
  saved_cursor = c;
  return 0;
}
