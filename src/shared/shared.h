// What several subsystems share, below all of them: the report of one
// step's outcome, the free-space field, the packed date and time, the prompt
// of the searches and the choice rows of the pop-up menus.
#pragma once

#include <cstdint>

// ---- Drive letters -------------------------------------------------------------

// The 5Fh mask folds a lower-case drive letter onto its upper case, as
// MS-DOS takes "a:" for "A:".
inline int fold_drive_letter(int letter) { return letter & 0x5F; }
// The drive number of a path's letter, 1 for A:, as the disk services take it.
inline int path_drive_number(const char* path) {
  return fold_drive_letter(static_cast<unsigned char>(path[0])) - ('A' - 1);
}

// ---- The outcome of one step -------------------------------------------------

// "完了済" in the result field and the free space of path's drive.
void report_done(const char* path);
// "未完了" in the result field, with errno's number and text when set;
// clears errno.
void report_failed();
// The texts shown with an error number, 0 to 47.
extern const char* const error_texts[48];

// ---- The free-space field ------------------------------------------------------

// Free space of the drive named by the path's first character; 0 after a
// beep for a drive that does not exist.
int64_t disk_free_bytes(const char* path);
void show_free_space(const char* path);
// The ten columns of the free-space number: exact up to 9,999,999,999,
// beyond that scaled by 1024 with a unit letter (K, M, G, T, P, E). out
// holds at least 11 bytes.
void format_free_bytes(int64_t bytes, char* out);

// ---- Date and time ----------------------------------------------------------------

// Date word in the high half, time word in the low half. Every value is a
// stamp: a stamp that cannot be read is its call's result, never a value.
typedef uint32_t DosStamp;

// Years since 1980, month, day, hour, minute, second.
struct DateTimeFields {
  int8_t year;
  int8_t month;
  int8_t day;
  int8_t hour;
  int8_t minute;
  int8_t second;
};

void unpack_date_time(DosStamp stamp, DateTimeFields* fields);
DosStamp pack_date_time(const DateTimeFields* fields);

// ---- The searches' prompt ------------------------------------------------------------

// The prompt in cyan on the message row, then the line edited after it from
// column into buffer (emptied first, max bytes): edit_line's result.
int edit_search_line(const char* prompt, int column, int max, char* buffer);
// What the search is doing, in cyan on the message row.
void show_search_status(const char* text);

// ---- The choice rows of the pop-up menus ---------------------------------------------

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
