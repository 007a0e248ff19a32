#include "platform/screen/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/sjis.h"
#include "platform/screen/frontend.h"
#include "platform/screen/key_definitions.h"
#include "platform/screen/pc98.h"
#include "platform/screen/text_memory.h"

namespace veldo::screen {
namespace {

enum class Parse { text, esc, csi, esc_paren, esc_equals_row, esc_equals_col };

struct Console {
  int x = 0, y = 0;
  int saved_x = 0, saved_y = 0;
  bool wrap_pending = false;
  uint8_t attr = ATTR_WHITE;
  bool reverse_by_7 = false;   // SGR 7
  bool reverse_by_bg = false;  // SGR 40-47: the colour in reverse
  bool graphic = false;
  bool cursor_shown = true;
  bool fkey_line = true;
  int lead = -1;  // a lead byte waiting for its trail byte
  Parse parse = Parse::text;
  std::string params;  // of the CSI sequence being read
  int equals_row = 0;
};

Console g;
bool g_ready = false;  // the screen is set up on first use
std::function<void(int, const uint8_t*, size_t)> g_tap;
void (*g_reply)(const char*) = nullptr;

int bottom() { return g.fkey_line ? ROWS - 2 : ROWS - 1; }

void scroll_up() {
  uint8_t* b = text_block();
  int last = bottom();
  size_t row = COLUMNS * 2;
  std::memmove(b, b + row, row * last);
  std::memmove(b + ATTR_OFFSET, b + ATTR_OFFSET + row, row * last);
  clear_cells(0, last, 0, last + 1, ATTR_WHITE);
}

void new_line() {
  g.x = 0;
  g.wrap_pending = false;
  if (g.y >= bottom()) {
    g.y = bottom();
    scroll_up();
  } else {
    ++g.y;
  }
}

void place_cursor(int x, int y) {
  if (x < 0) x = 0;
  if (x > COLUMNS - 1) x = COLUMNS - 1;
  if (y < 0) y = 0;
  if (y > bottom()) y = bottom();
  g.x = x;
  g.y = y;
  g.wrap_pending = false;
}

bool g_show = true;
Frontend* fe() { return g_show ? frontend() : nullptr; }

// An erase or a write that starts or ends inside a two-byte character takes
// the character's other half with it: split_pair(x) blanks the left half
// when it starts at x on a right half, end_pair(x) the right half when it
// ends at x on a left half.
void split_pair(int x, int y) {
  if (x <= 0 || x >= COLUMNS) return;
  if (decode_cell(char_word(x, y)).kind == Cell::RIGHT) set_char_word(x - 1, y, ank_word(' '));
}

void end_pair(int x, int y) {
  if (x < 0 || x + 1 >= COLUMNS) return;
  if (decode_cell(char_word(x, y)).kind == Cell::LEFT) set_char_word(x + 1, y, ank_word(' '));
}

// Puts one character (1 or 2 cells wide) at the cursor and advances.
void put_cells(const uint8_t* sjis, int len, int width) {
  if (g.wrap_pending) new_line();
  if (width == 2 && g.x == COLUMNS - 1) new_line();
  // Overwriting half of a two-byte character leaves its other half as a blank.
  for (int cx = g.x; cx < g.x + width; ++cx) {
    split_pair(cx, g.y);
    end_pair(cx, g.y);
  }
  if (len == 1) {
    set_char_word(g.x, g.y, ank_word(sjis[0]));
  } else if (width == 1) {
    set_char_word(g.x, g.y, kanji_word(sjis[0], sjis[1], false));
  } else {
    set_char_word(g.x, g.y, kanji_word(sjis[0], sjis[1], false));
    set_char_word(g.x + 1, g.y, kanji_word(sjis[0], sjis[1], true));
  }
  set_attr_byte(g.x, g.y, g.attr);
  if (width == 2) set_attr_byte(g.x + 1, g.y, g.attr);
  if (fe()) fe()->text(sjis, len, g.attr, g.graphic);
  g.x += width;
  if (g.x >= COLUMNS) {
    g.x = COLUMNS - 1;
    g.wrap_pending = true;
  }
}

void put_ank(uint8_t c) { put_cells(&c, 1, 1); }

void erase_line(int mode) {
  if (mode == 0) split_pair(g.x, g.y);
  if (mode == 1) end_pair(g.x, g.y);
  if (mode == 0) clear_cells(g.x, g.y, 0, g.y + 1, g.attr);
  else if (mode == 1) clear_cells(0, g.y, g.x + 1, g.y, g.attr);
  else clear_cells(0, g.y, 0, g.y + 1, g.attr);
  if (mode == 0 && fe()) fe()->erase_to_line_end();
}

void erase_screen(int mode) {
  int last = bottom() + 1;
  if (mode == 0) split_pair(g.x, g.y);
  if (mode == 1) end_pair(g.x, g.y);
  if (mode == 0) clear_cells(g.x, g.y, 0, last, g.attr);
  else if (mode == 1) clear_cells(0, 0, g.x + 1, g.y, g.attr);
  else {
    clear_cells(0, 0, 0, last, g.attr);
    place_cursor(0, 0);
  }
}

void set_function_key_line(bool on) {
  if (g.fkey_line == on) return;
  g.fkey_line = on;
  if (on) {
    if (g.y > bottom()) g.y = bottom();
    console_draw_function_key_line();
  } else {
    clear_cells(0, ROWS - 1, 0, ROWS, ATTR_WHITE);
  }
  if (fe()) fe()->full_screen(!on);
}

// PC-98 colour numbers (GRB) of the SGR colours 30-37.
constexpr uint8_t kSgrColour[8] = {0, 2, 4, 6, 1, 3, 5, 7};

// 30-37 give a colour and take back a reverse that 40-47 gave; 7 reverses
// whatever the colour.
void select_graphic_rendition(const std::vector<int>& ps) {
  for (int p : ps) {
    if (p == 0) {
      g.attr = ATTR_WHITE;
      g.reverse_by_7 = g.reverse_by_bg = false;
    } else if (p == 2) {
      g.attr |= ATTR_VLINE;
    } else if (p == 4) {
      g.attr |= ATTR_UNDERLINE;
    } else if (p == 5) {
      g.attr |= ATTR_BLINK;
    } else if (p == 7) {
      g.reverse_by_7 = true;
    } else if (p == 8) {
      g.attr &= static_cast<uint8_t>(~ATTR_SHOWN);
    } else if (p >= 30 && p <= 37) {
      g.attr = static_cast<uint8_t>((g.attr & 0x1F) | (kSgrColour[p - 30] << 5));
      g.reverse_by_bg = false;
    } else if (p >= 40 && p <= 47) {
      g.attr = static_cast<uint8_t>((g.attr & 0x1F) | (kSgrColour[p - 40] << 5));
      g.reverse_by_bg = true;
    }
    // 1 (highlight) and the rest: nothing on a colour screen.
  }
  if (g.reverse_by_7 || g.reverse_by_bg) g.attr |= ATTR_REVERSE;
  else g.attr &= static_cast<uint8_t>(~ATTR_REVERSE);
}

std::vector<int> numbers(const std::string& s) {
  std::vector<int> out;
  int v = 0;
  bool any = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      if (v < 10000) v = v * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      out.push_back(any ? v : 0);
      v = 0;
      any = false;
    }
  }
  out.push_back(any ? v : 0);
  return out;
}

