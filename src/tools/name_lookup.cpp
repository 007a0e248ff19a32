// The lookup of the listed names in the destination: a namesake there sets
// EF_FOUND, and a namesake with another stamp or size marks the entry (the
// same stamp and size unmark it), so that a copy takes only what is missing
// or different.
#include <cstdint>

#include "console/console.h"
#include "core/core.h"
#include "listview/listview.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"
#include "tools/tools.h"

int name_lookup(int c, DosFindRecord* record) {
  clear_message_area();
  draw_entry_cell(CELL_NORMAL, c);
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_CYAN);
  con_puts(CON_OUT, "只今、名前の検索中です");
  set_colour(COLOUR_WHITE);

  int16_t count = 0;
  for (int i = 0; i < entry_count; ++i) {
    if (stop_requested()) break;
    if (entry_flags[i] & (EF_PARENT | EF_GONE)) continue;

    append_entry_name(PATH_SOURCE, entry_names[i]);
    append_entry_name(PATH_DEST, entry_names[i]);
    dos_dest_name(source_path, dest_path, PATH_BUFFER_SIZE);
    if (dos_find_first(dest_path, find_attr, record) != 0) {
      entry_flags[i] &= static_cast<uint8_t>(~EF_FOUND);
    } else {
      entry_flags[i] |= EF_FOUND;
      ++count;
      uint16_t dest_date = record->date;
      uint16_t dest_time = record->time;
      uint32_t dest_size = record->size;
      append_entry_name(PATH_SOURCE, entry_names[i]);
      // The source entry vanished since the list was read: stop here.
      if (dos_find_first(source_path, find_attr, record) != 0) break;
      if (record->date == dest_date && record->time == dest_time && record->size == dest_size) {
        entry_flags[i] &= static_cast<uint8_t>(~EF_MARKED);
      } else {
        entry_flags[i] |= EF_MARKED;
      }
    }
    if (entry_on_page(i)) draw_entry_cell(CELL_NORMAL, i);
  }

  show_found_count(count);
  clear_field(0, MESSAGE_ROW, 0);
  draw_entry_cell(CELL_CURSOR, c);
  return count;
}
