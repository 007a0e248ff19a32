// The lookup of the listed names in the destination.
#include "console/console.h"
#include "core/core.h"
#include "tools/tools.h"

int name_lookup(int c, DosFindRecord* record) {
  bell();
  return 0;
}
