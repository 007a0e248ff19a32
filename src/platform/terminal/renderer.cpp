#include "platform/terminal/renderer.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/screen/console.h"
#include "platform/screen/glyph.h"
#include "platform/screen/text_memory.h"

namespace veldo::terminal {
namespace {

namespace s = veldo::screen;

// PC-98 colour number (GRB) to the ANSI colour digit.
constexpr char kAnsi[8] = {'0', '4', '1', '5', '2', '6', '3', '7'};

std::array<std::string, 256> make_sgr() {
  std::array<std::string, 256> t;
  for (int a = 0; a < 256; ++a) {
    std::string q = "\033[0";
    char c = kAnsi[a >> 5];
    if (!(a & s::ATTR_SHOWN)) {
      q += ";37;40";
    } else {
      if (a & s::ATTR_UNDERLINE) q += ";4";
      if (a & s::ATTR_BLINK) q += ";5";
      if (a & s::ATTR_REVERSE) {
        q += ";30;4";
        q += c;
      } else {
        q += ";3";
        q += c;
        q += ";40";
      }
    }
    q += "m";
    t[a] = q;
  }
  return t;
}

// What a terminal draws a PC-98 attribute with.
struct Look {
  char fg, bg;  // ANSI colour digits
  bool underline, blink;
};

Look look_of(uint8_t a) {
  if (!(a & s::ATTR_SHOWN)) return {'7', '0', false, false};
  char c = kAnsi[a >> 5];
  bool rev = a & s::ATTR_REVERSE;
  return {rev ? '0' : c, rev ? c : '0', (a & s::ATTR_UNDERLINE) != 0, (a & s::ATTR_BLINK) != 0};
}

}  // namespace

// The box of the menus (81A0h) is East Asian "ambiguous": tmux and most
// terminals draw it one column wide, which leaves it in the left half of its
// two cells and makes the choices beside it look a column out of place. The
// enclosure radical looks the same and every terminal gives it two columns.
// Other ambiguous characters have no such twin; they get a blank beside them.
// This holds until the terminal has told how wide it draws them
// (set_ambiguous_width).
const std::string& Renderer::shown_glyph(const std::string& glyph) {
  static const std::string box = "\u56D7";  // 囗
  if (glyph == "\u25A1") return box;
  return glyph;
}

Renderer::Renderer() = default;

void Renderer::set_rows(int rows) {
  rows = rows < s::ROWS ? s::ROWS - 1 : s::ROWS;
  if (rows != rows_) valid_ = false;
  rows_ = rows;
}

namespace {

// Whether a glyph is text rather than a blank or a piece of a frame (box
// drawing and block elements, as graphic mode draws them).
bool is_text_glyph(const std::string& g) {
  if (g.empty() || g == " " || g == "\u3000") return false;
  auto u = reinterpret_cast<const unsigned char*>(g.data());
  // U+2500-U+259F: E2 94 80 - E2 96 9F.
  if (g.size() == 3 && u[0] == 0xE2 && (u[1] == 0x94 || u[1] == 0x95 || (u[1] == 0x96 && u[2] <= 0x9F))) return false;
  return true;
}

bool row_has_text(int y) {
  for (int x = 0; x < s::COLUMNS; ++x) {
    if (!(s::attr_byte(x, y) & s::ATTR_SHOWN)) continue;
    if (is_text_glyph(s::cell_glyph(x, y))) return true;
  }
  return false;
}

}  // namespace

// The top row costs least: the list view draws only its frame there. A
// screen that writes text from the top (a viewer page, the hex dump) keeps
// it and gives up the bottom row, its page prompt, unless a line is being
// edited there. A page that ends short of the bottom (the last one, whose
// 完了 stands on the bottom row below a blank row) gives up that blank row
// instead, so the prompt shows.
int Renderer::dropped_row() const {
  if (rows_ >= s::ROWS) return -1;
  int bottom = s::ROWS - 1;
  if (!row_has_text(0)) return 0;
  if (s::console_cursor_shown() && s::console_cursor_y() == bottom) return 0;
  if (row_has_text(bottom) && !row_has_text(bottom - 1)) return bottom - 1;
  return bottom;
}

// From one attribute to the next: only what differs, when that is shorter
// than setting everything afresh.
void Renderer::change_attribute(std::string& out, uint8_t to) {
  if (tattr_ < 0) {
    out += sgr(to);
    tattr_ = to;
    return;
  }
  Look a = look_of(static_cast<uint8_t>(tattr_)), b = look_of(to);
  std::string q = "\033[";
  auto add = [&](const char* p) {
    if (q.size() > 2) q += ';';
    q += p;
  };
  if (a.underline != b.underline) add(b.underline ? "4" : "24");
  if (a.blink != b.blink) add(b.blink ? "5" : "25");
  char fg[3] = {'3', b.fg, 0}, bg[3] = {'4', b.bg, 0};
  if (a.fg != b.fg) add(fg);
  if (a.bg != b.bg) add(bg);
  tattr_ = to;
  if (q.size() == 2) return;  // looks the same
  q += 'm';
  out += q.size() < sgr(to).size() ? q : sgr(to);
}

const std::string& Renderer::sgr(uint8_t attr) {
  static const std::array<std::string, 256> t = make_sgr();
  return t[attr];
}

void Renderer::move_to(std::string& out, int x, int y) {
  if (tx_ == x && ty_ == y) return;
  char buf[32];
  if (ty_ == y && tx_ >= 0) {
    if (x == 0) {
      out += '\r';
    } else if (x > tx_ && x - tx_ == 1) {
      out += "\033[C";
    } else {
      std::snprintf(buf, sizeof buf, "\033[%dG", x + 1);
      out += buf;
    }
  } else if (x == 0 && y == 0) {
    out += "\033[H";
  } else {
    std::snprintf(buf, sizeof buf, "\033[%d;%dH", y + 1, x + 1);
    out += buf;
  }
  tx_ = x;
  ty_ = y;
}

void Renderer::full_clear(std::string& out) {
  // Clear with black: a terminal with a light background still shows the
  // PC-98's black screen.
  out += sgr(s::ATTR_WHITE);
  out += "\033[H\033[2J";
  tattr_ = s::ATTR_WHITE;
  tx_ = ty_ = 0;
  for (auto& row : shown_)
    for (auto& c : row) c = Shown{" ", s::ATTR_WHITE, 1};
  valid_ = true;
}

void Renderer::build_row(int y, Shown* now) {
  for (int x = 0; x < s::COLUMNS; ++x) {
    uint8_t a = s::attr_byte(x, y);
    std::string g = s::cell_glyph(x, y);
    if (!(a & s::ATTR_SHOWN)) g = g.empty() ? "" : " ";
    now[x].attr = a;
    now[x].width = g.empty() ? 0 : 1;
    now[x].glyph = std::move(g);
    if (now[x].width == 0 && x > 0) {
      now[x - 1].width = 2;
      // Once the terminal told how wide it draws ambiguous characters, □
      // is sent as itself.
      if (ambiguous_width_ == 0) now[x - 1].glyph = shown_glyph(now[x - 1].glyph);
    }
  }
  // A secret wide character shows as a blank pair.
  for (int x = 0; x + 1 < s::COLUMNS; ++x) {
    if (now[x].width == 2 && !(now[x].attr & s::ATTR_SHOWN)) {
      now[x] = Shown{" ", now[x].attr, 1};
      now[x + 1] = Shown{" ", now[x + 1].attr, 1};
    }
  }
}

bool Renderer::same_row(const Shown* a, const Shown* b) {
  for (int x = 0; x < s::COLUMNS; ++x)
    if (!(a[x] == b[x])) return false;
  return true;
}

// Rows that moved up or down by one (the list scrolling by a row) are moved
// on the terminal with a scroll region instead of being drawn again.
void Renderer::scroll_moved_rows(Shown (*now)[80], int rows, std::string& out) {
  int best_len = 0, best_a = 0, best_k = 0;
  for (int k : {1, -1}) {
    int run = 0;
    for (int y = 0; y < rows; ++y) {
      int from = y + k;
      bool moved = from >= 0 && from < rows && same_row(now[y], shown_[from]) && !same_row(now[y], shown_[y]);
      run = moved ? run + 1 : 0;
      if (run > best_len) {
        best_len = run;
        best_a = y - run + 1;
        best_k = k;
      }
    }
  }
  if (best_len < 3) return;
  int a = best_a, b = best_a + best_len - 1;
  int top = best_k > 0 ? a : a - 1;      // the scroll region, rows top..bottom
  int bottom = best_k > 0 ? b + 1 : b;
  // The row scrolled in is black, like a cleared one.
  if (tattr_ != s::ATTR_WHITE) change_attribute(out, s::ATTR_WHITE);
  char buf[48];
  std::snprintf(buf, sizeof buf, "\033[%d;%dr\033[%d;1H%s\033[r", top + 1, bottom + 1,
                (best_k > 0 ? bottom : top) + 1, best_k > 0 ? "\033D" : "\033M");
  out += buf;
  tx_ = ty_ = 0;  // resetting the region homes the cursor
  if (best_k > 0) {
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < s::COLUMNS; ++x) shown_[y][x] = shown_[y + 1][x];
    for (auto& c : shown_[bottom]) c = Shown{" ", s::ATTR_WHITE, 1};
  } else {
    for (int y = bottom; y > top; --y)
      for (int x = 0; x < s::COLUMNS; ++x) shown_[y][x] = shown_[y - 1][x];
    for (auto& c : shown_[top]) c = Shown{" ", s::ATTR_WHITE, 1};
  }
}

