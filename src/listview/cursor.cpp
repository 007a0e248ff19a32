// Cursor movement over the list, one-row scrolling through text memory,
// paging and the jumps to the ends. Keys that cannot move do nothing: the
// cursor never wraps and the edges do not beep.
#include <cstring>

#include "console/console.h"
#include "listview/listview.h"
#include "platform/screen/pc98.h"

namespace {

// The attribute plane lies this far above the character plane.
constexpr uint32_t ATTRIBUTE_PLANE_OFFSET = 0x2000;
constexpr uint32_t ROW_BYTES = 160;

}  // namespace

// Moves count bytes of text memory from source to destination (linear
// addresses), overlapping or not, in either direction: the bytes arrive as
// they were before the move. A range that leaves text memory moves nothing.
void move_text_memory(uint32_t source, uint32_t destination, int count) {
  if (count <= 0 || source == destination) return;
  uint8_t* from = text_memory(source);
  uint8_t* to = text_memory(destination);
  uint8_t* from_last = text_memory(source + static_cast<uint32_t>(count) - 1);
  uint8_t* to_last = text_memory(destination + static_cast<uint32_t>(count) - 1);
  if (!from || !to || !from_last || !to_last) return;
  std::memmove(to, from, static_cast<size_t>(count));
}

void scroll_rows_up() {
  move_text_memory(list_area_address + ROW_BYTES, list_area_address, scroll_bytes);
  move_text_memory(list_area_address + ROW_BYTES + ATTRIBUTE_PLANE_OFFSET,
                   list_area_address + ATTRIBUTE_PLANE_OFFSET, scroll_bytes);
  list_top += 5;
  clear_field(1, 18, 78);  // the bottom row of the list, inside the frame
  for (int i = list_top + page_size - 5; i < list_top + page_size && i < entry_count; ++i) {
    draw_entry_cell(CELL_NORMAL, i);
  }
}

void scroll_rows_down() {
  move_text_memory(list_area_address, list_area_address + ROW_BYTES, scroll_bytes);
  move_text_memory(list_area_address + ATTRIBUTE_PLANE_OFFSET,
                   list_area_address + ROW_BYTES + ATTRIBUTE_PLANE_OFFSET, scroll_bytes);
  list_top -= 5;
  for (int i = list_top; i < list_top + 5; ++i) draw_entry_cell(CELL_NORMAL, i);
}

int cursor_right(int c) {
  if (c >= entry_count - 1) return c;
  draw_entry_cell(CELL_NORMAL, c);
  if (c - list_top + 1 == page_size) scroll_rows_up();
  ++c;
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}

int cursor_left(int c) {
  if (c <= 0) return c;
  draw_entry_cell(CELL_NORMAL, c);
  if (c == list_top) scroll_rows_down();
  --c;
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}

int cursor_up(int c) {
  if (c - list_top > 4) {
    draw_entry_cell(CELL_NORMAL, c);
    c -= 5;
  } else if (list_top > 0) {
    draw_entry_cell(CELL_NORMAL, c);
    scroll_rows_down();
    c -= 5;
  } else {
    return c;
  }
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}

int cursor_down(int c) {
  if (entry_count - c > 5 && c - list_top < page_size - 5) {
    draw_entry_cell(CELL_NORMAL, c);
    c += 5;
  } else if (entry_count - list_top > page_size) {
    draw_entry_cell(CELL_NORMAL, c);
    scroll_rows_up();
    c += 5;
    if (c > entry_count - 1) c = entry_count - 1;
  } else {
    return c;
  }
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}

int jump_home(int c, int to_end) {
  draw_entry_cell(CELL_NORMAL, c);
  if (!to_end) {
    if (c == 0) {
      c = (page_size < entry_count ? page_size : entry_count) - 1;
    } else {
      if (list_top > 0) {
        list_top = 0;
        draw_list(1);
      }
      c = 0;
    }
  } else if (c < entry_count - 1) {
    if (list_top + page_size < entry_count) {
      list_top = (entry_count + 4) / 5 * 5 - page_size;
      draw_list(1);
    }
    c = entry_count - 1;
  } else {
    c = list_top;
  }
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}

int roll_up(int c) {
  if (list_top + page_size >= entry_count) return c;
  draw_entry_cell(CELL_NORMAL, c);
  scroll_rows_up();
  if (c < entry_count - 5) c += 5;
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}

int roll_down(int c) {
  if (list_top <= 0) return c;
  draw_entry_cell(CELL_NORMAL, c);
  scroll_rows_down();
  c -= 5;
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}

int page_forward(int c) {
  if (list_top + page_size >= entry_count) return c;
  draw_entry_cell(CELL_NORMAL, c);
  list_top += page_size;
  draw_list(1);
  c = list_top;
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}

int page_back(int c) {
  if (list_top <= 0) return c;
  draw_entry_cell(CELL_NORMAL, c);
  list_top = list_top < page_size ? 0 : list_top - page_size;
  draw_list(1);
  c = list_top;
  draw_entry_cell(CELL_CURSOR, c);
  return c;
}
