// Copying and moving the marked entries to the destination directory, with
// their dates, times and attributes; files through copy_buffer, directories
// made and stamped, whole trees through the walk.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "direntry/direntry.h"
#include "fileops/copy_progress.h"
#include "fileops/fileops.h"
#include "fileops/walk_support.h"
#include "platform/common/sjis.h"
#include "platform/screen/pc98.h"
#include "shared/shared.h"

namespace {

constexpr int NAME_PROMPT_COLUMN = 40;
constexpr int NAME_EDIT_COLUMN = 51;
constexpr int NAME_EDIT_WIDTH = 12;
constexpr int COLOUR_PROMPT = COLOUR_CYAN;
constexpr int COLOUR_REFUSAL = COLOUR_RED;
// Attribute mask of the searches for a source or destination item: hidden,
// system and directories found too.
constexpr int FIND_ANY = 0x17;
// The bits a directory's copy takes over: read-only, hidden, system, archive.
constexpr int DIR_ATTR_KEPT = 0x27;
// The name a unique file gets behind its directory: 8 + '.' + 3 and NUL.
constexpr int TEMP_NAME_ROOM = 13;

// Why an entry was refused before anything was touched.
// Why an entry was refused before anything was touched, or (copy_refusal)
// why the copy of one of its files was not kept.
enum Refusal { REFUSED_NONE, REFUSED_SAME, REFUSED_INSIDE, REFUSED_CHANGED, REFUSED_SOURCE_CHANGED, REFUSED_LINK };
// remove_source's result when something of the source stays because it was
// not copied or changed since.
constexpr int SOURCE_KEPT = -2;

bool move_mode() { return (mode_flags & MF_ALT_OP) != 0; }

uint32_t stamp_of(const DosFindRecord* rec) { return (static_cast<uint32_t>(rec->date) << 16) | rec->time; }

// The typed text of the new-name prompt as a name: the blanks that fill the
// name and extension fields are dropped ("README  .TXT" is README.TXT), as
// MS-DOS reads a padded 8.3 name. -1 when the text holds a path separator,
// which would send the copy into another directory.
int typed_name(const char* text, char* out) {
  int last_dot = -1;
  int n = static_cast<int>(std::strlen(text));
  for (int k = 0; k < n; ++k) {
    auto c = static_cast<unsigned char>(text[k]);
    if (veldo::sjis::is_lead(c) && k + 1 < n) {
      ++k;
      continue;
    }
    if (c == '\\' || c == '/' || c == ':') return -1;
    if (c == '.') last_dot = k;
  }
  int base_end = last_dot < 0 ? n : last_dot;
  int k = base_end;
  while (k > 0 && text[k - 1] == ' ') --k;
  std::memcpy(out, text, k);
  int o = k;
  if (last_dot >= 0) {
    int e = n;
    while (e > last_dot + 1 && text[e - 1] == ' ') --e;
    if (e > last_dot + 1) {
      out[o++] = '.';
      std::memcpy(out + o, text + last_dot + 1, e - last_dot - 1);
      o += e - last_dot - 1;
    }
  }
  out[o] = '\0';
  return 0;
}

// The new-name prompt: 0 with dest_path naming the typed name, -1 when the
// entry is skipped (ESC or an empty text), -2 for a text that is no name.
int ask_new_name(int i) {
  std::memcpy(work_path, entry_names[i], SLOT_SIZE);
  work_path[SLOT_SIZE - 1] = '\0';
  locate(NAME_PROMPT_COLUMN, MESSAGE_ROW);
  set_colour(COLOUR_PROMPT);
  con_puts(CON_OUT, "新・名前 = ");
  set_colour(COLOUR_WHITE);
  int n = edit_line(NAME_EDIT_COLUMN, MESSAGE_ROW, NAME_EDIT_WIDTH, work_path, 0);
  if (n <= 0) {
    clear_field(0, MESSAGE_ROW, 0);
    return -1;
  }
  char name[PATH_BUFFER_SIZE];
  if (typed_name(work_path, name) != 0) {
    errno = 2;  // as MS-DOS finds no such path
    return -2;
  }
  if (name[0] == '\0') {
    // Blanks alone are an emptied text.
    clear_field(0, MESSAGE_ROW, 0);
    return -1;
  }
  std::strcpy(dest_path + dest_len, name);
  return 0;
}

// Nothing is copied onto itself, also when one host directory is reached as
// two drives or through a link, and no directory into its own subtree.
int refuse_self_copy(bool dir, bool link, Refusal* refusal) {
  int relation = dos_path_relation(source_path, dest_path);
  if (relation == 1 || (dir && relation == 2)) {
    *refusal = relation == 1 ? REFUSED_SAME : REFUSED_INSIDE;
    errno = WALK_ACCESS_DENIED;
    return -1;
  }
  // A link to a directory is never gone through: its copy would leave the
  // marked tree. It is copied as the link, which the date-time option,
  // giving an existing destination its stamp alone, has no use for.
  if (dir && link && copy_opt_time) {
    errno = WALK_ACCESS_DENIED;
    return -1;
  }
  errno = 0;
  return 0;
}

// Right of the error number (column 30): the continue question that may
// follow takes the columns before it.
constexpr int REFUSAL_COLUMN = 50;

void show_refusal(Refusal refusal) {
  if (refusal == REFUSED_NONE) return;
  locate(REFUSAL_COLUMN, MESSAGE_ROW);
  set_colour(COLOUR_REFUSAL);
  con_puts(CON_OUT, refusal == REFUSED_SAME       ? "複写先が複写元と同じです"
                    : refusal == REFUSED_INSIDE   ? "複写先が複写元の中にあります"
                    : refusal == REFUSED_CHANGED  ? "移動元に複写後の変更があります"
                    : refusal == REFUSED_LINK     ? "複写先はリンクを保持できません"
                                                  : "複写中に複写元が変更されました");
  set_colour(COLOUR_WHITE);
}

// Whether the walk would move the whole tree of the marked directory
// (source_path) and show what a rename shows; both paths as they were.
bool tree_moves_as_renamed() {
  char source[PATH_BUFFER_SIZE], dest[PATH_BUFFER_SIZE];
  std::strcpy(source, source_path);
  std::strcpy(dest, dest_path);
  int saved = errno;
  walk_depth = 0;
  int whole = tree_moves_whole(source + source_len);
  walk_depth = 0;
  std::strcpy(source_path, source);
  std::strcpy(dest_path, dest);
  errno = saved;
  return whole == 1;
}

// A move is a rename, within one drive or between two drives of one host
// file system, when that ends as the copy and removal would: no destination
// yet, no date-time-only option, a source the removal could take, and no
// link, device or FIFO (a link moves as the contents it names; renamed, a
// relative one would point elsewhere). A directory moves so with its
// subtree (階層下), without 最新, which would compare its files one by one,
// and only when the walk would have moved all of it (tree_moves_whole).
// Anywhere else (another file system, an image drive) the move copies and
// removes. 0 moved, 1 not possible here.
int move_by_rename(int i) {
  if (!move_mode() || copy_opt_time) return 1;
  int saved = errno;
  int attr = dos_get_attr(source_path);
  bool dest_there = attr >= 0 && dos_get_attr(dest_path) >= 0;
  errno = saved;
  if (attr < 0 || dest_there) return 1;
  // A link moves as the link, its target text as it is, as a copy between
  // host drives makes it: renamed, whatever it leads to.
  if (dos_found_kind(&find_records[0]) == DOS_FOUND_LINK) {
    int moved = dos_move(source_path, dest_path);
    errno = saved;
    return moved == 0 ? 0 : 1;
  }
  if ((attr & DOS_ATTR_DIRECTORY) && (!opt_recurse || copy_opt_newer)) return 1;
  // The batch's look at the entry (slot 0) tells a device or FIFO.
  if (!(attr & DOS_ATTR_DIRECTORY) && dos_found_kind(&find_records[0]) == DOS_FOUND_SPECIAL) return 1;
  if (dos_is_link(source_path) != 0) {
    errno = saved;
    return 1;
  }
  int confirm = opt_confirm_copy;
  if ((attr & DOS_ATTR_READONLY) && confirm) return 1;
  if ((entry_flags[i] & EF_DIR) && !tree_moves_as_renamed()) return 1;
  if (dos_move(source_path, dest_path) != 0) {
    errno = saved;
    return 1;
  }
  return 0;
}

// A move between two drives removes its source only once the copy is on
// the destination's disk: what drives hold back is committed first. 0, or
// -1 (errno set) when that failed and the source stays.
int commit_other_drive() {
  if (path_drive_number(source_path) == path_drive_number(dest_path)) return 0;
  return dos_commit_disks() == 0 ? 0 : -1;
}

// Removes the source of a move whose copy is complete: only what the copy
// took and what has not changed since; SOURCE_KEPT (errno 0) when anything
// stays.
int remove_source(int i, bool link) {
  walk_kept = 0;
  if (link) {
    // The link itself, never what it leads to.
    if (dos_copied_unchanged(source_path) != 1) return SOURCE_KEPT;
    return (entry_flags[i] & EF_DIR) ? remove_dir(source_path) : dos_delete(source_path);
  }
  if (!(entry_flags[i] & EF_DIR)) {
    if (dos_copied_unchanged(source_path) != 1) return SOURCE_KEPT;
    clear_read_only(source_path);
    return dos_delete(source_path);
  }
  if (opt_recurse) {
    walk_depth = 0;  // walk_cut_deep stays as the copy's walk left it
    int r = walk_subtree(source_path + source_len, WALK_REMOVE_COPIED);
    std::strcpy(source_path, work_path);
    if (r != 0) return r;
    if (walk_kept > 0) return SOURCE_KEPT;
  }
  if (dos_copied_unchanged(source_path) != 1) return SOURCE_KEPT;
  clear_read_only(source_path);
  if (remove_dir(source_path) == 0) return 0;
  return kept_after_failed_removal() ? SOURCE_KEPT : -1;
}

// The directory part of dest_path (up to its last '\') with room for a
// unique name behind it; -1 when there is none.
int dest_directory(char* out) {
  int last = -1;
  for (int k = 0; dest_path[k] != '\0'; ++k) {
    if (veldo::sjis::is_lead(static_cast<unsigned char>(dest_path[k])) && dest_path[k + 1] != '\0') {
      ++k;
      continue;
    }
    if (dest_path[k] == '\\') last = k;
  }
  if (last < 0 || last + 1 + TEMP_NAME_ROOM > PATH_BUFFER_SIZE) {
    errno = WALK_PATH_TOO_LONG;
    return -1;
  }
  std::memcpy(out, dest_path, last + 1);
  out[last + 1] = '\0';
  return 0;
}

// Removes the unfinished copy, keeping the error that ended it.
void discard(const char* temp, int attr) {
  int saved = errno;
  if (attr & DOS_ATTR_READONLY) dos_set_attr(temp, attr & ~DOS_ATTR_READONLY);
  dos_delete(temp);
  errno = saved;
}

// Puts back the attributes of an old destination that a failed copy
// changed (-1: none changed), keeping the error that ended the copy.
void give_back_attr(int attr) {
  if (attr < 0) return;
  int saved = errno;
  dos_set_attr(dest_path, attr & DIR_ATTR_KEPT);
  errno = saved;
}

// With the date-time-only option: the existing destination gets the
// source's stamp, nothing else changes.
int stamp_existing(int source) {
  int dest = dos_open(dest_path, 0);
  if (dest < 0) {
    dos_close(source);
    return -1;
  }
  // The destination's stamp exactly as its source's (to the nanosecond
  // between host drives).
  int result = dos_carry_file(source, dest, 0);
  dos_close(source);
  if (dos_close(dest) != 0) result = -1;
  return result;
}

}  // namespace

