// Drawing of the list area's cells and of the entry information line.
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "listview/listview.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"
#include "shared/shared.h"

namespace {

// Gone beats marked beats done: a moved entry is red whatever else it was.
int base_colour(uint8_t flags) {
  int colour = COLOUR_WHITE;
  if (flags & EF_GONE) {
    colour = COLOUR_RED;
  } else if (flags & EF_MARKED) {
    colour = COLOUR_YELLOW;
  } else if (flags & EF_DONE) {
    colour = COLOUR_CYAN;
  }
  if (flags & EF_FOUND) colour += COLOUR_UNDERLINE;
  return colour;
}

int marker_byte(uint8_t flags) {
  if (flags & EF_MARKED) return '*';
  if (flags & EF_DONE) return 0xA5;  // half-width middle dot
  return ' ';
}

}  // namespace

void draw_entry_cell(int style, int index) {
  uint8_t flags = entry_flags[index];
  int colour = base_colour(flags);
  int k = index - list_top;
  locate((k % 5) * 16 + 1, k / 5 + 1);
  con_putc(CON_OUT, marker_byte(flags));
  set_colour(style == CELL_CURSOR ? -colour : colour);
  con_put_name(CON_OUT, entry_names[index]);
  set_colour(COLOUR_WHITE);
}

void draw_list(int clear) {
  if (clear) {
    set_colour(COLOUR_WHITE);
    for (int row = 1; row <= 18; ++row) {
      locate(1, row);
      con_printf(CON_OUT, "%*s", 78, "");
    }
  }
  for (int i = list_top; i < list_top + page_size && i < entry_count; ++i) {
    draw_entry_cell(CELL_NORMAL, i);
  }
}

namespace {

// The information line's columns, 2 to 66 between the brackets at 0 and
// 67, cleared, and the closing bracket drawn again: the longest line (a
// ten-digit size, a three-digit year and four attribute words) reaches
// column 67, and nothing of it may stay behind a shorter one.
void clear_entry_info() {
  clear_field(2, INFO_ROW, 65);
  set_colour(COLOUR_GREEN);
  locate(67, INFO_ROW);
  con_putc(CON_OUT, ']');
  set_colour(COLOUR_WHITE);
}

}  // namespace

int show_entry_info(int index, DosFindRecord* rec) {
  clear_entry_info();
  locate(2, INFO_ROW);

  append_entry_name(PATH_SOURCE, entry_names[index]);
  std::strcpy(work_path, source_path + source_len);
  uint8_t flags = entry_flags[index];

  if (flags & EF_GONE) {
    set_colour(COLOUR_RED);
    con_put_name(CON_OUT, work_path);
    con_printf(CON_OUT, " は削除済み%sです", (flags & EF_DIR) ? "ディレクトリ" : "ファイル");
    set_colour(COLOUR_WHITE);
    return 0;
  }
  if (name_is_refused(work_path)) {
    set_colour(COLOUR_MAGENTA);
    con_put_name(CON_OUT, work_path);
    con_puts(CON_OUT, " は使用できない名前です");
    set_colour(COLOUR_WHITE);
    return -1;
  }
  // ".." has no entry of its own to look up; the directory's "." carries
  // the stamp of the directory being listed.
  if (flags & EF_PARENT) {
    source_path[source_len] = '.';
    source_path[source_len + 1] = '\0';
  }
  if (dos_find_first(source_path, find_attr, rec) != 0) {
    set_colour(COLOUR_MAGENTA);
    con_put_name(CON_OUT, work_path);
    con_puts(CON_OUT, " が見つかりません");
    bell();
    set_colour(COLOUR_WHITE);
    return -1;
  }

  set_colour(COLOUR_GREEN);
  con_put_name(CON_OUT, work_path);
  locate(14, INFO_ROW);

  DateTimeFields f;
  unpack_date_time(static_cast<DosStamp>((static_cast<uint32_t>(rec->date) << 16) | rec->time), &f);

  if (rec->attrib & DOS_ATTR_DIRECTORY) {
    con_puts(CON_OUT, " <DIR>    ");
  } else {
    con_printf(CON_OUT, " %9ld", static_cast<long>(rec->size));
  }
  con_printf(CON_OUT, " %02d-%02d-%02d", f.year + 80, f.month, f.day);
  con_printf(CON_OUT, " %02d:%02d:%02d", f.hour, f.minute, f.second);
  if (rec->attrib & DOS_ATTR_ARCHIVE) con_puts(CON_OUT, " <ARC>");
  if (rec->attrib & DOS_ATTR_SYSTEM) con_puts(CON_OUT, " <SYS>");
  if (rec->attrib & DOS_ATTR_HIDDEN) con_puts(CON_OUT, " <HID>");
  if (rec->attrib & DOS_ATTR_READONLY) con_puts(CON_OUT, " <RDO>");
  set_colour(COLOUR_WHITE);
  return 0;
}
