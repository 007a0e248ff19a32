// The file under the cursor opened for the viewers.
#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "tools/tools.h"

int open_cursor_file(int c) {
  if (entry_flags[c] & (EF_GONE | EF_DIR)) {
    bell();
    return CURSOR_NOT_A_FILE;
  }
  append_entry_name(PATH_SOURCE, entry_names[c]);
  int handle = dos_open(source_path, 0);
  if (handle < 0) {
    report_failed();
    return CURSOR_OPEN_FAILED;
  }
  return handle;
}
