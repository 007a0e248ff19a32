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

// Whether the level path of depth d on path `which` followed by tail fits
// the path buffer with the spare bytes behind it.
bool item_path_fits(int which, int depth, const char* tail) {
  return walk_path_length(which, depth) + static_cast<int>(std::strlen(tail)) + 1 + STAMP_SPARE <= PATH_BUFFER_SIZE;
}

// Sets path `which` (PATH_SOURCE or PATH_DEST) to the level path of depth
// d followed by tail; -1 with errno at "Path not found" when that would not
// fit the path buffer with the spare bytes behind it: a cut path would name
// another item.
int build_item_path(int which, int depth, const char* tail) {
  if (!item_path_fits(which, depth, tail)) {
    errno = WALK_PATH_TOO_LONG;
    return -1;
  }
  append_walk_path(which, depth);
  std::strcat(which == PATH_SOURCE ? source_path : dest_path, tail);
  return 0;
}

// A directory item that is a link (rec): the walk never goes through it.
int treat_linked_dir(int mode, const DosFindRecord* rec) {
  if (mode == WALK_DELETE) {
    // The link goes by itself; what it points at is left whole, its
    // attributes included.
    return remove_dir(source_path) == 0 ? 0 : -1;
  }
  if (mode == WALK_COPY) {
    // Copied as the link; the date-time option, which gives an existing
    // destination its stamp alone, has none to give it.
    if (copy_opt_time) {
      errno = WALK_ACCESS_DENIED;
      return -1;
    }
    int copied = copy_link(rec);
    if (copied == 1) ++walk_skipped;
    return copied < 0 || copied == 2 ? -1 : 0;
  }
  if (mode == WALK_REMOVE_COPIED) {
    // The link the move copied, unchanged since, goes by itself; one found
    // now came after the copy, and stays.
    if (dos_copied_unchanged(source_path) != 1) {
      ++walk_kept;
      return 0;
    }
    return remove_dir(source_path) == 0 ? 0 : -1;
  }
  return 0;  // the attribute change leaves directories as they are
}

// Whether the directory source_path holds anything beside "." and "..":
// what the depth limit leaves untouched there (0 when it is empty).
int holds_anything() {
  int saved = errno;
  DosFindRecord rec;
  int n = static_cast<int>(std::strlen(source_path));
  if (n + 4 >= PATH_BUFFER_SIZE) return 1;
  std::strcpy(source_path + n, "\\*.*");
  int found = 0;
  if (dos_find_first(source_path, FIND_ATTR_WITH_SYSTEM, &rec) == 0) {
    found = rec.name[0] != '.' || dos_find_count_rest(&rec) > 0;
  }
  source_path[n] = '\0';
  errno = saved;
  return found;
}

}  // namespace

int kept_after_failed_removal() {
  // Another program may have added an entry meanwhile, which the drive's
  // listing of this batch does not show yet: the drive looks again.
  int saved = errno;
  dos_reset_drive(path_drive_number(source_path));
  errno = saved;
  if (!holds_anything()) return 0;
  errno = 0;
  return 1;
}

namespace {

// The line that says a walk stopped at the depth limit; 29 columns, so it
// ends at column 78 behind column 50.
constexpr int CUT_COLUMN = 50;
const char* const CUT_TEXT = "7階層より下は処理していません";

}  // namespace

void start_walk() {
  walk_depth = 0;
  walk_cut_deep = 0;
}

void show_walk_cut() {
  if (walk_cut_deep == 0) return;
  locate(CUT_COLUMN, MESSAGE_ROW);
  set_colour(COLOUR_RED);
  con_puts(CON_OUT, CUT_TEXT);
  set_colour(COLOUR_WHITE);
}

