// The attribute and date-time menu.
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "fileops/copy_progress.h"
#include "fileops/fileops.h"
#include "platform/screen/pc98.h"

int16_t menu_keep_date;
int16_t menu_keep_time;
int16_t menu_date_time[6];

void reset_fileops_state() {
  menu_keep_date = 1;
  menu_keep_time = 1;
  std::memset(menu_date_time, 0, sizeof menu_date_time);
  std::memset(rename_fcb, 0, sizeof rename_fcb);
  reset_progress_state();
  std::memset(held_entries, 0, sizeof held_entries);
  held_count = 0;
  held_path = nullptr;
}

namespace {

// The window and its places on the 80 x 25 screen.
enum : int {
  MENU_X = 25,
  MENU_Y = 8,
  MENU_W = 30,
  MENU_H = 9,
  LABEL_X = 27,
  FIRST_ROW_Y = 9,
  CHOICE_X = 43,
  CANCEL_X = 49,
};

// Menu rows: four attribute rows, the date, the time, the buttons.
constexpr int ROW_DATE = 4, ROW_TIME = 5, ROW_BUTTONS = 6;


enum : int { CHOICE_KEEP = 0, CHOICE_CLEAR = 1, CHOICE_SET = 2 };

const uint8_t row_bits[4] = {DOS_ATTR_READONLY, DOS_ATTR_HIDDEN, DOS_ATTR_SYSTEM, DOS_ATTR_ARCHIVE};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap(year)) return 29;
  return days[month - 1];
}

// The calendar is checked too: a day the month does not have cannot be
// stored as a host file time and would be an impossible stamp on a FAT disk.
bool valid_date(int year, int month, int day) {
  if (year < 1980 || year >= 2080 || month < 1 || month > 12) return false;
  return day >= 1 && day <= days_in_month(year, month);
}

bool valid_time(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

}  // namespace

int parse_date_time(const char* text, const char* format, int first) {
  int v[3] = {-1, -1, -1};
  if (std::sscanf(text, format, &v[0], &v[1], &v[2]) == EOF) {
    for (int i = 0; i < 3; ++i) menu_date_time[first + i] = -1;
    return 1;
  }
  bool valid;
  if (first == 0) {
    if (v[0] >= 0 && v[0] < 80) v[0] += 2000;
    if (v[0] >= 80 && v[0] < 100) v[0] += 1900;
    valid = valid_date(v[0], v[1], v[2]);
  } else {
    valid = valid_time(v[0], v[1], v[2]);
  }
  for (int i = 0; i < 3; ++i) menu_date_time[first + i] = static_cast<int16_t>(valid ? v[i] : -1);
  return valid ? 0 : -1;
}

int edit_date_time_row(int row, int column, int screen_row, char* text) {
  // Each visit starts empty; what an earlier visit typed stays on the
  // screen until typed over but is no longer part of the text.
  text[0] = '\0';
  for (;;) {
    int key = edit_line(column, screen_row, 8, text, 1);
    if (key == KEY_ESC) return -1;
    int result;
    if (row == ROW_DATE) {
      result = parse_date_time(text, "%d-%d-%d", 0);
      menu_keep_date = static_cast<int16_t>(result);
    } else {
      result = parse_date_time(text, "%d:%d:%d", 3);
      menu_keep_time = static_cast<int16_t>(result);
    }
    if (result >= 0) return key == KEY_UP ? row - 1 : row + 1;
    // Invalid: the row is left only once it is corrected or emptied.
    bell();
  }
}

int attribute_menu() {
  clear_message_area();
  popup_area(MENU_X, MENU_Y, MENU_W, MENU_H, 0);
  set_colour(COLOUR_MAGENTA);
  draw_box(MENU_X, MENU_Y, MENU_W, MENU_H);
  set_colour(COLOUR_CYAN);
  for (int r = 0; r <= ROW_TIME; ++r) {
    locate(LABEL_X, FIRST_ROW_Y + r);
    con_printf(CON_OUT, "%s：", label_table[LABEL_ATTRIBUTES + r]);
  }
  set_colour(COLOUR_WHITE);

  int choice[4] = {CHOICE_KEEP, CHOICE_KEEP, CHOICE_KEEP, CHOICE_KEEP};
  for (int r = 0; r < 4; ++r) menu_draw_choices(CHOICE_X, FIRST_ROW_Y + r, LABEL_MENU_BOX, CHOICE_SET, choice[r]);
  set_colour(COLOUR_WHITE);
  menu_keep_date = 1;
  menu_keep_time = 1;
  locate(CHOICE_X, FIRST_ROW_Y + ROW_BUTTONS);
  con_printf(CON_OUT, "%s  %s", label_table[LABEL_MENU_CONFIRM], label_table[LABEL_MENU_CANCEL]);

  int row = 0;
  while (row >= 0 && row <= ROW_BUTTONS) {
    if (row < ROW_DATE) {
      row = menu_choice_row(CHOICE_X, FIRST_ROW_Y + row, LABEL_MENU_BOX, CHOICE_SET, &choice[row], row, ROW_BUTTONS);
    } else if (row <= ROW_TIME) {
      row = edit_date_time_row(row, CHOICE_X, FIRST_ROW_Y + row, work_path);
    } else {
      row = menu_buttons_row(CHOICE_X, CANCEL_X, FIRST_ROW_Y + ROW_BUTTONS, ROW_BUTTONS);
    }
  }
  popup_area(MENU_X, MENU_Y, MENU_W, MENU_H, 1);
  if (row < 0) return -1;

  int keep = 0;
  int set = 0;
  for (int r = 0; r < 4; ++r) {
    if (choice[r] == CHOICE_KEEP) keep |= row_bits[r];
    if (choice[r] == CHOICE_SET) set |= row_bits[r];
  }
  return keep << 8 | set;
}
