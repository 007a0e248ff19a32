// The subtree walk: a marked directory's contents level by level, depth
// first, each item deleted, copied to its mirrored place or changed.
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "fileops/walk_support.h"

namespace {

constexpr int ITEM_COLUMN = 40;
constexpr int ITEM_WIDTH = 16;
constexpr int COLOUR_ITEM = COLOUR_CYAN;
// The directory stamp writer appends "\*.*" behind a directory's path for a
// moment, so a path it is given keeps that many bytes free.
constexpr int STAMP_SPARE = 4;

void show_item(const char* name) {
  clear_field(ITEM_COLUMN, MESSAGE_ROW, ITEM_WIDTH);
  locate(ITEM_COLUMN, MESSAGE_ROW);
  set_colour(COLOUR_ITEM);
  char shown[WALK_NAME_SIZE * 4];
  safe_name_copy(shown, sizeof shown, name);
  con_printf(CON_OUT, "( %s )", shown);
  set_colour(COLOUR_WHITE);
}

// Sets path `which` (PATH_SOURCE or PATH_DEST) to the level path of depth
// d followed by tail; -1 with errno at "Path not found" when that would not
// fit the path buffer with the spare bytes behind it: a cut path would name
// another item.
int build_item_path(int which, int depth, const char* tail) {
  if (walk_path_length(which, depth) + static_cast<int>(std::strlen(tail)) + 1 + STAMP_SPARE >
      PATH_BUFFER_SIZE) {
    errno = WALK_PATH_TOO_LONG;
    return -1;
  }
  append_walk_path(which, depth);
  std::strcat(which == PATH_SOURCE ? source_path : dest_path, tail);
  return 0;
}

// A directory item that is a link: the walk never goes through it.
int treat_linked_dir(int mode) {
  if (mode == WALK_DELETE) {
    // The link goes by itself; what it points at is left whole, its
    // attributes included.
    return remove_dir(source_path) == 0 ? 0 : -1;
  }
  if (mode == WALK_COPY) {
    errno = WALK_ACCESS_DENIED;
    return -1;
  }
  // A move copies no link to a directory: one found now came after the
  // copy, and stays.
  if (mode == WALK_REMOVE_COPIED) ++walk_kept;
  return 0;  // the attribute change leaves directories as they are
}

}  // namespace

int walk_path_length(int which, int depth) {
  int n = which == PATH_SOURCE ? source_len : dest_len;
  for (int k = 0; k < depth && k < WALK_MAX_DEPTH; ++k) n += static_cast<int>(std::strlen(walk_names[k])) + 1;
  return n;
}

int walk_subtree(const char* name, int mode) {
  std::strncpy(walk_names[walk_depth], name, WALK_NAME_SIZE - 1);
  walk_names[walk_depth][WALK_NAME_SIZE - 1] = '\0';
  int d = ++walk_depth;
  DosFindRecord* rec = &find_records[d];

  if (build_item_path(PATH_SOURCE, d, "*.*") != 0) return -1;
  if (mode == WALK_COPY && walk_path_length(PATH_DEST, d) + 1 + STAMP_SPARE > PATH_BUFFER_SIZE) {
    errno = WALK_PATH_TOO_LONG;
    return -1;
  }
  if (dos_find_first(source_path, find_attr, rec) != 0) return -1;

  do {
    if (rec->name[0] == '.') continue;
    show_item(rec->name);
    if (build_item_path(PATH_SOURCE, d, rec->name) != 0) return -1;
    if (mode == WALK_COPY && build_item_path(PATH_DEST, d, rec->name) != 0) return -1;

    if (rec->attrib & DOS_ATTR_DIRECTORY) {
      if (dos_is_link(source_path) == 1) {
        if (treat_linked_dir(mode) != 0) return -1;
        continue;
      }
      // The stamp the destination directory is to keep: the source's, or
      // its own when 最新 left it as it was.
      uint16_t keep_time = rec->time, keep_date = rec->date;
      if (mode == WALK_COPY) {
        int made = make_dest_dir(&find_records[0]);
        if (made < 0) return -1;
        note_copied(-1);
        if (made > 0) {
          keep_time = find_records[0].time;
          keep_date = find_records[0].date;
        }
      }
      int kept_before = walk_kept;
      if (d < WALK_MAX_DEPTH && walk_subtree(rec->name, mode) != 0) return -1;
      if (mode == WALK_COPY && d < WALK_MAX_DEPTH) {
        if (build_item_path(PATH_DEST, d, rec->name) != 0) return -1;
        restamp_dir(keep_time, keep_date);
      }
      if (mode == WALK_DELETE || mode == WALK_REMOVE_COPIED) {
        if (build_item_path(PATH_SOURCE, d, rec->name) != 0) return -1;
        // A move leaves a directory that keeps anything, or that is not
        // the one it copied.
        if (mode == WALK_REMOVE_COPIED && (walk_kept > kept_before || dos_copied_unchanged(source_path) != 1)) {
          if (walk_kept == kept_before) ++walk_kept;
          continue;
        }
        clear_read_only(source_path);
        if (remove_dir(source_path) != 0) return -1;
      }
    } else if (mode == WALK_COPY) {
      int copied = copy_file(copy_buffer);
      if (copied < 0) return -1;
      if (copied > 0) ++walk_skipped;
    } else {
      if (mode == WALK_REMOVE_COPIED && dos_copied_unchanged(source_path) != 1) {
        // Not copied (made after the copy) or changed since: it stays.
        ++walk_kept;
        continue;
      }
      clear_read_only(source_path);
      int r = mode < 0 ? dos_delete(source_path) : apply_attributes(source_path, mode);
      if (r != 0) return -1;
    }
  } while (dos_find_next(rec) == 0);

  // Find Next ends with "no more files", and look-ups of destinations that
  // did not exist yet failed on the way: nothing of that is left to report.
  errno = 0;
  --walk_depth;
  return 0;
}