void report_cursor() {
  char reply[32];
  std::snprintf(reply, sizeof reply, "\033[%2d;%2dR", g.y + 1, g.x + 1);
  if (g_reply) g_reply(reply);
}

void run_csi(char final) {
  bool private_gt = !g.params.empty() && g.params[0] == '>';
  bool private_q = !g.params.empty() && g.params[0] == '?';
  std::vector<int> ps = numbers(private_gt || private_q ? g.params.substr(1) : g.params);
  int n1 = ps[0];
  int count = n1 < 1 ? 1 : n1;
  if (private_q) return;  // not a PC-98 sequence
  if (private_gt) {
    if (final == 'h' || final == 'l') {
      bool set = final == 'h';
      for (int p : ps) {
        if (p == 1) set_function_key_line(!set);
        else if (p == 5) g.cursor_shown = !set;
        // 3 (20/25-line mode) and others: the screen stays 25 rows.
      }
    }
    return;
  }
  switch (final) {
    case 'H':
    case 'f': {
      int row = n1 < 1 ? 1 : n1;
      int col = ps.size() > 1 && ps[1] >= 1 ? ps[1] : 1;
      place_cursor(col - 1, row - 1);
      break;
    }
    case 'A': place_cursor(g.x, g.y - count); break;
    case 'B': place_cursor(g.x, g.y + count); break;
    case 'C': place_cursor(g.x + count, g.y); break;
    case 'D': place_cursor(g.x - count, g.y); break;
    case 's': g.saved_x = g.x; g.saved_y = g.y; break;
    case 'u': place_cursor(g.saved_x, g.saved_y); break;
    case 'K': erase_line(n1); break;
    case 'J': erase_screen(n1); break;
    case 'm': select_graphic_rendition(ps); break;
    case 'n': if (n1 == 6) report_cursor(); break;
    case 'L':
    case 'M': {
      // Insert or delete lines at the cursor row within the scroll region.
      uint8_t* b = text_block();
      size_t row = COLUMNS * 2;
      int last = bottom();
      int k = count > last - g.y + 1 ? last - g.y + 1 : count;
      size_t moved = row * (last + 1 - g.y - k);
      for (uint32_t plane : {0u, ATTR_OFFSET}) {
        uint8_t* at = b + plane + row * g.y;
        if (final == 'L') std::memmove(at + row * k, at, moved);
        else std::memmove(at, at + row * k, moved);
      }
      if (final == 'L') clear_cells(0, g.y, 0, g.y + k, ATTR_WHITE);
      else clear_cells(0, last + 1 - k, 0, last + 1, ATTR_WHITE);
      g.x = 0;
      g.wrap_pending = false;
      break;
    }
    default: break;
  }
}

