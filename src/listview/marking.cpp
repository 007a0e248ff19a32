// Marking entries for the batch run, and sorting the entry table by name.
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "listview/listview.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"

namespace {

// The sort key is the display slot with the separator read as '.', so files
// and directories sort together; the blank padding makes AB sort before ABC.
// It is held as two big-endian words so that comparing words compares the
// bytes as unsigned, and everything after a NUL is zero, so the order is
// strcmp's.
struct SortKey {
  uint64_t high;  // bytes 0-7
  uint32_t low;   // bytes 8-11
};

SortKey sort_key(const char* slot) {
  unsigned char b[12];
  bool ended = false;
  for (int i = 0; i < 12; ++i) {
    unsigned char ch = i == 8 ? '.' : static_cast<unsigned char>(slot[i]);
    if (ch == '\0') ended = true;
    b[i] = ended ? 0 : ch;
  }
  SortKey k{0, 0};
  for (int i = 0; i < 8; ++i) k.high = (k.high << 8) | b[i];
  for (int i = 8; i < 12; ++i) k.low = (k.low << 8) | b[i];
  return k;
}

bool greater(const SortKey& a, const SortKey& b) {
  return a.high > b.high || (a.high == b.high && a.low > b.low);
}

SortKey sort_keys[MAX_ENTRIES];

void exchange_entries(int a, int b) {
  SortKey key = sort_keys[a];
  sort_keys[a] = sort_keys[b];
  sort_keys[b] = key;
  char slot[SLOT_SIZE];
  std::memcpy(slot, entry_names[a], SLOT_SIZE);
  std::memcpy(entry_names[a], entry_names[b], SLOT_SIZE);
  std::memcpy(entry_names[b], slot, SLOT_SIZE);
  uint8_t flags = entry_flags[a];
  entry_flags[a] = entry_flags[b];
  entry_flags[b] = flags;
}

void show_busy_message(int colour, const char* text) {
  clear_field(0, MESSAGE_ROW, 0);
  locate(0, MESSAGE_ROW);
  set_colour(colour);
  con_puts(CON_OUT, text);
  set_colour(COLOUR_WHITE);
}

// Shared by mark-all and unmark-all: the cells on the page are redrawn as
// their flags change, the cursor cell last.
int apply_to_all(int c, const char* text, uint8_t set_bits, uint8_t keep_mask, bool skip_special) {
  draw_entry_cell(CELL_NORMAL, c);
  show_busy_message(COLOUR_GREEN, text);
  for (int i = 0; i < entry_count; ++i) {
    if (skip_special) {
      if (!(entry_flags[i] & (EF_PARENT | EF_GONE))) entry_flags[i] |= set_bits;
    } else {
      entry_flags[i] &= keep_mask;
    }
    if (entry_on_page(i)) draw_entry_cell(CELL_NORMAL, i);
  }
  clear_field(0, MESSAGE_ROW, 0);
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}

}  // namespace

int toggle_mark(int c) {
  if (!(entry_flags[c] & (EF_PARENT | EF_GONE))) {
    append_entry_name(PATH_SOURCE, entry_names[c]);
    if (dos_find_first(source_path, find_attr, &find_records[0]) != 0) {
      // Another program removed it: show it as gone rather than mark a ghost.
      bell();
      entry_flags[c] |= EF_GONE;
    } else {
      entry_flags[c] ^= EF_MARKED;
      if ((entry_flags[c] & EF_MARKED) && opt_confirm_copy && (mode_flags & MF_TWO_PATH)) {
        append_entry_name(PATH_DEST, entry_names[c]);
        dos_dest_name(source_path, dest_path, PATH_BUFFER_SIZE);
        if (dos_find_first(dest_path, find_attr, &find_records[0]) == 0 &&
            ask_confirm(CONFIRM_OVERWRITE) != CONFIRM_YES) {
          entry_flags[c] ^= EF_MARKED;
        }
      }
    }
  }
  draw_entry_cell(CELL_CURSOR, c);
  return cursor_right(c);
}

int mark_all(int c) {
  return apply_to_all(c, "只今、全部を決定中です", EF_MARKED, 0xFF, true);
}

int unmark_all(int c, int mask) {
  return apply_to_all(c, "只今、決定の取消中です", 0, static_cast<uint8_t>(mask), false);
}

void sort_entries(int c) {
  clear_message_area();
  draw_entry_cell(CELL_NORMAL, c);
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_CYAN);
  con_puts(CON_OUT, "只今、名前を並べ換え中です");
  set_colour(COLOUR_WHITE);

  for (int i = 0; i < entry_count; ++i) sort_keys[i] = sort_key(entry_names[i]);
  for (int i = 0; i < entry_count - 1; ++i) {
    if (entry_flags[i] & EF_PARENT) continue;
    for (int j = i + 1; j < entry_count; ++j) {
      if (entry_flags[j] & (EF_PARENT | EF_GONE)) continue;
      if ((entry_flags[i] & EF_GONE) || greater(sort_keys[i], sort_keys[j])) exchange_entries(i, j);
    }
  }

  clear_field(0, MESSAGE_ROW, 0);
  saved_cursor = c;
  draw_main_screen();
}