void note_copied(int handle) {
  if (!move_mode() || copy_opt_time) return;
  int saved = errno;
  dos_note_copied(source_path, handle);
  errno = saved;
}

void restamp_dir(bool own, uint16_t time, uint16_t date) {
  // A host directory takes a new modification time whenever an entry is
  // added to it; the stamp given before its contents were copied is given
  // again. Image drives keep theirs (the call fails there, changing nothing).
  int saved = errno;
  if (own) {
    dos_set_dir_time(dest_path, time, date);
  } else {
    // The source's stamp (to the nanosecond between host drives) and, for
    // a whole copy, its permission bits, now that the contents are in.
    dos_carry_dir(source_path, dest_path, copy_opt_time ? 0 : 1);
  }
  errno = saved;
}

int get_file_stamp(int handle, DosStamp* stamp) {
  uint16_t time = 0, date = 0;
  if (dos_get_file_time(handle, &time, &date) != 0) return -1;
  *stamp = (static_cast<DosStamp>(date) << 16) | time;
  return 0;
}

// With 最新: whether the destination is to be kept, being as new as the
// source's stamp or newer. A destination whose stamp cannot be read may be
// the newer one: it is kept, as one that is newer.
static bool destination_is_newer(DosStamp stamp) {
  int dest = dos_open(dest_path, 0);
  if (dest < 0) {
    errno = 0;  // no destination yet: nothing to skip
    return false;
  }
  DosStamp dest_stamp = 0;
  int dest_known = get_file_stamp(dest, &dest_stamp) == 0;
  dos_close(dest);
  if (!dest_known || dest_stamp >= stamp) return true;
  errno = 0;
  return false;
}

