// The data search over the listed files.
#include "console/console.h"
#include "core/core.h"
#include "tools/tools.h"

int data_search(int c) {
  bell();
  return 0;
}
