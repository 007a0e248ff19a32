// The batch run of the CR key: every marked entry through the operation of
// the view and mode, with the progress line, the per-entry result and the
// continue question; and the two reporters of one step's outcome.
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "fileops/walk_support.h"
#include "listview/listview.h"
#include "platform/screen/pc98.h"
#include "tools/tools.h"

namespace {

// Column of the error text on the message row.
constexpr int ERROR_COLUMN = 30;
constexpr int COLOUR_DONE = COLOUR_GREEN;
constexpr int COLOUR_FAILED = COLOUR_RED;
constexpr int COLOUR_ERROR_TEXT = COLOUR_BLUE;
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

}  // namespace

int confirm_toggle() { return (mode_flags & MF_TWO_PATH) ? opt_confirm_copy : opt_confirm_delete; }

const char* const error_texts[48] = {
    "Error 0",
    "Invalid function number",
    "No such file or directory",
    "Path not found",
    "Too many open files",
    "Permission denied",
    "Bad file number",
    "Memory arena trashed",
    "Not enough memory",
    "Invalid memory block address",
    "Invalid environment",
    "Invalid format",
    "Invalid access code",
    "Invalid data",
    "",
    "No such device",
    "Attempted to remove current directory",
    "Not same device",
    "No more files",
    "Invalid argument",
    "Arg list too big",
    "Exec format error",
    "Cross-device link",
    "", "", "", "", "", "", "", "", "", "",
    "Math argument",
    "Result too large",
    "File already exists",
    "Possible deadlock",
    "", "", "", "", "", "", "", "", "", "", "",
};

void report_done(const char* path) {
  locate(RESULT_COLUMN, RESULT_ROW);
  set_colour(COLOUR_DONE);
  con_puts(CON_OUT, "完了済\n");
  show_free_space(path);
  set_colour(COLOUR_WHITE);
}

// Right of the error number, where a copy's refusal stands.
constexpr int DETAIL_COLUMN = 50;

void report_failed() {
  locate(RESULT_COLUMN, RESULT_ROW);
  set_colour(COLOUR_FAILED);
  con_puts(CON_OUT, "未完了\n");
  if (errno != 0) {
    bell();
    set_colour(COLOUR_ERROR_TEXT);
    locate(ERROR_COLUMN, MESSAGE_ROW);
    // Numbers past the table (a raw disk-service code from the directory
    // stamp writer) show with an empty text, never a read beyond it.
    int n = errno;
    const char* text = n < 0 ? error_texts[0] : n < 48 ? error_texts[n] : "";
    con_printf(CON_OUT, "%d:%s", n, text);
    // What the drive said beyond the number (a damaged image: the check of
    // its FAT that failed), right of it where the refusals stand.
    const char* detail = dos_take_error_detail();
    if (detail[0] != '\0') {
      locate(DETAIL_COLUMN, MESSAGE_ROW);
      con_puts(CON_OUT, detail);
    }
  }
  set_colour(COLOUR_WHITE);
  errno = 0;
}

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
  if (confirm && ask_confirm(CONFIRM_EXECUTE) != 2) return c;

  draw_entry_cell(CELL_NORMAL, c);
  const char* mode_word = label_table[LABEL_MODE_NAMES + op];
  bool stop = false;
  for (int i = 0; i < entry_count && !stop; ++i) {
    if (poll_key() == KEY_ESC && ask_confirm(CONFIRM_CONTINUE) != 2) break;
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
    if (result != 0 && confirm && ask_confirm(CONFIRM_CONTINUE) != 2) stop = true;
    if (i >= list_top && i < list_top + page_size) draw_entry_cell(CELL_NORMAL, i);
  }
  // What the batch wrote reaches the disks now (image files included), not
  // after every sector.
  dos_disk_reset();
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}
