// The stop request of the tools that go through the whole list.
#include "console/console.h"
#include "tools/tools.h"

int stop_requested() {
  if (poll_key() != KEY_ESC) return 0;
  return ask_confirm(CONFIRM_CONTINUE) == CONFIRM_NO;
}