void control(uint8_t c) {
  switch (c) {
    case 0x07:
      if (fe()) fe()->bell();
      return;
    case 0x08:
      g.wrap_pending = false;
      if (g.x > 0) --g.x;
      break;
    case 0x09: {
      if (g.wrap_pending) new_line();
      int next = (g.x / 8 + 1) * 8;
      if (next > COLUMNS) next = COLUMNS;
      // Blanks in the cells; a line-mode terminal gets the TAB itself.
      bool was_shown = g_show;
      g_show = false;
      while (g.x < next && !g.wrap_pending) put_ank(' ');
      g_show = was_shown;
      if (fe()) fe()->control(c);
      return;
    }
    case 0x0A: new_line(); break;
    case 0x0D: g.x = 0; g.wrap_pending = false; break;
    default: return;  // other control codes show nothing
  }
  if (fe()) fe()->control(c);
}

void byte_in(uint8_t b) {
  switch (g.parse) {
    case Parse::esc:
      g.parse = Parse::text;
      if (b == '[') { g.parse = Parse::csi; g.params.clear(); }
      else if (b == ')') g.parse = Parse::esc_paren;
      else if (b == '=') g.parse = Parse::esc_equals_row;
      else if (b == '*') erase_screen(2);
      else if (b == 'D') { if (g.y >= bottom()) scroll_up(); else ++g.y; }
      else if (b == 'E') new_line();
      else if (b == 'M') { if (g.y > 0) --g.y; }
      return;
    case Parse::csi:
      if ((b >= '0' && b <= '9') || b == ';' || b == '>' || b == '?' || b == '=') {
        if (g.params.size() < 32) g.params.push_back(static_cast<char>(b));
      } else if (b >= 0x40 && b <= 0x7E) {
        g.parse = Parse::text;
        run_csi(static_cast<char>(b));
      } else if (b == 0x1B) {
        g.parse = Parse::esc;  // a broken sequence: start over
      } else if (b < 0x20) {
        control(b);
      } else {
        g.parse = Parse::text;
      }
      return;
    case Parse::esc_paren:
      g.parse = Parse::text;
      if (b == '3') g.graphic = true;
      else if (b == '0') g.graphic = false;
      return;
    case Parse::esc_equals_row:
      g.equals_row = b - 0x20;
      g.parse = Parse::esc_equals_col;
      return;
    case Parse::esc_equals_col:
      g.parse = Parse::text;
      place_cursor(b - 0x20, g.equals_row);
      return;
    case Parse::text:
      break;
  }
  if (g.lead >= 0) {
    uint8_t lead = static_cast<uint8_t>(g.lead);
    g.lead = -1;
    if (sjis::is_trail(b)) {
      uint8_t pair[2] = {lead, b};
      put_cells(pair, 2, is_nec_half_width(lead, b) ? 1 : 2);
      return;
    }
    put_ank(lead);  // no trail byte: the lead shows on its own
  }
  if (b == 0x1B) {
    g.parse = Parse::esc;
  } else if (b < 0x20) {
    control(b);
  } else if (!g.graphic && sjis::is_lead(b)) {
    g.lead = b;
  } else if (b != 0x7F) {
    put_ank(b);
  }
}

}  // namespace

