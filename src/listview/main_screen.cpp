// The whole view drawn afresh: the frame, the list, the brackets of the
// information line and the result field, the system-file indicator; and the
// key help shown over a fresh view.
#include "console/console.h"
#include "listview/listview.h"
#include "platform/screen/pc98.h"

namespace {

// The list area: 18 rows of 5 cells from row 1 of the character plane
// (A000h:00A0h); a one-row scroll moves the other 17 rows of 160 bytes.
constexpr uint32_t LIST_AREA_ADDRESS = 0xA00A0;
constexpr int LIST_SCROLL_BYTES = 17 * 160;
constexpr int LIST_PAGE_SIZE = 18 * 5;

}  // namespace

void draw_main_screen() {
  list_area_address = LIST_AREA_ADDRESS;
  scroll_bytes = LIST_SCROLL_BYTES;
  page_size = LIST_PAGE_SIZE;

  set_colour(COLOUR_MAGENTA);
  draw_box(0, 0, 80, 20);
  set_colour(COLOUR_WHITE);
  draw_list(0);
  draw_entry_cell(CELL_CURSOR, saved_cursor);

  set_colour(COLOUR_GREEN);
  locate(0, INFO_ROW);
  con_putc(CON_OUT, '[');
  locate(67, INFO_ROW);
  con_putc(CON_OUT, ']');
  locate(70, INFO_ROW);
  con_putc(CON_OUT, '[');
  locate(79, INFO_ROW);
  con_putc(CON_OUT, ']');

  set_colour(COLOUR_WHITE);
  locate(0, MESSAGE_ROW);
  con_puts(CON_ERR, "\033[s");
  locate(0, GUIDE_ROW);
  con_putc(CON_OUT, find_attr == FIND_ATTR_WITH_SYSTEM ? 'a' : ' ');
}

void show_help(int c) {
  // A fresh view shows no search hits and no done markers.
  for (int i = 0; i < entry_count; ++i) entry_flags[i] &= 0xFF & ~(EF_FOUND | EF_DONE);
  saved_cursor = c;
  draw_main_screen();
  clear_field(0, MESSAGE_ROW, 0);
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_CYAN);
  con_puts(CON_OUT, "実行:[CR]/決定:[SPACE]/中断:[ESC]/先頭:[CLR]/切換:[DEL]");
  set_colour(COLOUR_WHITE);
}
