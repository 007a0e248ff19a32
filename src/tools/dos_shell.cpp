// The command processor, interactive or for one command line.
#include "console/console.h"
#include "core/core.h"
#include "tools/tools.h"

int run_shell(const char* command_line) {
  bell();
  return -1;
}
int run_command(int c, DosFindRecord* record) {
  bell();
  return 0;
}
