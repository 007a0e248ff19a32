// What the viewers share: the file under the cursor opened, and the mark
// at the end of what they show.
#include "console/console.h"
#include "core/core.h"
#include "platform/screen/pc98.h"
#include "shared/shared.h"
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

void show_view_done() {
  set_colour(-COLOUR_CYAN);
  con_puts(CON_OUT, "完了");
  set_colour(COLOUR_WHITE);
  con_puts(CON_OUT, "    ");
}
