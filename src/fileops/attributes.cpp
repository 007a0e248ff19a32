// Attribute and date-time change of files and directories: the four
// attribute bits kept, cleared or set, and the date and the time of the
// stamp each kept or replaced by the menu's. A file's stamp is set through
// a handle; a directory's through the directory time-stamp writer.
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "direntry/direntry.h"
#include "fileops/fileops.h"
#include "fileops/walk_support.h"
#include "platform/screen/pc98.h"

namespace {

// The bits an attribute change can touch: read-only, hidden, system,
// archive; the directory and volume bits never change.
constexpr int kChangeableBits = 0x27;
constexpr int kSetBits = 0x3F;
// The menu's full year is made years since 1980 by the low byte of year
// + 68 (1980 + 68 = 2048 = 800h).
constexpr int kYearToDosYears = 68;

// apply_date_time with the search mask given: the item just made a system
// file is still found (find_attr leaves system files out without /A), so
// the change it took is reported as done.
int apply_date_time_found_with(char* path, DosFindRecord* record, int mask);

}  // namespace

int change_entry_attributes(int i, int attr_change) {
  int result;
  if ((entry_flags[i] & EF_DIR) && opt_recurse) {
    // Only the files below change; the marked directory keeps its own.
    char name[WALK_NAME_SIZE];
    std::strncpy(name, source_path + source_len, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    start_walk();
    result = walk_subtree(name, attr_change);
    // Files below the depth limit kept their attributes: not done.
    if (result == 0 && walk_cut_deep) result = -1;
  } else {
    walk_cut_deep = 0;
    result = apply_attributes(source_path, attr_change);
  }
  clear_field(0, MESSAGE_ROW, 0);
  if (result != 0) {
    report_failed();
    show_walk_cut();
  } else {
    locate(RESULT_COLUMN, RESULT_ROW);
    set_colour(COLOUR_CYAN);
    con_puts(CON_OUT, "属性済\n");
    set_colour(COLOUR_WHITE);
    entry_flags[i] &= static_cast<uint8_t>(~EF_MARKED);
  }
  return result;
}

int apply_attributes(char* path, int attr_change) {
  int present = dos_get_attr(path);
  if (present < 0) return -1;
  int keep = (attr_change >> 8) & 0xFF;
  int next = (present & keep) | (attr_change & kSetBits);
  if (next != (present & kChangeableBits) && dos_set_attr(path, next) != 0) return -1;
  return apply_date_time_found_with(path, &find_records[0], find_attr | (next & DOS_ATTR_SYSTEM));
}

int apply_date_time(char* path, DosFindRecord* record) { return apply_date_time_found_with(path, record, find_attr); }

namespace {

int apply_date_time_found_with(char* path, DosFindRecord* record, int mask) {
  if (dos_find_first(path, mask, record) != 0) {
    bell();
    return -1;
  }
  DateTimeFields fields;
  unpack_date_time(static_cast<DosStamp>((static_cast<uint32_t>(record->date) << 16) | record->time), &fields);
  if (merge_menu_date_time(&fields) == 1) return 0;
  DosStamp stamp = pack_date_time(&fields);
  uint16_t time = static_cast<uint16_t>(stamp & 0xFFFF);
  uint16_t date = static_cast<uint16_t>((static_cast<uint32_t>(stamp) >> 16) & 0xFFFF);
  if (record->attrib & DOS_ATTR_DIRECTORY) return write_dir_stamp(path, time, date, record, DOS_ATTR_DIRECTORY);

  int handle = dos_open(path, 0);
  if (handle < 0) return -1;
  int result = dos_set_file_time(handle, time, date);
  set_last_access_date(handle, stamp);
  dos_close(handle);
  return result;
}

}  // namespace

int merge_menu_date_time(DateTimeFields* fields) {
  if (menu_keep_date && menu_keep_time) return 1;
  if (!menu_keep_date) {
    fields->year = static_cast<int8_t>(static_cast<uint8_t>(menu_date_time[0] + kYearToDosYears));
    fields->month = static_cast<int8_t>(menu_date_time[1]);
    fields->day = static_cast<int8_t>(menu_date_time[2]);
  }
  if (!menu_keep_time) {
    fields->hour = static_cast<int8_t>(menu_date_time[3]);
    fields->minute = static_cast<int8_t>(menu_date_time[4]);
    fields->second = static_cast<int8_t>(menu_date_time[5]);
  }
  return 0;
}

int set_last_access_date(int handle, DosStamp stamp) {
  // A system without last-access dates fails the query; that is no error
  // of the change, so the pending error number stays as it was.
  int saved_errno = errno;
  uint16_t accessed = 0;
  int result = 0;
  if (dos_get_access_date(handle, &accessed) != 0) {
    result = -1;
  } else if (accessed != 0) {
    uint16_t date = static_cast<uint16_t>((static_cast<uint32_t>(stamp) >> 16) & 0xFFFF);
    result = dos_set_access_date(handle, date) == 0 ? 0 : -1;
  }
  errno = saved_errno;
  return result;
}
