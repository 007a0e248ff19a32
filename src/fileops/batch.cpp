// The batch run of the CR key. Until the per-entry operations exist it only
// opens directories; with entries marked it refuses what must never run and
// sounds the bell for the rest.
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "platform/screen/pc98.h"

int refuse_same_directory() {
  if (!(mode_flags & MF_TWO_PATH)) return 0;
  source_path[source_len] = '\0';
  dest_path[dest_len] = '\0';
  if (std::strcmp(source_path, dest_path) != 0) return 0;
  clear_message_area();
  view_same_path_message();
  return -1;
}

int run_batch(int c) {
  bool any_marked = false;
  for (int i = 0; i < entry_count; ++i) {
    if (entry_flags[i] & EF_MARKED) {
      any_marked = true;
      break;
    }
  }
  if (!any_marked) {
    if ((entry_flags[c] & EF_DIR) && !(entry_flags[c] & EF_GONE)) return navigate(c, NAV_OPEN);
    return c;
  }
  if (refuse_same_directory() != 0) return c;
  bell();
  return c;
}
