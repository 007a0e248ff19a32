// The prompt and the status line the name search and the data search show
// on the message row.
#include "console/console.h"
#include "shared/shared.h"

int edit_search_line(const char* prompt, int column, int max, char* buffer) {
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_CYAN);
  con_puts(CON_OUT, prompt);
  set_colour(COLOUR_WHITE);
  buffer[0] = '\0';
  return edit_line(column, MESSAGE_ROW, max, buffer, 0);
}

void show_search_status(const char* text) {
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_CYAN);
  con_puts(CON_OUT, text);
  set_colour(COLOUR_WHITE);
}
