// Draws the emulated 80x25 screen on an ANSI terminal and afterwards sends
// only the cells that changed since the last render.
//
// Our own minimal writer (not curses' window layer): it renders into a
// string, so tests and the benchmark count the bytes, and the terminal is
// left in a state we know exactly (which makes restoring it from a signal
// handler a matter of writing a fixed string). The sequences are ECMA-48 and
// VT100 ones every terminal we aim at speaks (CUP, CHA, CUF, SGR, ED,
// DECSTBM with IND/RI to move rows that scrolled, DECTCEM for the cursor);
// the alternate screen strings come from terminfo (terminal_caps.h).
//
// Colours: PC-98 colour c in the foreground on black; reversed, black on
// colour c (the PC-98 shows a reversed cell in its colour with black text).
// Underline and blink as SGR 4 and 5; a secret cell as a blank.
//
// On a terminal of 24 rows one of the 25 text rows gives way, chosen afresh
// for every frame (dropped_row()): the top row while it holds no text (the
// list's frame, a cleared row), or while a line is being edited on the
// bottom row; otherwise (a viewer page, whose top row is text) the bottom
// row, which holds the page prompt.
#pragma once

#include <cstdint>
#include <string>

namespace veldo::terminal {

class Renderer {
 public:
  Renderer();
  // The next render repaints everything (after entering the alternate
  // screen, a resize, or anything else that wiped the terminal).
  void invalidate() { valid_ = false; }
  // The terminal's rows the screen is drawn on: 25, or 24 with one row
  // given way.
  void set_rows(int rows);
  // How many columns the terminal gives an East Asian ambiguous character
  // (□, ○, Greek, Cyrillic), as its cursor-position report after one told:
  // 2, the character is sent alone; 1, a blank follows it; 0 (no answer),
  // a blank follows, and □ is sent as its two-column look-alike.
  void set_ambiguous_width(int columns) {
    if (columns != ambiguous_width_) valid_ = false;
    ambiguous_width_ = columns;
  }
  int ambiguous_width() const { return ambiguous_width_; }
  // The text row the current text memory and cursor leave out on 24 rows:
  // 0, 23 or 24; -1 on 25 rows.
  int dropped_row() const;
  // Appends to out what brings the terminal up to date with the text memory
  // and the console's cursor. Nothing when nothing changed.
  void render(std::string& out);
  // The SGR sequence a PC-98 attribute gets.
  static const std::string& sgr(uint8_t attr);
  // What the terminal is sent for the glyph of a two-cell character: a
  // look-alike that every terminal shows two columns wide where the glyph
  // itself is of ambiguous width and such a look-alike exists, else itself.
  static const std::string& shown_glyph(const std::string& glyph);

 private:
  int ambiguous_width_ = 0;
  struct Shown {
    std::string glyph;
    uint8_t attr = 0;
    uint8_t width = 1;  // 0: covered by the wide character to its left
    bool operator==(const Shown&) const = default;
  };
  void build_row(int y, Shown* now);
  static bool same_row(const Shown* a, const Shown* b);
  void scroll_moved_rows(Shown (*now)[80], int rows, std::string& out);
  void move_to(std::string& out, int x, int y);
  void change_attribute(std::string& out, uint8_t to);
  void full_clear(std::string& out);

  Shown shown_[25][80];
  // The text memory and cursor as last rendered: an unchanged screen is
  // found with one comparison instead of a pass over every cell.
  uint8_t last_chars_[4000];
  uint8_t last_attrs_[4000];
  int last_cursor_ = -1;
  int rows_ = 25;
  int last_dropped_ = -1;
  bool valid_ = false;
  int tx_ = -1, ty_ = -1;  // the terminal's cursor, -1 when unknown
  int tattr_ = -1;          // the attribute the terminal draws with
  int cursor_visible_ = -1;
};

}  // namespace veldo::terminal
