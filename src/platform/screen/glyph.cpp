#include "platform/screen/glyph.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/sjis.h"
#include "platform/screen/text_memory.h"

namespace veldo::screen {
namespace {

// PC-98 graphic characters 80h-9Fh: blocks, line crossings, the frame
// lines 95h and 96h and the frame corners 9Ch-9Fh.
constexpr const char* kGraphic80[32] = {
    " ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█", "▉", "▊", "▋", "▌", "▍", "▎", "▏",
    "┼", "┴", "┬", "┤", "├", "─", "│", "▔", "▕", "╭", "╮", "╰", "┌", "┐", "└", "┘",
};
constexpr const char* kGraphicE0[32] = {
    "═", "╞", "╪", "╡", "◢", "◣", "◥", "◤", "♠", "♥", "♦", "♣", "●", "○", "╱", "╲",
    "╳", "円", "年", "月", "日", "時", "分", "秒", " ", " ", " ", " ", "\\", " ", " ", " ",
};

std::array<std::string, 256> make_ank() {
  std::array<std::string, 256> t;
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == 0x7F) t[c] = " ";
    else if (c < 0x7F) t[c] = std::string(1, static_cast<char>(c));
    else if (c >= 0xA1 && c <= 0xDF) t[c] = sjis::to_utf8(std::string(1, static_cast<char>(c)));
    else if (c == 0xA0) t[c] = " ";
    else if (c < 0xA0) t[c] = kGraphic80[c - 0x80];
    else t[c] = kGraphicE0[c - 0xE0];
  }
  // The kanji signs of E0h-FFh are two columns wide in a terminal; a
  // one-column cell shows them as a blank-like mark instead.
  for (int c = 0xF1; c <= 0xF7; ++c) t[c] = "·";
  return t;
}

const std::array<std::string, 256>& ank_table() {
  static const std::array<std::string, 256> t = make_ank();
  return t;
}

// Row 10 after the 63 plain kana: the voiced and semi-voiced kana, each in
// one cell.
constexpr std::string_view kVoiced[] = {
    "ｦ", "ｧ", "ｨ", "ｩ", "ｪ", "ｫ",  // small forms before the voiced ones
    "ｶ\u3099", "ｷ\u3099", "ｸ\u3099", "ｹ\u3099", "ｺ\u3099", "ｻ\u3099", "ｼ\u3099", "ｽ\u3099",
    "ｾ\u3099", "ｿ\u3099", "ﾀ\u3099", "ﾁ\u3099", "ﾂ\u3099", "ﾃ\u3099", "ﾄ\u3099", "ﾊ\u3099",
    "ﾋ\u3099", "ﾌ\u3099", "ﾍ\u3099", "ﾎ\u3099", "ﾊ\u309A", "ﾋ\u309A", "ﾌ\u309A", "ﾍ\u309A",
    "ﾎ\u309A", "ｳ\u3099",
};

std::string nec_half_width(uint8_t lead, uint8_t trail) {
  JisPair j = sjis_to_jis(lead, trail);
  int idx = j.second - 0x21;
  if (j.first == 0x29) return std::string(1, static_cast<char>(0x21 + idx));
  if (j.first == 0x2A) {
    if (idx <= 0x3E) return ank_table()[0xA1 + idx];
    size_t v = static_cast<size_t>(idx - 0x3F);
    if (v < sizeof kVoiced / sizeof kVoiced[0]) return std::string(kVoiced[v]);
  }
  return " ";
}

}  // namespace

const char* ank_glyph(uint8_t code) { return ank_table()[code].c_str(); }

namespace {

std::string convert_kanji(uint8_t lead, uint8_t trail) {
  if (is_nec_half_width(lead, trail)) return nec_half_width(lead, trail);
  char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  std::string u = sjis::to_utf8(std::string_view(pair, 2));
  if (u.find("\xEF\xBF\xBD") != std::string::npos) return "〓";
  return u;
}

}  // namespace

std::string kanji_glyph(uint8_t lead, uint8_t trail) {
  // iconv per cell would dominate a screen render: each code is converted once.
  static std::vector<std::string> cache(65536);
  std::string& g = cache[static_cast<size_t>(lead) << 8 | trail];
  if (g.empty()) g = convert_kanji(lead, trail);
  return g;
}

std::string cell_glyph(int x, int y) {
  uint16_t w = char_word(x, y);
  Cell c = decode_cell(w);
  switch (c.kind) {
    case Cell::ANK: return ank_glyph(c.code);
    case Cell::HALF: return kanji_glyph(c.lead, c.trail);
    case Cell::LEFT:
      if (x + 1 < COLUMNS && char_word(x + 1, y) == (w | 0x80)) return kanji_glyph(c.lead, c.trail);
      return " ";
    case Cell::RIGHT:
      if (x > 0 && char_word(x - 1, y) == (w & ~0x80)) return "";
      return " ";
  }
  return " ";
}

bool glyph_is_wide(const std::string& u) {
  if (u.empty()) return false;
  auto b = static_cast<uint8_t>(u[0]);
  char32_t cp;
  if (b < 0x80) return false;
  if (b >= 0xF0 && u.size() >= 4) cp = 0x10000;  // beyond the BMP: the CJK planes
  else if (b >= 0xE0 && u.size() >= 3)
    cp = ((b & 0x0F) << 12) | ((static_cast<uint8_t>(u[1]) & 0x3F) << 6) | (static_cast<uint8_t>(u[2]) & 0x3F);
  else return false;  // two-byte UTF-8: Latin, Greek, Cyrillic: narrow
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x10000;
}

std::string sjis_glyphs(const uint8_t* s, int len, bool graphic) {
  std::string out;
  for (int i = 0; i < len; ++i) {
    if (!graphic && i + 1 < len && sjis::is_lead(s[i]) && sjis::is_trail(s[i + 1])) {
      out += kanji_glyph(s[i], s[i + 1]);
      ++i;
    } else {
      out += ank_glyph(s[i]);
    }
  }
  return out;
}

}  // namespace veldo::screen