void console_ready() {
  if (!g_ready) console_reset();
}

void console_reset() {
  g_ready = true;
  g = Console{};
  clear_text_memory();
  console_draw_function_key_line();
}

void set_output_tap(std::function<void(int, const uint8_t*, size_t)> tap) { g_tap = std::move(tap); }

void set_console_reply(void (*reply)(const char* bytes)) { g_reply = reply; }

void console_write(int stream, const uint8_t* data, size_t len, unsigned how) {
  console_ready();
  if ((how & WRITE_CAPTURED) && g_tap) g_tap(stream, data, len);
  g_show = (how & WRITE_SHOWN) != 0;
  for (size_t i = 0; i < len; ++i) byte_in(data[i]);
  if (fe()) fe()->flush();
  g_show = true;
}

int console_cursor_x() { return g.x; }
int console_cursor_y() { return g.y; }
bool console_cursor_shown() { return g.cursor_shown; }
bool console_function_key_line_shown() { return g.fkey_line; }
bool console_graphic_mode() { return g.graphic; }
uint8_t console_attribute() { return g.attr; }
int console_bottom_row() { return bottom(); }

void console_draw_function_key_line() {
  if (!g.fkey_line) return;
  // Ten fields of six cells in reverse: f1-f5 from column 4, f6-f10 from 42.
  clear_cells(0, ROWS - 1, 0, ROWS, ATTR_WHITE);
  const uint8_t rev = ATTR_WHITE | ATTR_REVERSE;
  for (int k = 0; k < 10; ++k) {
    uint8_t label[6];
    keydef_label(k + 1, label);
    int x0 = (k < 5 ? 4 : 42) + (k % 5) * 7;
    int cx = x0;
    for (int i = 0; i < 6 && cx < x0 + 6; ++i) {
      uint8_t b = label[i];
      if (sjis::is_lead(b) && i + 1 < 6 && sjis::is_trail(label[i + 1])) {
        bool half = is_nec_half_width(b, label[i + 1]);
        if (!half && cx + 1 >= x0 + 6) break;
        set_char_word(cx, ROWS - 1, kanji_word(b, label[i + 1], false));
        set_attr_byte(cx++, ROWS - 1, rev);
        if (!half) {
          set_char_word(cx, ROWS - 1, kanji_word(b, label[i + 1], true));
          set_attr_byte(cx++, ROWS - 1, rev);
        }
        ++i;
        continue;
      }
      set_char_word(cx, ROWS - 1, ank_word(b >= 0x20 ? b : ' '));
      set_attr_byte(cx++, ROWS - 1, rev);
    }
    for (; cx < x0 + 6; ++cx) set_attr_byte(cx, ROWS - 1, rev);
  }
}

}  // namespace veldo::screen

// --- the program's console output (MS-DOS handles 1 and 2) -------------------

void con_write(int stream, const void* data, size_t len) {
  veldo::screen::console_write(stream, static_cast<const uint8_t*>(data), len);
}

void con_puts(int stream, const char* s) { con_write(stream, s, std::strlen(s)); }

void con_putc(int stream, int c) {
  uint8_t b = static_cast<uint8_t>(c);
  con_write(stream, &b, 1);
}

int con_printf(int stream, const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return n;
  if (static_cast<size_t>(n) < sizeof small) {
    con_write(stream, small, static_cast<size_t>(n));
    return n;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  con_write(stream, big.data(), static_cast<size_t>(n));
  return n;
}

// The program's view of text memory, set up by the console first (cleared,
// the function-key line drawn) when nothing has been written yet.
uint8_t* text_memory(uint32_t linear) {
  veldo::screen::console_ready();
  if (linear < veldo::screen::TEXT_BASE || linear >= veldo::screen::TEXT_BASE + veldo::screen::TEXT_SIZE)
    return nullptr;
  return veldo::screen::text_block() + (linear - veldo::screen::TEXT_BASE);
}
