#include "state/state.h"

int mode_flags = 0;
int opt_recurse = 0;
int opt_confirm_copy = 1;
int opt_confirm_delete = 1;
int copy_opt_rename = 0;
int copy_opt_time = 0;
int copy_opt_newer = 0;

char source_path[PATH_BUFFER_SIZE];
int source_len = 0;
char dest_path[PATH_BUFFER_SIZE];
int dest_len = 0;
char work_path[PATH_BUFFER_SIZE];

char entry_names[MAX_ENTRIES][SLOT_SIZE];
uint8_t entry_flags[MAX_ENTRIES];
int entry_count = 0;

int list_top = 0;
int saved_cursor = 0;
int page_size = 0;
int scroll_bytes = 0;
uint32_t list_area_address = 0;

int find_attr = FIND_ATTR_LISTED;
DosFindRecord find_records[FIND_RECORD_COUNT];
char walk_names[WALK_MAX_DEPTH][WALK_NAME_SIZE];
int walk_depth = 0;
int walk_skipped = 0;
int walk_kept = 0;

char* copy_buffer = nullptr;
char view_note[VIEW_NOTE_SIZE];

void reset_defaults() {
  list_top = 0;
  saved_cursor = 0;
  opt_recurse = 0;
  opt_confirm_copy = 1;
  opt_confirm_delete = 1;
}
