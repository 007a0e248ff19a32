// The hex dump.
#include "console/console.h"
#include "core/core.h"
#include "tools/tools.h"

int hex_dump(int c) {
  bell();
  return -1;
}
