// The emulated PC-98 text memory and the codes it stores.
//
// Layout (as on the PC-9801): 16 KB from linear A0000h. The character plane
// is A0000h-A1FFFh, the attribute plane A2000h-A3FFFh; the first 4 KB of each
// plane is shown (80x25 cells of 2 bytes, cell (x, y) at y * 160 + x * 2),
// the second 4 KB is memory nobody displays.
//
// A character cell is a 16-bit word, low byte first:
// - a one-byte (ANK) character: low = the code, high = 0;
// - the left half of a two-byte character: low = JIS first byte - 20h,
//   high = JIS second byte; the right half: the same with 80h set in low;
// - NEC's two-byte half-width characters (JIS rows 9-11, Shift_JIS 85xx and
//   86xx below A0h) are one cell: low = 09h-0Bh, high = JIS second byte.
// An attribute cell uses its low byte only: bit 0 shown (0 = secret),
// bit 1 blink, bit 2 reverse, bit 3 underline, bit 4 vertical line, bits 5-7
// blue, red, green (so bits 7-5 read as the PC-98 colour number GRB).
#pragma once

#include <cstdint>
#include <string>

namespace veldo::screen {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr uint32_t TEXT_BASE = 0xA0000;
constexpr uint32_t TEXT_SIZE = 0x4000;
constexpr uint32_t ATTR_OFFSET = 0x2000;   // attribute plane within the block
constexpr uint32_t HIDDEN_OFFSET = 0x1000;  // the undisplayed half of a plane

enum : uint8_t {
  ATTR_SHOWN = 0x01,
  ATTR_BLINK = 0x02,
  ATTR_REVERSE = 0x04,
  ATTR_UNDERLINE = 0x08,
  ATTR_VLINE = 0x10,
  ATTR_WHITE = 0xE1,  // white, shown: a blank screen's attribute
};
constexpr int attr_colour(uint8_t attr) { return attr >> 5; }

// The whole 16 KB block.
uint8_t* text_block();

inline int cell_offset(int x, int y) { return y * COLUMNS * 2 + x * 2; }
uint16_t char_word(int x, int y);
void set_char_word(int x, int y, uint16_t w);
uint8_t attr_byte(int x, int y);
void set_attr_byte(int x, int y, uint8_t a);

// Every shown cell a blank with the given attribute; the hidden halves kept.
void clear_cells(int x0, int y0, int x1, int y1, uint8_t attr);  // inclusive rows, x1 exclusive on last
void clear_text_memory();  // everything, hidden halves too

// Shift_JIS <-> the cell codes.
struct JisPair { uint8_t first, second; };
JisPair sjis_to_jis(uint8_t lead, uint8_t trail);
void jis_to_sjis(uint8_t first, uint8_t second, uint8_t& lead, uint8_t& trail);
// NEC's two-byte half-width codes: one cell wide.
constexpr bool is_nec_half_width(uint8_t lead, uint8_t trail) {
  return lead == 0x85 || (lead == 0x86 && trail < 0xA0);
}

// What a cell holds, decoded.
struct Cell {
  enum Kind { ANK, LEFT, RIGHT, HALF } kind;
  uint8_t code;             // ANK code
  uint8_t lead, trail;      // Shift_JIS of a two-byte character (LEFT/RIGHT/HALF)
};
Cell decode_cell(uint16_t word);
uint16_t ank_word(uint8_t code);
uint16_t kanji_word(uint8_t lead, uint8_t trail, bool right_half);

// The Shift_JIS bytes a cell shows: one byte, two for a two-byte character's
// left cell or a half-width one, "" for a right half.
std::string cell_sjis(int x, int y);

}  // namespace veldo::screen
