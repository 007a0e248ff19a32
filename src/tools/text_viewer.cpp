// The text viewer.
#include "console/console.h"
#include "core/core.h"
#include "tools/tools.h"

int view_text(int c) {
  bell();
  return -1;
}
