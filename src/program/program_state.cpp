// The one reset of every subsystem's globals: each test and each benchmark
// starts from it.
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "direntry/direntry.h"
#include "fileops/fileops.h"
#include "program/program.h"
#include "state/state.h"

void reset_program_state() {
  mode_flags = 0;
  opt_recurse = 0;
  opt_confirm_copy = 1;
  opt_confirm_delete = 1;
  copy_opt_rename = 0;
  copy_opt_time = 0;
  copy_opt_newer = 0;
  std::memset(source_path, 0, sizeof source_path);
  std::memset(dest_path, 0, sizeof dest_path);
  std::memset(work_path, 0, sizeof work_path);
  source_len = 0;
  dest_len = 0;
  std::memset(entry_names, 0, sizeof entry_names);
  std::memset(entry_flags, 0, sizeof entry_flags);
  entry_count = 0;
  list_top = 0;
  saved_cursor = 0;
  page_size = 0;
  scroll_bytes = 0;
  list_area_address = 0;
  find_attr = FIND_ATTR_LISTED;
  std::memset(find_records, 0, sizeof find_records);
  std::memset(walk_names, 0, sizeof walk_names);
  walk_depth = 0;
  walk_skipped = 0;
  walk_kept = 0;
  std::free(copy_buffer);
  copy_buffer = nullptr;
  std::memset(view_note, 0, sizeof view_note);
  menu_keep_date = 1;
  menu_keep_time = 1;
  std::memset(menu_date_time, 0, sizeof menu_date_time);
  reset_dir_stamp_state();
  colour_code = COLOUR_WHITE;
  std::memset(saved_edit_keys, 0, sizeof saved_edit_keys);
  std::memset(saved_shell_key, 0, sizeof saved_shell_key);
  std::memset(rename_fcb, 0, sizeof rename_fcb);
}
