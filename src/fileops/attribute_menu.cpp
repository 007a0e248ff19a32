// The attribute and date-time menu and the key handling both menus share.
#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"

int16_t menu_keep_date = 1;
int16_t menu_keep_time = 1;
int16_t menu_date_time[6];

int attribute_menu() {
  bell();
  return -1;
}
int menu_show_choice(int column, int row, const char* label) { return 0; }
int menu_step(int key, int row, int last_row, int* choice, int largest) { return row; }
int edit_date_time_row(int row, int column, int screen_row, char* text) { return -1; }
int parse_date_time(const char* text, const char* format, int first) { return -1; }
