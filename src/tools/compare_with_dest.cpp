// The compare of the file under the cursor with its namesake in the
// destination: only what the two directory entries say (date-time stamp and
// size) is compared; the contents are not read.
#include <cstdint>

#include "console/console.h"
#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"
#include "tools/tools.h"

namespace {

// Date word high, time word low: a later date-time is a larger number.
uint32_t stamp_of(const DosFindRecord& rec) {
  return (static_cast<uint32_t>(rec.date) << 16) | rec.time;
}

}  // namespace

int compare_with_dest(int c) {
  clear_message_area();
  if (!(mode_flags & MF_TWO_PATH)) return 0;
  if (entry_flags[c] & (EF_PARENT | EF_DIR | EF_GONE)) return 0;

  append_entry_name(PATH_SOURCE, entry_names[c]);
  append_entry_name(PATH_DEST, entry_names[c]);
  dos_dest_name(source_path, dest_path, PATH_BUFFER_SIZE);

  DosFindRecord* rec = &find_records[0];
  if (dos_find_first(source_path, find_attr, rec) != 0) {
    bell();
    return -1;
  }
  uint32_t source_stamp = stamp_of(*rec);
  uint32_t source_size = rec->size;
  locate(0, MESSAGE_ROW);

  if (dos_find_first(dest_path, find_attr, rec) != 0) {
    set_colour(COLOUR_RED);
    bell();
    con_puts(CON_OUT, "受け側に同名のファイルがありません");
    set_colour(COLOUR_WHITE);
    return -1;
  }
  uint32_t dest_stamp = stamp_of(*rec);
  // Both sizes are 32-bit and unsigned: their difference is taken in 64 bits
  // so that files over 2 GiB do not show it with the wrong sign.
  long long size_difference = static_cast<long long>(source_size) - static_cast<long long>(rec->size);

  set_colour(COLOUR_MAGENTA);
  bool stamps_differ = source_stamp != dest_stamp;
  bool sizes_differ = size_difference != 0;
  if (stamps_differ) {
    con_puts(CON_OUT, "ファイルの日時");
    con_puts(CON_OUT, dest_stamp > source_stamp ? "（旧）" : "（新）");
  }
  if (sizes_differ) {
    con_puts(CON_OUT, stamps_differ ? "・" : "ファイルの");
    con_printf(CON_OUT, "サイズ（%+lld）", size_difference);
  }
  if (stamps_differ || sizes_differ) {
    con_puts(CON_OUT, "が違います");
  } else {
    set_colour(COLOUR_CYAN);
    con_puts(CON_OUT, "ファイルの日時・サイズは同じです");
  }
  set_colour(COLOUR_WHITE);
  return stamps_differ || sizes_differ ? 1 : 0;
}