// The data from source to dest block by block, with the progress of a long
// file and a look at ESC after every block: 0, or -1 when a block failed,
// the disk filled, ESC was pressed or the source changed meanwhile.
static int copy_blocks(int source, int dest, char* buffer) {
  int result = 0;
  progress_begin(source);
  for (;;) {
    long written = 0;
    long n = dos_copy_block(source, dest, buffer, COPY_BUFFER_SIZE, &written);
    if (n < 0) {
      result = -1;
      break;
    }
    if (n == 0) break;
    if (written < n) {
      result = -1;
      break;
    }
    progress_step(n);
    if (poll_key() == KEY_ESC) {
      result = -1;
      break;
    }
  }
  progress_end();
  if (result != -1 && dos_file_changed(source) == 1) {
    // Truncated, grown or written to while it was read: what was copied is
    // no copy of the file, and goes.
    copy_refusal = REFUSED_SOURCE_CHANGED;
    errno = 0;
    result = -1;
  }
  return result;
}

int copy_file(char* buffer) {
  int result = 0;
  errno = 0;
  int source = dos_open(source_path, 0);
  if (source < 0) return -1;
  // A copy takes its source's stamp: a source whose stamp cannot be read
  // is not copied (nothing is written).
  DosStamp stamp = 0;
  if (get_file_stamp(source, &stamp) != 0) {
    dos_close(source);
    return -1;
  }

  if (copy_opt_newer && destination_is_newer(stamp)) {
    dos_close(source);
    return 1;
  }
  if (copy_opt_time) return stamp_existing(source);

  // Over an existing file the new data goes into a file of its own in the
  // destination directory and takes the old file's place only once it is
  // complete and stamped: a full disk or an ESC never costs the old file.
  // A new destination is written in place and removed again on failure.
  int attr = dos_get_attr(source_path);
  if (attr < 0) {
    dos_close(source);
    return -1;
  }
  // Only an existing destination can be read-only: a new one costs one
  // look-up, not three.
  int old_attr = dos_get_attr(dest_path);
  bool overwrite = old_attr >= 0;
  // The attributes of an old file whose read-only bit clear_read_only took:
  // given back when the copy fails, so the old file stays as it was.
  int restore_attr = -1;
  if (overwrite && (old_attr & DOS_ATTR_READONLY)) {
    int kept = old_attr;
    clear_read_only(dest_path);
    old_attr = dos_get_attr(dest_path);
    if (old_attr >= 0 && !(old_attr & DOS_ATTR_READONLY)) restore_attr = kept;
  }
  if (overwrite && (old_attr & (DOS_ATTR_DIRECTORY | DOS_ATTR_READONLY))) {
    // As Create File refuses a read-only file or a directory.
    errno = WALK_ACCESS_DENIED;
    dos_close(source);
    return -1;
  }
  errno = 0;
  char temp[PATH_BUFFER_SIZE];
  int dest;
  if (overwrite) {
    dest = dest_directory(temp) == 0 ? dos_create_temp(temp, attr & ~DOS_ATTR_READONLY) : -1;
  } else {
    std::strcpy(temp, dest_path);
    dest = dos_create(temp, attr & ~DOS_ATTR_READONLY);
  }
  if (dest < 0) {
    dos_close(source);
    give_back_attr(restore_attr);
    return -1;
  }
  result = copy_blocks(source, dest, buffer);
  if (result != -1) {
    // The stamp, and between host drives the permission bits, owner and
    // extended attributes the source has.
    result = dos_carry_file(source, dest, 1);
  }
  if (result == 0) note_copied(source);
  dos_close(source);
  // The close completes the file (its entry, size and stamp): a failed one
  // leaves no finished copy.
  if (dos_close(dest) != 0) result = -1;
  if (result == 0 && (attr & DOS_ATTR_READONLY) && dos_set_attr(temp, attr) != 0) result = -1;
  if (result == 0 && overwrite && dos_replace(temp, dest_path) != 0) result = -1;
  if (result != 0) {
    discard(temp, attr);
    give_back_attr(restore_attr);
  }
  return result;
}

