// The file-name search over the tree below the listed directory: depth
// first, in directory order, down to NAME_SEARCH_MAX_DEPTH levels; the list
// moves to the directory that holds the first match.
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "listview/listview.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"
#include "shared/shared.h"
#include "tools/tools.h"

namespace {

static_assert(static_cast<int>(NAME_SEARCH_MAX_DEPTH) <= static_cast<int>(WALK_MAX_DEPTH), "one walk_names slot per level entered");

enum : int { NAME_MAX = 12, NAME_COLUMN = 17, NO_MATCH = -2, LISTING_FAILED = -1 };

// source_path: the directory of level walk_depth followed by tail.
void build_level_path(const char* tail) {
  append_walk_path(PATH_SOURCE, walk_depth);
  std::strcat(source_path, tail);
}

// A subdirectory is entered only while its path stays in the normal path
// form (64 bytes with the final '\'), as MS-DOS keeps directory paths: the
// list can then move there, and the name behind it always fits the buffer.
bool fits_below(const char* dir_name) {
  append_walk_path(PATH_SOURCE, walk_depth);
  return std::strlen(source_path) + std::strlen(dir_name) + 1 <= PATH_MAX_LEN;
}

bool is_dot_entry(const DosFindRecord& rec) { return rec.name[0] == '.'; }

}  // namespace

int find_in_tree(const char* name) {
  DosFindRecord* rec = &find_records[walk_depth];
  build_level_path(name);
  if (dos_find_first(source_path, find_attr, rec) == 0) return walk_depth;

  // Nothing below the deepest level is entered, so its listing only tells
  // whether it can be listed at all; when the name search found the
  // directory there, it can.
  bool deepest = walk_depth >= NAME_SEARCH_MAX_DEPTH;
  if (deepest && dos_last_error() != DOSERR_PATH_NOT_FOUND) {
    --walk_depth;
    return NO_MATCH;
  }
  build_level_path("*.*");
  if (deepest) {
    if (dos_find_first(source_path, find_attr, rec) != 0) return LISTING_FAILED;
    --walk_depth;
    return NO_MATCH;
  }
  // Only the subdirectories are listed: on a host drive the files then cost
  // nothing beyond the directory read. A directory without one still lists
  // when it has any entry at all (a drive's root has no "." to show it).
  if (dos_find_first(source_path, find_attr | DOS_FIND_SUBDIRS_ONLY, rec) != 0) {
    if (dos_last_error() != DOSERR_NO_MORE_FILES || dos_find_first(source_path, find_attr, rec) != 0)
      return LISTING_FAILED;
    --walk_depth;
    return NO_MATCH;
  }
  do {
    if (is_dot_entry(*rec) || !(rec->attrib & DOS_ATTR_DIRECTORY)) continue;
    if (!fits_below(rec->name)) continue;
    std::strcpy(walk_names[walk_depth], rec->name);
    ++walk_depth;
    int result = find_in_tree(name);
    if (result >= LISTING_FAILED) return result;
  } while (dos_find_next(rec) == 0);

  --walk_depth;
  return NO_MATCH;
}

int name_search(int c) {
  clear_message_area();
  draw_entry_cell(CELL_NORMAL, c);
  int n = edit_search_line("探索ファイル名 = ", NAME_COLUMN, NAME_MAX, work_path);
  clear_field(0, MESSAGE_ROW, 0);
  if (n <= 0) {
    draw_entry_cell(CELL_CURSOR, c);
    return c;
  }

  char shown[NAME_MAX * 2 + 1];
  safe_name_copy(shown, sizeof shown, work_path);
  char status[sizeof shown + 32];
  std::snprintf(status, sizeof status, "只今、 %s を探索中です", shown);
  show_search_status(status);

  walk_depth = 0;
  int level = find_in_tree(work_path);
  if (level >= 1) {
    append_walk_path(PATH_SOURCE, level);
    source_len = static_cast<int>(std::strlen(source_path));
    return navigate(c, NAV_RELOAD);
  }
  source_path[source_len] = '\0';

  clear_field(0, MESSAGE_ROW, 0);
  if (level < 0) {
    locate(0, MESSAGE_ROW);
    set_colour(COLOUR_RED);
    con_printf(CON_OUT, "[ %s ]は見つかりません", shown);
    set_colour(COLOUR_WHITE);
  }
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}
