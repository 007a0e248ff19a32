#include "platform/terminal/line_writer.h"

#include "platform/screen/glyph.h"
#include "platform/screen/text_memory.h"

namespace veldo::terminal {
namespace {

constexpr char kAnsi[8] = {'0', '4', '1', '5', '2', '6', '3', '7'};

}  // namespace

void LineWriter::colour(uint8_t attr) {
  if (!ansi_) return;
  // White, plain: the terminal's own colours, so ordinary lines look ordinary.
  int want = attr == veldo::screen::ATTR_WHITE ? -1 : attr;
  if (want == attr_) return;
  attr_ = want;
  if (want < 0) {
    pending_ += "\033[0m";
    return;
  }
  std::string q = "\033[0";
  if (attr & veldo::screen::ATTR_UNDERLINE) q += ";4";
  if (attr & veldo::screen::ATTR_BLINK) q += ";5";
  if (attr & veldo::screen::ATTR_REVERSE) q += ";7";
  if (!(attr & veldo::screen::ATTR_SHOWN)) q += ";8";
  q += ";3";
  q += kAnsi[attr >> 5];
  q += 'm';
  pending_ += q;
}

void LineWriter::text(const uint8_t* sjis, int len, uint8_t attr, bool graphic) {
  colour(attr);
  std::string shown = veldo::screen::sjis_glyphs(sjis, len, graphic);
  pending_ += shown;
  line_ += shown;
  at_line_start_ = false;
}

void LineWriter::control(uint8_t c) {
  switch (c) {
    case '\r': pending_ += '\r'; at_line_start_ = true; line_.clear(); break;
    case '\n': pending_ += '\n'; at_line_start_ = true; line_.clear(); break;
    case '\b': if (ansi_) pending_ += '\b'; break;
    case '\t': pending_ += '\t'; at_line_start_ = false; break;
    default: break;
  }
}

void LineWriter::erase_to_line_end() {
  if (ansi_) pending_ += "\033[K";
}

void LineWriter::bell() {
  if (ansi_) pending_ += '\a';
}

void LineWriter::reset_colour() {
  if (ansi_ && attr_ != -1) pending_ += "\033[0m";
  attr_ = -1;
}

}  // namespace veldo::terminal
