// The batch run of the CR key: every marked entry through the operation of
// the view and mode, with the progress line, the per-entry result and the
// continue question.
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "fileops/walk_support.h"
#include "listview/listview.h"
#include "platform/screen/pc98.h"
#include "shared/shared.h"

namespace {

constexpr int COLOUR_PROGRESS = COLOUR_CYAN;

bool any_marked() {
  for (int i = 0; i < entry_count; ++i) {
    if (entry_flags[i] & EF_MARKED) return true;
  }
  return false;
}

void show_progress(int i, const char* mode_word) {
  clear_message_area();
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_PROGRESS);
  char slot[SLOT_SIZE * 4];
  safe_name_copy(slot, sizeof slot, entry_names[i]);
  con_printf(CON_OUT, "只今、[ %s ]を%s中です", slot, mode_word);
  set_colour(COLOUR_WHITE);
}

// What the batch wrote could not be written out to a disk: the batch fails
// after all, whatever its entries showed, and the free space of a disk in
// that state is not shown again.
void show_unwritten() {
  clear_message_area();
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_RED);
  con_puts(CON_OUT, "ディスクへの書き出しに失敗");
  report_failed();
}

bool is_held(int i) {
  for (int k = 0; k < held_count; ++k) {
    if (held_entries[k] == i) return true;
  }
  return false;
}

void draw_if_shown(int i) {
  if (i >= list_top && i < list_top + page_size) draw_entry_cell(CELL_NORMAL, i);
}

// The held entries' writes are on the disk (written is 1), or writing them
// failed (0, errno and the error detail set): their cells are drawn with
// the outcome, the result field shows it.
void settle_held(int written) {
  if (held_count == 0) return;
  for (int k = 0; k < held_count; ++k) {
    int i = held_entries[k];
    if (!written) {
      entry_flags[i] = static_cast<uint8_t>((entry_flags[i] & ~(EF_DONE | EF_GONE)) | EF_MARKED);
    }
    draw_if_shown(i);
  }
  held_count = 0;
  if (written) {
    report_done(held_path);
  } else {
    report_failed();
  }
}

// Before the batch waits for a key (a question, its end): what the drives
// hold back goes to the disks first.
void commit_held() {
  int r = dos_commit_disks();
  settle_held(r == 0);
}

}  // namespace

int16_t held_entries[MAX_ENTRIES];
int16_t held_count;
const char* held_path;

void report_entry_done(int i, const char* path) {
  int r = dos_commit_due();
  if (r == 1) {
    settle_held(1);
    report_done(path);
    return;
  }
  held_entries[held_count++] = static_cast<int16_t>(i);
  held_path = path;
  if (r < 0) {
    settle_held(0);
    return;
  }
  // Not on the disk yet: the field shows no outcome until it is.
  clear_field(RESULT_COLUMN, RESULT_ROW, 80 - RESULT_COLUMN);
}

int confirm_toggle() { return (mode_flags & MF_TWO_PATH) ? opt_confirm_copy : opt_confirm_delete; }

int refuse_same_directory() {
  if (!(mode_flags & MF_TWO_PATH)) return 0;
  source_path[source_len] = '\0';
  dest_path[dest_len] = '\0';
  if (std::strcmp(source_path, dest_path) != 0) return 0;
  clear_message_area();
  view_same_path_message();
  return -1;
}

int run_batch(int c) {
  // Failed look-ups of the list view may have left a number behind.
  errno = 0;
  if (!any_marked()) {
    if ((entry_flags[c] & EF_DIR) && !(entry_flags[c] & EF_GONE)) return navigate(c, NAV_OPEN);
    return c;
  }
  if (refuse_same_directory() != 0) return c;

  int op = mode_flags & MF_MODE;
  int attr_change = 0;
  if (op == MF_ALT_OP) {
    attr_change = attribute_menu();
    if (attr_change == -1) return c;
  }
  int confirm = confirm_toggle();
  if (confirm && ask_confirm(CONFIRM_EXECUTE) != CONFIRM_YES) return c;

  draw_entry_cell(CELL_NORMAL, c);
  const char* mode_word = label_table[LABEL_MODE_NAMES + op];
  bool stop = false;
  // Image drives put what the batch writes on their disks in groups.
  held_count = 0;
  dos_write_behind(1);
  for (int i = 0; i < entry_count && !stop; ++i) {
    if (poll_key() == KEY_ESC) {
      commit_held();
      if (ask_confirm(CONFIRM_CONTINUE) != CONFIRM_YES) break;
    }
    if (!(entry_flags[i] & EF_MARKED)) continue;
    show_progress(i, mode_word);
    show_entry_info(i, &find_records[0]);
    append_entry_name(PATH_SOURCE, entry_names[i]);
    if (mode_flags & MF_TWO_PATH) append_entry_name(PATH_DEST, entry_names[i]);

    int result;
    switch (op) {
      case 0: result = delete_entry(i); break;
      case MF_ALT_OP: result = change_entry_attributes(i, attr_change); break;
      default: result = copy_entry(i); break;
    }
    if (result != 0 && confirm) {
      commit_held();
      if (ask_confirm(CONFIRM_CONTINUE) != CONFIRM_YES) stop = true;
    }
    if (!is_held(i)) draw_if_shown(i);
  }
  // What the batch wrote reaches the disks now (image files included), not
  // after every sector.
  dos_write_behind(0);
  if (dos_commit_disks() != 0) {
    int saved = errno;
    show_unwritten();
    errno = saved;
    settle_held(0);
  } else {
    settle_held(1);
  }
  dos_disk_reset();
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}
