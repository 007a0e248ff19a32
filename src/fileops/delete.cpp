// Deleting the marked files and directories, and the two helpers that the
// move and the walk share: removing a directory that may be its drive's
// current directory, and making a read-only item deletable.
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "fileops/walk_support.h"
#include "shared/shared.h"

namespace {

constexpr int READ_ONLY_CLEARED = 0x3E;

}  // namespace

void clear_read_only(const char* path) {
  if (confirm_toggle()) return;
  int attr = dos_get_attr(path);
  if (attr < 0) return;
  int saved = errno;
  dos_set_attr(path, attr & READ_ONLY_CLEARED);
  errno = saved;
}

int remove_dir(char* path) {
  // The drive's current directory, then the path's parent ("\\.." added to
  // a whole path): a buffer of its own, so that no caller's data is
  // overwritten.
  char scratch[PATH_BUFFER_SIZE + 4];
  std::strcpy(scratch, path);
  int drive = path_drive_number(path);
  if (dos_get_current_dir(drive, scratch + 3) != 0) return -1;
  // MS-DOS refuses to remove the current directory of a drive: when the
  // path is that directory or one holding it (every such path sorts no
  // later), the drive moves to the path's parent first and stays there.
  const auto* a = reinterpret_cast<const unsigned char*>(path);
  const auto* b = reinterpret_cast<const unsigned char*>(scratch);
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  if (*a <= *b) {
    std::strcpy(scratch, path);
    std::strcat(scratch, "\\..");
    if (dos_chdir(scratch) != 0) return -1;
  }
  return dos_rmdir(path) == 0 ? 0 : -1;
}

int delete_entry(int i) {
  // A link to a directory goes by itself: nothing behind it is walked or
  // has its attributes changed.
  bool link = (entry_flags[i] & EF_DIR) && dos_is_link(source_path) == 1;
  if (!link) clear_read_only(source_path);
  int result;
  walk_cut_deep = 0;
  if (entry_flags[i] & EF_DIR) {
    std::strcpy(work_path, source_path);
    result = 0;
    if (opt_recurse && !link) {
      start_walk();
      result = walk_subtree(source_path + source_len, WALK_DELETE);
      std::strcpy(source_path, work_path);
      show_free_space(source_path);
    }
    if (result == 0) result = remove_dir(source_path);
  } else {
    result = dos_delete(source_path);
  }
  clear_field(0, MESSAGE_ROW, 0);
  if (result == 0) {
    entry_flags[i] = static_cast<uint8_t>((entry_flags[i] & ~EF_MARKED) | EF_GONE);
    report_entry_done(i, source_path);
  } else {
    report_failed();
    show_walk_cut();
  }
  return result;
}
