#include "platform/screen/text_memory.h"

#include <cstring>

#include "platform/screen/pc98.h"

namespace veldo::screen {
namespace {

uint8_t g_block[TEXT_SIZE];

}  // namespace

uint8_t* text_block() { return g_block; }

uint16_t char_word(int x, int y) {
  int o = cell_offset(x, y);
  return static_cast<uint16_t>(g_block[o] | (g_block[o + 1] << 8));
}

void set_char_word(int x, int y, uint16_t w) {
  int o = cell_offset(x, y);
  g_block[o] = static_cast<uint8_t>(w);
  g_block[o + 1] = static_cast<uint8_t>(w >> 8);
}

uint8_t attr_byte(int x, int y) { return g_block[ATTR_OFFSET + cell_offset(x, y)]; }

void set_attr_byte(int x, int y, uint8_t a) {
  int o = ATTR_OFFSET + cell_offset(x, y);
  g_block[o] = a;
  g_block[o + 1] = 0;
}

void clear_cells(int x0, int y0, int x1, int y1, uint8_t attr) {
  // From (x0, y0) up to, not including, (x1, y1) in reading order.
  int from = y0 * COLUMNS + x0;
  int to = y1 * COLUMNS + x1;
  for (int i = from; i < to; ++i) {
    set_char_word(i % COLUMNS, i / COLUMNS, ank_word(' '));
    set_attr_byte(i % COLUMNS, i / COLUMNS, attr);
  }
}

void clear_text_memory() {
  std::memset(g_block, 0, sizeof g_block);
  clear_cells(0, 0, 0, ROWS, ATTR_WHITE);
  // The undisplayed halves start blank too, so a restore of a row that was
  // never saved shows blanks rather than NUL cells.
  std::memcpy(g_block + HIDDEN_OFFSET, g_block, HIDDEN_OFFSET);
  std::memcpy(g_block + ATTR_OFFSET + HIDDEN_OFFSET, g_block + ATTR_OFFSET, HIDDEN_OFFSET);
}

JisPair sjis_to_jis(uint8_t lead, uint8_t trail) {
  unsigned s1 = lead >= 0xE0 ? lead - 0x40u : lead;
  unsigned j1 = (s1 - 0x81u) * 2u + 0x21u;
  unsigned j2;
  if (trail >= 0x9F) {
    ++j1;
    j2 = trail - 0x7Eu;
  } else {
    j2 = trail - (trail >= 0x80 ? 0x20u : 0x1Fu);
  }
  return {static_cast<uint8_t>(j1), static_cast<uint8_t>(j2)};
}

void jis_to_sjis(uint8_t j1, uint8_t j2, uint8_t& lead, uint8_t& trail) {
  unsigned s1 = (j1 - 0x21u) / 2u + 0x81u;
  if (s1 >= 0xA0) s1 += 0x40;
  unsigned s2;
  if (j1 & 1) {
    s2 = j2 + 0x1Fu;
    if (s2 >= 0x7F) ++s2;
  } else {
    s2 = j2 + 0x7Eu;
  }
  lead = static_cast<uint8_t>(s1);
  trail = static_cast<uint8_t>(s2);
}

uint16_t ank_word(uint8_t code) { return code; }

uint16_t kanji_word(uint8_t lead, uint8_t trail, bool right_half) {
  JisPair j = sjis_to_jis(lead, trail);
  uint8_t lo = static_cast<uint8_t>(j.first - 0x20);
  if (right_half) lo |= 0x80;
  return static_cast<uint16_t>(lo | (j.second << 8));
}

Cell decode_cell(uint16_t w) {
  uint8_t lo = static_cast<uint8_t>(w), hi = static_cast<uint8_t>(w >> 8);
  if (hi == 0) return {Cell::ANK, lo, 0, 0};
  Cell c{Cell::LEFT, 0, 0, 0};
  jis_to_sjis(static_cast<uint8_t>((lo & 0x7F) + 0x20), hi, c.lead, c.trail);
  uint8_t row = lo & 0x7F;
  if (row >= 0x09 && row <= 0x0B) c.kind = Cell::HALF;
  else if (lo & 0x80) c.kind = Cell::RIGHT;
  return c;
}

std::string cell_sjis(int x, int y) {
  Cell c = decode_cell(char_word(x, y));
  switch (c.kind) {
    case Cell::ANK: return std::string(1, static_cast<char>(c.code));
    case Cell::RIGHT: return {};
    default: return {static_cast<char>(c.lead), static_cast<char>(c.trail)};
  }
}

}  // namespace veldo::screen
