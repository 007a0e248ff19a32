// Rename of the entry under the cursor; directories through an extended FCB.
#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"

int rename_entry(int c, DosFindRecord* record) {
  bell();
  return c;
}
int rename_dir(int i, const char* new_name) { return -1; }
