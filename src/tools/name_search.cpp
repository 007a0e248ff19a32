// The file-name search over the tree below the listed directory.
#include "console/console.h"
#include "core/core.h"
#include "tools/tools.h"

int name_search(int c) {
  bell();
  return c;
}