int make_dest_dir(DosFindRecord* record) {
  if (dos_find_first(source_path, FIND_ANY, record) != 0) return -1;
  int attrs = record->attrib & DIR_ATTR_KEPT;
  uint16_t time = record->time, date = record->date;
  uint32_t stamp = stamp_of(record);

  bool make = true;
  int saved = errno;
  if (dos_find_first(dest_path, FIND_ANY, record) == 0) {
    bool is_dir = (record->attrib & DOS_ATTR_DIRECTORY) != 0;
    if (copy_opt_newer && stamp_of(record) >= stamp) return 1;
    if (!is_dir) {
      // A file of that name: no directory can be made, and the date-time
      // option must not stamp the file with the directory's bits.
      errno = WALK_ACCESS_DENIED;
      return -1;
    }
    make = false;
  } else {
    errno = saved;  // not there yet
  }
  bool made = false;
  if (make && !copy_opt_time) {
    if (dos_mkdir(dest_path) != 0) return -1;
    made = true;
  }
  int r = write_dir_stamp(dest_path, time, date, record, DOS_ATTR_DIRECTORY);
  if (r != 0) {
    if (made) {
      int e = errno;
      dos_rmdir(dest_path);
      errno = e;
    }
    return r;
  }
  return dos_set_attr(dest_path, attrs) == 0 ? 0 : -1;
}

