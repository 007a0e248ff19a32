/*
 * Holds the storage behind the shared state and returns it to start values in two stages. The full
 * reset clears paths, entry table and walk state, releases the work buffer, then calls the smaller
 * reset for view position and toggles. The smaller one can also run alone, leaving entries and
 * paths as they are.
 */
#include "state/state.h"

#include <cstdlib>
#include <cstring>

// The globals of state.h carry no initial value of their own: reset_state()
// gives each its value at program start, as program/main.cpp and every test
// call reset_program_state() before anything runs.
int mode_flags;
int opt_recurse;
int opt_confirm_copy;
int opt_confirm_delete;
int copy_opt_rename;
int copy_opt_time;
int copy_opt_newer;

char source_path[PATH_BUFFER_SIZE];
int source_len;
char dest_path[PATH_BUFFER_SIZE];
// Length of the directory part alone: a zero written at dest_path[dest_len] cuts off an appended
// entry name, so the two must change together.
int dest_len;
char work_path[PATH_BUFFER_SIZE];

char entry_names[MAX_ENTRIES][SLOT_SIZE];
uint8_t entry_flags[MAX_ENTRIES];
int entry_count;

int list_top;
int saved_cursor;
int page_size;
int scroll_bytes;
uint32_t list_area_address;

int find_attr;
DosFindRecord find_records[FIND_RECORD_COUNT];
char walk_names[WALK_MAX_DEPTH][WALK_NAME_SIZE];
char walk_dest_names[WALK_MAX_DEPTH][WALK_NAME_SIZE];
int walk_depth;
int walk_skipped;
int walk_kept;
int walk_cut_deep;
int copy_refusal;

char* copy_buffer;
char view_note[VIEW_NOTE_SIZE];

void reset_state() {
  mode_flags = 0;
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
  page_size = 0;
  scroll_bytes = 0;
  list_area_address = 0;
  find_attr = FIND_ATTR_LISTED;
  std::memset(find_records, 0, sizeof find_records);
  std::memset(walk_names, 0, sizeof walk_names);
  std::memset(walk_dest_names, 0, sizeof walk_dest_names);
  walk_depth = 0;
  walk_skipped = 0;
  walk_kept = 0;
  walk_cut_deep = 0;
  copy_refusal = 0;
  // Static storage starts null and free accepts null, so the first reset works too; clearing the
  // pointer afterwards keeps the next reset from freeing the same block twice.
  std::free(copy_buffer);
  copy_buffer = nullptr;
  std::memset(view_note, 0, sizeof view_note);
  reset_defaults();
}

void reset_defaults() {
  list_top = 0;
  saved_cursor = 0;
  opt_recurse = 0;
  opt_confirm_copy = 1;
  opt_confirm_delete = 1;
}
