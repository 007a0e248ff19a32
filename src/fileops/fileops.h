// File operations: the batch run over marked entries, the subtree walk,
// delete, copy and move, attribute and date-time change, the two menus,
// rename and make directory.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// ---- The batch run and its reporters --------------------------------------

// CR in the list: with nothing marked it opens the directory under the
// cursor; returns the cursor index to continue with.
int run_batch(int c);
// 0 when a copy or move may run; -1 after the same-path message when the
// source and destination directories are one directory (a copy would
// create each destination file over its own source and empty it).
int refuse_same_directory();
// "完了済" in the result field and the free space of path's drive.
void report_done(const char* path);
// "未完了" in the result field, with errno's number and text when set;
// clears errno.
void report_failed();
// The texts shown with an error number, 0 to 47.
extern const char* const error_texts[48];

// ---- The subtree walk -----------------------------------------------------

enum : int {
  WALK_DELETE = -1,
  WALK_COPY = -2,
};
// Walks the directory name (an 8.3 name below the current level) in mode
// WALK_DELETE, WALK_COPY or an attr_change value (0 or more). 0 when the
// level was walked to its end, -1 at the first failure.
int walk_subtree(const char* name, int mode);

// ---- Delete ---------------------------------------------------------------

int delete_entry(int i);
// path: drive, ':', '\' and no trailing '\'. 0 when removed.
int remove_dir(char* path);
void clear_read_only(const char* path);

// ---- Copy and move --------------------------------------------------------

// Date word in the high half, time word in the low half; -1 for none.
typedef int32_t DosStamp;

int copy_entry(int i);
int copy_file(char* buffer);
int make_dest_dir(DosFindRecord* record);
DosStamp get_file_stamp(int handle);

// ---- Attribute and date-time change ----------------------------------------

// Years since 1980, month, day, hour, minute, second.
struct DateTimeFields {
  int8_t year;
  int8_t month;
  int8_t day;
  int8_t hour;
  int8_t minute;
  int8_t second;
};

int change_entry_attributes(int i, int attr_change);
int apply_attributes(char* path, int attr_change);
int apply_date_time(char* path, DosFindRecord* record);
int merge_menu_date_time(DateTimeFields* fields);
int set_last_access_date(int handle, DosStamp stamp);
void unpack_date_time(DosStamp stamp, DateTimeFields* fields);
DosStamp pack_date_time(const DateTimeFields* fields);

// ---- The attribute and date-time menu, the copy options menu ---------------

// 1 keeps the item's date (time); 0 takes the menu's value.
extern int16_t menu_keep_date;
extern int16_t menu_keep_time;
// Full year, month, day, hour, minute, second.
extern int16_t menu_date_time[6];

// attr_change (high byte: bits kept, low byte: bits set), or -1.
int attribute_menu();
// text at column x, row y in the colour (the colour stays set).
void menu_write_at(int x, int y, int colour, const char* text);
int menu_show_choice(int column, int row, const char* label);
int menu_step(int key, int row, int last_row, int* choice, int largest);
// A choice row at screen row y: the labels label_table[label + 0 ..
// largest] from column x, the present one (choice) marked.
void menu_draw_choices(int x, int y, int label, int largest, int choice);
// One key on the choice row `row` of a menu whose last row is last_row,
// shown as menu_draw_choices shows it: the next row as menu_step gives it,
// with *choice stepped by LEFT and RIGHT.
int menu_choice_row(int x, int y, int label, int largest, int* choice, int row, int last_row);
// The 確定 / 取消 row, the menu's last row, shown at screen row y: the next
// row, -1 to cancel, row + 1 when 確定 was chosen.
int menu_buttons_row(int confirm_x, int cancel_x, int y, int row);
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
