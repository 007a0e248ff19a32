// File operations: the batch run over marked entries, the subtree walk,
// delete, copy and move, attribute and date-time change, the two menus,
// rename and make directory.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"
#include "shared/shared.h"
#include "state/state.h"

// ---- The batch run --------------------------------------------------

// CR in the list: with nothing marked it opens the directory under the
// cursor; returns the cursor index to continue with.
int run_batch(int c);
// 0 when a copy or move may run; -1 after the same-path message when the
// source and destination directories are one directory (a copy would
// create each destination file over its own source and empty it).
int refuse_same_directory();

// Entry i is done as far as the program can tell (path names the drive
// whose free space the result shows): 完了済 now when the drives hold back
// none of its writes, else once they are on the disk (its cell is drawn
// then); when writing them fails, the entry ends 未完了 and stays marked.
void report_entry_done(int i, const char* path);
// The entries waiting so, their count and the path of the last.
extern int16_t held_entries[MAX_ENTRIES];
extern int16_t held_count;
extern const char* held_path;

// ---- The subtree walk -----------------------------------------------------

enum : int {
  WALK_DELETE = -1,
  WALK_COPY = -2,
};
// Walks the directory name (an 8.3 name below the current level) in mode
// WALK_DELETE, WALK_COPY or an attr_change value (0 or more). 0 when the
// level was walked to its end, -1 at the first failure.
int walk_subtree(const char* name, int mode);
// The same for a copy whose destination directory of the level is named
// dest_name (the source's namesake there, dos_dest_name).
int walk_subtree_into(const char* name, const char* dest_name, int mode);

// ---- Delete ---------------------------------------------------------------

int delete_entry(int i);
// path: drive, ':', '\' and no trailing '\'. 0 when removed.
int remove_dir(char* path);
void clear_read_only(const char* path);

// ---- Copy and move --------------------------------------------------------

int copy_entry(int i);
int copy_file(char* buffer);
int make_dest_dir(DosFindRecord* record);
// The stamp of the open file: 0, or -1 (errno set) when it cannot be read.
int get_file_stamp(int handle, DosStamp* stamp);

// ---- Attribute and date-time change ----------------------------------------

int change_entry_attributes(int i, int attr_change);
int apply_attributes(char* path, int attr_change);
int apply_date_time(char* path, DosFindRecord* record);
int merge_menu_date_time(DateTimeFields* fields);
int set_last_access_date(int handle, DosStamp stamp);

// ---- The attribute and date-time menu, the copy options menu ---------------

// 1 keeps the item's date (time); 0 takes the menu's value.
extern int16_t menu_keep_date;
extern int16_t menu_keep_time;
// Full year, month, day, hour, minute, second.
extern int16_t menu_date_time[6];

// attr_change (high byte: bits kept, low byte: bits set), or -1.
int attribute_menu();
int edit_date_time_row(int row, int column, int screen_row, char* text);
int parse_date_time(const char* text, const char* format, int first);
void copy_options_menu();

// ---- Rename and make directory ---------------------------------------------

// The extended FCB of a directory rename (7-byte header and 37-byte FCB),
// kept for the whole run.
enum : int { RENAME_FCB_SIZE = 44 };
extern uint8_t rename_fcb[RENAME_FCB_SIZE];
int rename_entry(int c, DosFindRecord* record);
int rename_dir(int i, const char* new_name);
int make_dir(int c);

// The menus' values and the rename FCB as at program start.
void reset_fileops_state();
