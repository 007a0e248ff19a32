#include "platform/terminal/renderer.h"

#include <array>
#include <cstdio>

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

}  // namespace

Renderer::Renderer() = default;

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

void Renderer::render(std::string& out) {
  if (!valid_) {
    full_clear(out);
    cursor_visible_ = -1;
  }
  for (int y = 0; y < s::ROWS; ++y) {
    Shown now[80];
    for (int x = 0; x < s::COLUMNS; ++x) {
      uint8_t a = s::attr_byte(x, y);
      std::string g = s::cell_glyph(x, y);
      if (!(a & s::ATTR_SHOWN)) g = g.empty() ? "" : " ";
      now[x].attr = a;
      now[x].width = g.empty() ? 0 : 1;
      now[x].glyph = std::move(g);
      if (now[x].width == 0 && x > 0) now[x - 1].width = 2;
    }
    // A secret wide character shows as a blank pair.
    for (int x = 0; x + 1 < s::COLUMNS; ++x) {
      if (now[x].width == 2 && !(now[x].attr & s::ATTR_SHOWN)) {
        now[x] = Shown{" ", now[x].attr, 1};
        now[x + 1] = Shown{" ", now[x + 1].attr, 1};
      }
    }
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
      for (; cx <= x || (cx < s::COLUMNS && now[cx].width == 0); ) {
        const Shown& c = now[cx];
        if (c.width == 0) {  // an orphan right half cannot be drawn alone
          ++cx;
          continue;
        }
        if (c.attr != tattr_) {
          out += sgr(c.attr);
          tattr_ = c.attr;
        }
        out += c.glyph;
        shown_[y][cx] = c;
        if (c.width == 2 && cx + 1 < s::COLUMNS) shown_[y][cx + 1] = now[cx + 1];
        cx += c.width;
      }
      tx_ = cx >= s::COLUMNS ? -1 : cx;  // at the last column the terminal's wrap state is unknown
      if (tx_ < 0) ty_ = -1;
      x = cx - 1;
    }
  }
  bool visible = s::console_cursor_shown();
  if (visible) move_to(out, s::console_cursor_x(), s::console_cursor_y());
  if (cursor_visible_ != static_cast<int>(visible)) {
    out += visible ? "\033[?25h" : "\033[?25l";
    cursor_visible_ = visible;
  }
}

}  // namespace veldo::terminal
