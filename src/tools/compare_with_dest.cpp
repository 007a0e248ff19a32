// The compare of the file under the cursor with its namesake in the destination.
#include "console/console.h"
#include "core/core.h"
#include "tools/tools.h"

int compare_with_dest(int c) {
  bell();
  return 0;
}
