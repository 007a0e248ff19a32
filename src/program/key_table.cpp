// The key table of both views (program/key_table.h) and the small commands
// it names, each a call of the subsystem that does the work.
#include "program/key_table.h"

#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "listview/listview.h"
#include "platform/screen/pc98.h"
#include "shared/shared.h"
#include "tools/tools.h"

namespace {

// Binds each key to a small handler per view and finds the binding for a key code. command_loop
// hands a handler the address of its cursor index: handlers that may move the cursor store the
// subsystem's result through it, the others pass the index by value or ignore it, so it stays. A
// redraw is asked for through mode_flags, not through the return value; only quit returns
// KEY_ENDS_PROGRAM.
int help(int* c) {
  show_help(*c);
  return KEY_STAYS;
}
int home(int* c) {
  *c = jump_home(*c, 0);
  return KEY_STAYS;
}
int end(int* c) {
  *c = jump_home(*c, 1);
  return KEY_STAYS;
}
int batch(int* c) {
  *c = run_batch(*c);
  return KEY_STAYS;
}
// MF_REDRAW ends command_loop; run_work_cycle then prints the header and enters the view again,
// which draws the main screen on the cleared one.
int repaint(int*) {
  mode_flags |= MF_REDRAW;
  clear_screen();
  return KEY_STAYS;
}
int right(int* c) {
  *c = cursor_right(*c);
  return KEY_STAYS;
}
int left(int* c) {
  *c = cursor_left(*c);
  return KEY_STAYS;
}
int up(int* c) {
  *c = cursor_up(*c);
  return KEY_STAYS;
}
int down(int* c) {
  *c = cursor_down(*c);
  return KEY_STAYS;
}
int mark(int* c) {
  *c = toggle_mark(*c);
  return KEY_STAYS;
}
int other_view(int*) {
  switch_view();
  return KEY_STAYS;
}
int source_path_prompt(int* c) {
  *c = change_source_path(*c);
  return KEY_STAYS;
}
int dest_path_prompt(int*) {
  change_dest_path();
  return KEY_STAYS;
}
int plain_operation(int*) {
  // Every flag outside these two is dropped, so a new flag that has to survive f3 must be added to
  // this mask.
  mode_flags &= MF_TWO_PATH | MF_SWITCHABLE;
  show_mode();
  return KEY_STAYS;
}
int other_operation(int*) {
  mode_flags |= MF_ALT_OP;
  show_mode();
  return KEY_STAYS;
}
int lookup(int* c) {
  name_lookup(*c, &find_records[0]);
  return KEY_STAYS;
}
int search_data(int* c) {
  data_search(*c);
  return KEY_STAYS;
}
int recurse(int*) {
  toggle_recurse();
  return KEY_STAYS;
}
int confirm(int*) {
  toggle_confirm();
  return KEY_STAYS;
}
int copy_options(int*) {
  copy_options_menu();
  return KEY_STAYS;
}
int view(int* c) {
  view_text(*c);
  return KEY_STAYS;
}
int swap_paths(int* c) {
  *c = navigate(*c, NAV_SWAP);
  return KEY_STAYS;
}
int rename(int* c) {
  *c = rename_entry(*c, &find_records[0]);
  return KEY_STAYS;
}
// Lights label 9 (f10) itself, as its table row has no lit bits. On no, the label turns white
// again and the question is wiped; on yes both are left, since end_program clears the screen.
int quit(int*) {
  int row = (mode_flags & MF_TWO_PATH) ? LABEL_ROW_TWO_PATH : LABEL_ROW_ONE_PATH;
  clear_message_area();
  highlight_key_label(row, 9, COLOUR_YELLOW);
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_MAGENTA);
  con_puts(CON_OUT, "終了しますか？ (y/n)");
  set_colour(COLOUR_WHITE);
  if (ask_yes_no()) return KEY_ENDS_PROGRAM;
  highlight_key_label(row, 9, COLOUR_WHITE);
  clear_field(0, MESSAGE_ROW, 0);
  return KEY_STAYS;
}
int roll_forward(int* c) {
  *c = roll_up(*c);
  return KEY_STAYS;
}
int roll_back(int* c) {
  *c = roll_down(*c);
  return KEY_STAYS;
}
int next_page(int* c) {
  *c = page_forward(*c);
  return KEY_STAYS;
}
int previous_page(int* c) {
  *c = page_back(*c);
  return KEY_STAYS;
}
int mark_every(int* c) {
  *c = mark_all(*c);
  return KEY_STAYS;
}
// The mask handed on is 0xFF with the EF_MARKED bit taken out, so the other flag bits of a byte
// stay set in it.
int unmark_every(int* c) {
  *c = unmark_all(*c, 0xFF & ~EF_MARKED);
  return KEY_STAYS;
}
int reload(int* c) {
  *c = navigate(*c, NAV_RELOAD);
  return KEY_STAYS;
}
// The exclusive or turns the attribute on and off by turns. The directory is then read with
// another filter, so an old index could name a different entry: navigate gets 0 here, where reload
// passes the cursor.
int system_files(int* c) {
  find_attr ^= DOS_ATTR_SYSTEM;
  *c = navigate(0, NAV_RELOAD);
  return KEY_STAYS;
}
// The cursor keeps its index, not its entry: after sorting, another entry may lie under it.
int sort(int* c) {
  sort_entries(*c);
  return KEY_STAYS;
}
int command_line(int* c) {
  run_command(*c, &find_records[0]);
  return KEY_STAYS;
}
int new_dir(int* c) {
  *c = make_dir(*c);
  return KEY_STAYS;
}
int dump(int* c) {
  hex_dump(*c);
  return KEY_STAYS;
}
int compare(int* c) {
  compare_with_dest(*c);
  return KEY_STAYS;
}
int search_names(int* c) {
  *c = name_search(*c);
  return KEY_STAYS;
}
int dest_as_source(int*) {
  dest_from_source();
  return KEY_STAYS;
}
int shell(int*) {
  run_shell("");
  return KEY_STAYS;
}