int copy_link(const DosFindRecord* rec) {
  if (copy_opt_newer) {
    // As for a file: a destination not older than the source stays.
    uint32_t stamp = stamp_of(rec);
    DosFindRecord there;
    int saved = errno;
    bool newer = dos_find_first(dest_path, FIND_ANY, &there) == 0 && stamp_of(&there) >= stamp;
    errno = saved;
    if (newer) return 1;
  }
  int r = dos_copy_link(source_path, dest_path);
  if (r == 0) {
    note_copied(DOS_NOTE_LINK_ITSELF);
    return 0;
  }
  if (r == 1) return 2;
  if (r == 2) {
    // No link can be kept there, and it leads to no file to copy instead.
    copy_refusal = REFUSED_LINK;
    errno = 0;
  }
  return -1;
}

int copy_entry(int i) {
  bool dir = (entry_flags[i] & EF_DIR) != 0;
  if (copy_opt_rename && !opt_recurse) {
    int asked = ask_new_name(i);
    if (asked == -1) return -1;
    if (asked == -2) {
      clear_field(0, MESSAGE_ROW, 0);
      report_failed();
      return -1;
    }
  }

  // The destination is the source's namesake there, or takes the name a
  // new entry of it gets (another alias than the source's on an image);
  // a name typed at the prompt stands as typed.
  if (!(copy_opt_rename && !opt_recurse)) dos_dest_name(source_path, dest_path, PATH_BUFFER_SIZE);

  Refusal refused = REFUSED_NONE;
  walk_cut_deep = 0;
  copy_refusal = REFUSED_NONE;
  // The batch's look at the entry (slot 0) tells a link.
  bool link = dos_found_kind(&find_records[0]) == DOS_FOUND_LINK;
  int result = refuse_self_copy(dir, link, &refused);
  bool renamed = false;
  if (result == 0) {
    dos_forget_copied();
    int as_link = 2;
    if (move_by_rename(i) == 0) {
      renamed = true;
    } else if (link && !copy_opt_time && (as_link = copy_link(&find_records[0])) != 2) {
      result = as_link;
    } else if (dir) {
      result = make_dest_dir(&find_records[0]);
      if (result >= 0) note_copied(-1);
      if (result == 0 && !opt_recurse) restamp_dir(false, 0, 0);
      if (result >= 0 && opt_recurse) {
        // The stamp the destination directory is to keep: its own when
        // 最新 left it as it was, else the source's (found again below).
        bool own_stamp = result > 0;
        uint16_t keep_time = find_records[0].time, keep_date = find_records[0].date;
        char dest_dir[PATH_BUFFER_SIZE];
        std::strcpy(dest_dir, dest_path);
        std::strcpy(work_path, source_path);
        start_walk();
        walk_skipped = 0;
        result = walk_subtree_into(source_path + source_len, dest_path + dest_len, WALK_COPY);
        std::strcpy(source_path, work_path);
        std::strcpy(dest_path, dest_dir);
        int walk_error = errno;
        restamp_dir(own_stamp, keep_time, keep_date);
        errno = walk_error;
        show_free_space(dest_path);
      }
    } else {
      result = copy_file(copy_buffer);
    }
  }

  // A tree the depth limit cut is not copied whole: the entry fails and
  // stays marked, while a move still removes what was copied of it.
  bool cut = walk_cut_deep > 0;
  entry_flags[i] &= static_cast<uint8_t>(~EF_DONE);
  if (result >= 0 && !cut) entry_flags[i] &= static_cast<uint8_t>(~EF_MARKED);
  if (result == 0 && cut) {
    if (move_mode() && !copy_opt_time && walk_skipped == 0) {
      int removed = commit_other_drive();
      if (removed == 0) removed = remove_source(i, link);
      if (removed != SOURCE_KEPT && removed != 0) result = removed;
      dos_forget_copied();
    }
    if (result == 0) {
      errno = 0;
      result = -1;
    }
  } else if (result == 0) {
    entry_flags[i] |= EF_DONE;
    if (renamed) {
      entry_flags[i] |= EF_GONE;
    } else if (move_mode() && !copy_opt_time && !(dir && opt_recurse && walk_skipped > 0)) {
      // The source goes only after its copy is complete and stamped, and on
      // the disk (another drive's writes held back go out first). With the
      // date-time option no data was copied, and a tree with files that
      // 最新 left alone was not copied whole: the source stays.
      result = commit_other_drive();
      if (result == 0) result = remove_source(i, link);
      if (result == 0) entry_flags[i] |= EF_GONE;
      if (result == SOURCE_KEPT) {
        errno = 0;
        refused = REFUSED_CHANGED;
      }
      dos_forget_copied();
    }
    if (result == 0) {
      report_entry_done(i, dest_path);
    } else if (entry_flags[i] & EF_DONE) {
      report_done(dest_path);
    }
  }
  clear_field(0, MESSAGE_ROW, 0);
  if (result >= 0) return 0;
  report_failed();
  show_refusal(copy_refusal != REFUSED_NONE ? static_cast<Refusal>(copy_refusal) : refused);
  show_walk_cut();
  return result;
}
