// How a cell of the emulated screen looks in a UTF-8 terminal: every cell is
// one terminal column, a two-byte character's left cell gives the character
// (two columns) and its right cell nothing.
//
// - ASCII as itself (5Ch, the PC-98's yen sign, shows as a backslash, as
//   path names expect); control codes as blanks.
// - A1h-DFh: half-width katakana.
// - 80h-9Fh and E0h-FFh (graphic mode, or a lone byte): the PC-98 graphic
//   characters as their box-drawing and block look-alikes (95h -, 96h |,
//   9Ch-9Fh the corners).
// - NEC's two-byte half-width codes: row 9 (85 40-85 9E) the ASCII signs,
//   row 10 (85 9F-85 FC) the half-width katakana and then the voiced ones in
//   one cell (base and a combining mark), row 11 a blank look-alike where
//   no narrow form exists.
// - Two-byte characters through CP932; one CP932 cannot show is U+3013 (the
//   geta mark, two columns).
#pragma once

#include <cstdint>
#include <string>

namespace veldo::screen {

// The UTF-8 of a one-byte (ANK) code: one terminal column.
const char* ank_glyph(uint8_t code);
// The UTF-8 of a two-byte character: two columns, or one for NEC half-width.
std::string kanji_glyph(uint8_t lead, uint8_t trail);
// What cell (x, y) of the text memory shows in its one terminal column: a
// two-byte character's glyph on its left cell when the right half follows,
// "" on that right half; a half without its partner (left by a direct copy
// of text memory) shows as a blank.
std::string cell_glyph(int x, int y);
// Whether a terminal gives the (first) character of a glyph two columns on
// its own: the East Asian wide ranges. Two-byte characters outside them
// (Greek, Cyrillic, the line pieces of row 8, circled digits, ±) are
// "ambiguous" and most terminals show them one column wide.
bool glyph_is_wide(const std::string& utf8);
// Shift_JIS text (console rules: graphic mode shows every byte as ANK) in
// UTF-8.
std::string sjis_glyphs(const uint8_t* s, int len, bool graphic);

}  // namespace veldo::screen