int tree_moves_whole(const char* name) {
  // A rename takes the tree whole: its names stay as they are.
  std::strncpy(walk_names[walk_depth], name, WALK_NAME_SIZE - 1);
  walk_names[walk_depth][WALK_NAME_SIZE - 1] = '\0';
  std::memcpy(walk_dest_names[walk_depth], walk_names[walk_depth], WALK_NAME_SIZE);
  int d = ++walk_depth;
  DosFindRecord* rec = &find_records[d];
  if (!item_path_fits(PATH_SOURCE, d, "*.*") || !item_path_fits(PATH_DEST, d, "")) return 0;
  build_item_path(PATH_SOURCE, d, "*.*");
  // Everything the level holds, also what the walk's own search leaves out.
  if (dos_find_first(source_path, FIND_ATTR_WITH_SYSTEM, rec) != 0) return 0;
  int whole = 1;
  do {
    if (rec->name[0] == '.') continue;
    bool dir = (rec->attrib & DOS_ATTR_DIRECTORY) != 0;
    // Left out by find_attr (a system file without /A): the walk would
    // leave it, and its directory, in the source.
    if (rec->attrib & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM) & ~find_attr) whole = 0;
    // Kept by the removal while the confirmation toggle is on.
    else if ((rec->attrib & DOS_ATTR_READONLY) && confirm_toggle()) whole = 0;
    // A link, device or FIFO: the walk refuses or cannot copy it.
    else if (dos_found_kind(rec) != DOS_FOUND_PLAIN) whole = 0;
    // A path the walk could not build.
    else if (!item_path_fits(PATH_SOURCE, d, rec->name) || !item_path_fits(PATH_DEST, d, rec->name)) whole = 0;
    else if (dir && d >= WALK_MAX_DEPTH) {
      build_item_path(PATH_SOURCE, d, rec->name);
      if (holds_anything()) whole = 0;  // below the depth limit
    } else if (dir && tree_moves_whole(rec->name) == 0) {
      whole = 0;
    }
  } while (whole && dos_find_next(rec) == 0);
  if (!whole) {
    dos_find_count_rest(rec);  // ends the search
    return 0;
  }
  --walk_depth;
  return 1;
}

int walk_path_length(int which, int depth) {
  int n = which == PATH_SOURCE ? source_len : dest_len;
  for (int k = 0; k < depth && k < WALK_MAX_DEPTH; ++k) {
    n += static_cast<int>(std::strlen(which == PATH_SOURCE ? walk_names[k] : walk_dest_names[k])) + 1;
  }
  return n;
}

int walk_subtree(const char* name, int mode) { return walk_subtree_into(name, name, mode); }

int walk_subtree_into(const char* name, const char* dest_name, int mode) {
  std::strncpy(walk_names[walk_depth], name, WALK_NAME_SIZE - 1);
  walk_names[walk_depth][WALK_NAME_SIZE - 1] = '\0';
  std::strncpy(walk_dest_names[walk_depth], dest_name, WALK_NAME_SIZE - 1);
  walk_dest_names[walk_depth][WALK_NAME_SIZE - 1] = '\0';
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
    // The destination's namesake of the item, or the name a new entry of
    // it gets there (another alias than the source's on an image).
    char item_dest[WALK_NAME_SIZE] = "";
    if (mode == WALK_COPY) {
      if (build_item_path(PATH_DEST, d, rec->name) != 0) return -1;
      dos_dest_name(source_path, dest_path, PATH_BUFFER_SIZE - STAMP_SPARE);
      std::strncpy(item_dest, dest_path + walk_path_length(PATH_DEST, d), WALK_NAME_SIZE - 1);
      item_dest[WALK_NAME_SIZE - 1] = '\0';
    }

    if (rec->attrib & DOS_ATTR_DIRECTORY) {
      if (dos_is_link(source_path) == 1) {
        if (treat_linked_dir(mode, rec) != 0) return -1;
        continue;
      }
      // The stamp the destination directory is to keep: the source's, or
      // its own when 最新 left it as it was.
      uint16_t keep_time = rec->time, keep_date = rec->date;
      bool own_stamp = false;
      if (mode == WALK_COPY) {
        int made = make_dest_dir(&find_records[0]);
        if (made < 0) return -1;
        note_copied(-1);
        if (made > 0) {
          own_stamp = true;
          keep_time = find_records[0].time;
          keep_date = find_records[0].date;
        }
      }
      int kept_before = walk_kept;
      if (d < WALK_MAX_DEPTH) {
        if (walk_subtree_into(rec->name, mode == WALK_COPY ? item_dest : rec->name, mode) != 0) return -1;
      } else if (holds_anything()) {
        // The depth limit: not entered, and what it holds stays untouched.
        ++walk_cut_deep;
        if (mode == WALK_REMOVE_COPIED) ++walk_kept;
      }
      if (mode == WALK_COPY && d < WALK_MAX_DEPTH) {
        if (build_item_path(PATH_SOURCE, d, rec->name) != 0 || build_item_path(PATH_DEST, d, item_dest) != 0) return -1;
        restamp_dir(own_stamp, keep_time, keep_date);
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
        if (remove_dir(source_path) != 0) {
          // A move leaves a directory it finds something new in.
          if (mode != WALK_REMOVE_COPIED || !kept_after_failed_removal()) return -1;
          ++walk_kept;
        }
      }
    } else if (mode == WALK_COPY) {
      // A link is copied as the link where the destination keeps links,
      // else as the file it leads to.
      int copied = dos_found_kind(rec) == DOS_FOUND_LINK && !copy_opt_time ? copy_link(rec) : 2;
      if (copied == 2) copied = copy_file(copy_buffer);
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