constexpr uint8_t LIT_BOTH = LIT_ONE_PATH | LIT_TWO_PATH;

}  // namespace

// Function key codes run on from their base, so KEY_F1 + 4 is f5 and has label_key 4. Where the
// two-path view gives a key to another command, a CTRL key takes over the one-path command: f8
// runs view with one path but copy_options with two, where view is on CTRL+f6. A row with
// label_key -1 must keep lit at 0, or command_loop would highlight label -1.
const KeyBinding key_table[] = {
    // key, its name, the one-path and the two-path command, its label, lit, silent
    {KEY_HELP, "HELP", help, help, -1, 0, 0},
    {KEY_HOME_CLR, "HOME/CLR", home, home, -1, 0, 0},
    {KEY_SHIFT_HOME_CLR, "SHIFT+HOME/CLR", end, end, -1, 0, 0},
    {KEY_CR, "RETURN", batch, batch, -1, 0, 0},
    {KEY_INS, "INS", repaint, repaint, -1, 0, 0},
    {KEY_RIGHT, "RIGHT", right, right, -1, 0, 0},
    {KEY_LEFT, "LEFT", left, left, -1, 0, 0},
    {KEY_UP, "UP", up, up, -1, 0, 0},
    {KEY_DOWN, "DOWN", down, down, -1, 0, 0},
    {KEY_SPACE, "SPACE", mark, mark, -1, 0, 0},
    {KEY_DEL, "DEL", other_view, other_view, -1, 0, 0},
    {KEY_ROLL_UP, "ROLL UP", roll_forward, roll_forward, -1, 0, 0},
    {KEY_ROLL_DOWN, "ROLL DOWN", roll_back, roll_back, -1, 0, 0},
    {KEY_SHIFT_ROLL_UP, "SHIFT+ROLL UP", next_page, next_page, -1, 0, 0},
    {KEY_SHIFT_ROLL_DOWN, "SHIFT+ROLL DOWN", previous_page, previous_page, -1, 0, 0},
    {KEY_F1, "f1", source_path_prompt, source_path_prompt, 0, LIT_BOTH, 0},
    {KEY_F1 + 1, "f2", dest_path_prompt, dest_path_prompt, 1, LIT_BOTH, 0},
    {KEY_F1 + 2, "f3", plain_operation, plain_operation, 2, 0, 0},
    {KEY_F1 + 3, "f4", other_operation, other_operation, 3, 0, 0},
    {KEY_F1 + 4, "f5", search_data, lookup, 4, LIT_BOTH, 0},
    {KEY_F1 + 5, "f6", recurse, recurse, 5, 0, 0},
    {KEY_F1 + 6, "f7", confirm, confirm, 6, 0, 0},
    {KEY_F1 + 7, "f8", view, copy_options, 7, LIT_TWO_PATH, 0},
    {KEY_F1 + 8, "f9", rename, swap_paths, 8, LIT_ONE_PATH, 0},
    {KEY_F1 + 9, "f10", quit, quit, 9, 0, 0},
    {KEY_SHIFT_F1, "SHIFT+f1", mark_every, mark_every, 0, 0, 0},
    {KEY_SHIFT_F1 + 1, "SHIFT+f2", unmark_every, unmark_every, 1, 0, 0},
    {KEY_SHIFT_F1 + 2, "SHIFT+f3", reload, reload, 2, 0, 0},
    {KEY_SHIFT_F1 + 3, "SHIFT+f4", system_files, system_files, 3, 0, 0},
    {KEY_SHIFT_F1 + 4, "SHIFT+f5", sort, sort, 4, 0, 0},
    {KEY_SHIFT_F1 + 5, "SHIFT+f6", command_line, command_line, 5, 0, 0},
    {KEY_SHIFT_F1 + 6, "SHIFT+f7", new_dir, new_dir, 6, 0, 0},
    {KEY_SHIFT_F1 + 7, "SHIFT+f8", dump, compare, 7, 0, 0},
    {KEY_SHIFT_F1 + 8, "SHIFT+f9", search_names, dest_as_source, 8, 0, 0},
    {KEY_SHIFT_F1 + 9, "SHIFT+f10", shell, shell, 9, 0, 0},
    // The CTRL keys have no binding in the one-path view: not even the bell.
    {KEY_CTRL_F1 + 5, "CTRL+f6", nullptr, view, 5, 0, 1},
    {KEY_CTRL_F1 + 6, "CTRL+f7", nullptr, rename, 6, 0, 1},
    {KEY_CTRL_F1 + 7, "CTRL+f8", nullptr, dump, 7, 0, 1},
    {KEY_CTRL_F1 + 8, "CTRL+f9", nullptr, search_names, 8, 0, 1},
    {KEY_CTRL_F1 + 9, "CTRL+f10", nullptr, search_data, 9, 0, 1},
};

// Counted here because the header declares the array without a length, so sizeof cannot work on it
// elsewhere.
const int key_table_size = static_cast<int>(sizeof key_table / sizeof key_table[0]);

const KeyBinding* find_key_binding(uint16_t key) {
  for (int i = 0; i < key_table_size; ++i) {
    // The first match wins, so a second row for the same key would never be reached. The pointer
    // leads into the constant table and stays valid for the whole run.
    if (key_table[i].key == key) return &key_table[i];
  }
  return nullptr;
}