void Renderer::render(std::string& out) {
  const uint8_t* chars = s::text_block();
  const uint8_t* attrs = s::text_block() + s::ATTR_OFFSET;
  // A hidden cursor moves too: the terminal's rests where the console's
  // stands.
  int cursor = (s::console_cursor_shown() ? 0 : 1 << 16) + s::console_cursor_y() * 80 + s::console_cursor_x();
  if (valid_ && cursor == last_cursor_ && std::memcmp(chars, last_chars_, sizeof last_chars_) == 0 &&
      std::memcmp(attrs, last_attrs_, sizeof last_attrs_) == 0)
    return;
  std::memcpy(last_chars_, chars, sizeof last_chars_);
  std::memcpy(last_attrs_, attrs, sizeof last_attrs_);
  last_cursor_ = cursor;
  // Terminal row t shows text row t, or t + 1 from the dropped row on.
  int dropped = dropped_row();
  if (dropped != last_dropped_) valid_ = false;  // every row moves
  last_dropped_ = dropped;
  if (!valid_) {
    full_clear(out);
    cursor_visible_ = -1;
  }
  int rows = rows_;
  auto text_row = [&](int t) { return dropped >= 0 && t >= dropped ? t + 1 : t; };
  static Shown all[25][80];
  for (int y = 0; y < rows; ++y) build_row(text_row(y), all[y]);
  scroll_moved_rows(all, rows, out);
  for (int y = 0; y < rows; ++y) {
    Shown* now = all[y];
    for (int x = 0; x < s::COLUMNS; ++x) {
      if (now[x] == shown_[y][x]) continue;
      int from = x;
      if (now[x].width == 0 && x > 0) from = x - 1;  // redraw the pair from its left cell
      // A gap of up to three unchanged cells in the current colour is cheaper
      // rewritten than jumped.
      if (ty_ == y && tx_ >= 0 && from > tx_ && from - tx_ <= 3) {
        bool cheap = true;
        for (int k = tx_; k < from; ++k)
          if (now[k].width != 1 || now[k].attr != tattr_) cheap = false;
        if (cheap) from = tx_;
      }
      move_to(out, from, y);
      int cx = from;
      bool lost = false;  // the terminal's cursor column is not known any more
      for (; cx <= x || (cx < s::COLUMNS && now[cx].width == 0); ) {
        const Shown& c = now[cx];
        if (c.width == 0) {  // an orphan right half cannot be drawn alone
          ++cx;
          continue;
        }
        if (c.attr != tattr_) change_attribute(out, c.attr);
        out += c.glyph;
        shown_[y][cx] = c;
        if (c.width == 2 && cx + 1 < s::COLUMNS) shown_[y][cx + 1] = now[cx + 1];
        cx += c.width;
        if (c.width == 2 && ambiguous_width_ != 2 && !s::glyph_is_wide(c.glyph)) {
          // A two-cell character the terminal may show one column wide: a
          // blank fills its right half; where the terminal took two columns
          // after all, that blank fell on the next cell, which is drawn again.
          out += ' ';
          if (cx < s::COLUMNS) shown_[y][cx].glyph = "\x01";
          lost = true;
          break;
        }
      }
      tx_ = cx >= s::COLUMNS || lost ? -1 : cx;  // at the last column the terminal's wrap state is unknown
      if (tx_ < 0) ty_ = -1;
      x = cx - 1;
    }
  }
  // A cursor on the dropped row is not shown. A hidden one is still placed
  // where the console's stands (between commands the start of row 23): an
  // input method opens its window at the terminal's cursor, and what the
  // terminal writes by itself lands there.
  int cursor_row = s::console_cursor_y();
  bool on_screen = cursor_row != dropped;
  bool visible = s::console_cursor_shown() && on_screen;
  if (dropped >= 0 && cursor_row > dropped) --cursor_row;
  if (on_screen) move_to(out, s::console_cursor_x(), cursor_row);
  if (cursor_visible_ != static_cast<int>(visible)) {
    out += visible ? "\033[?25h" : "\033[?25l";
    cursor_visible_ = visible;
  }
}

}  // namespace veldo::terminal
