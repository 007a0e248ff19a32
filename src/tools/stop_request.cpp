// What the tools that go through the whole list share: the stop request
// and the count of what they found.
#include "console/console.h"
#include "platform/screen/pc98.h"
#include "tools/tools.h"

int stop_requested() {
  if (poll_key() != KEY_ESC) return 0;
  return ask_confirm(CONFIRM_CONTINUE) == CONFIRM_NO;
}

void show_found_count(int count) {
  locate(RESULT_COLUMN, RESULT_ROW);
  set_colour(COLOUR_GREEN);
  con_printf(CON_OUT, "%4d件", count);
  set_colour(COLOUR_WHITE);
}
