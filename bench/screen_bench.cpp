// The full-screen renderer: bytes sent to the terminal for a one-cell change,
// a one-row scroll of the list area and a full 80x25 redraw, and the time to
// render a full screen; beside ncurses drawing the same screens into a file
// (its own optimiser, the usual way to drive a terminal), in one run.
//
// Goals: a one-cell change under 32 bytes; a full redraw under 6 KB.
#define _XOPEN_SOURCE_EXTENDED 1
#include <curses.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/screen/glyph.h"
#include "platform/screen/pc98.h"
#include "support/test_console.h"
#include "platform/screen/text_memory.h"
#include "platform/terminal/renderer.h"

namespace {

namespace s = veldo::screen;

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void err(const char* x) { con_puts(CON_ERR, x); }
void out(const char* x) { con_puts(CON_OUT, x); }

// A screen like the two-path list view: frame, 90 names with Japanese in
// them, the header, the information line and the guide line.
void draw_view() {
  char buf[64];
  err("\033[0;35m\033)3\033[1;1H");
  out("\x9C");
  for (int i = 0; i < 78; ++i) out("\x95");
  out("\x9D");
  for (int y = 2; y <= 19; ++y) {
    std::snprintf(buf, sizeof buf, "\033[%d;1H", y);
    err(buf);
    out("\x96");
    err("\033[78C");
    out("\x96");
  }
  err("\033[20;1H");
  out("\x9E");
  for (int i = 0; i < 78; ++i) out("\x95");
  out("\x9F");
  err("\033)0");
  for (int y = 2; y <= 19; ++y)
    for (int c = 0; c < 5; ++c) {
      std::snprintf(buf, sizeof buf, "\033[%d;%dH\033[0;%dm", y, 3 + c * 15, (y + c) % 3 ? 37 : 36);
      err(buf);
      out((y * 5 + c) % 4 ? "REPORT~1.TXT" : "資料一覧.DOC");
    }
  err("\033[21;1H\033[0;42m");
  out("複写モード");
  err("\033[0;32m");
  out(" [ A:\\HOME\\USER\\WORK\\ ]");
  err("\033[22;61H\033[4;37m");
  out("A: 123456789 \x85\xF3\x85\xB0\x85\xC2残");
  err("\033[23;1H\033[0;32m");
  out("[ REPORT~1.TXT     12345 26-12-20 10:00:00 ]");
  err("\033[25;5H");
  const char* labels[10] = {"送パス", "受パス", "複　写", "属　性", "探　索",
                            "階層下", "確　認", "表　示", "名変更", "終　了"};
  for (auto* l : labels) {
    err("\033[0;47m");
    out(l);
    err("\033[0;37m");
    out(" ");
  }
}

// The list area moves one row up by copying text memory, as the list view
// scrolls, and a new row is written at the bottom.
void scroll_list_one_row() {
  uint8_t* c = text_memory(0xA0000);
  uint8_t* a = text_memory(0xA2000);
  std::memmove(c + 160 + 2, c + 320 + 2, 160 * 17 - 4);
  std::memmove(a + 160 + 2, a + 320 + 2, 160 * 17 - 4);
  err("\033[19;3H\033[0;37m");
  out("NEWFILE .TXT   ");
}

// ncurses drawing the emulated screen: every cell with its colour pair.
struct Curses {
  FILE* out = nullptr;
  FILE* in = nullptr;
  SCREEN* screen = nullptr;
  bool open() {
    out = std::tmpfile();
    in = std::fopen("/dev/null", "r");
    if (!out || !in) return false;
    screen = newterm(const_cast<char*>("xterm-256color"), out, in);
    if (!screen) return false;
    set_term(screen);
    start_color();
    for (int c = 0; c < 8; ++c) {
      static const short ansi[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_RED, COLOR_MAGENTA,
                                    COLOR_GREEN, COLOR_CYAN, COLOR_YELLOW, COLOR_WHITE};
      init_pair(static_cast<short>(1 + c), ansi[c], COLOR_BLACK);
      init_pair(static_cast<short>(9 + c), COLOR_BLACK, ansi[c]);
    }
    return true;
  }
  void draw() {
    for (int y = 0; y < 25; ++y) {
      for (int x = 0; x < 80; ++x) {
        std::string g = s::cell_glyph(x, y);
        if (g.empty()) continue;
        uint8_t at = s::attr_byte(x, y);
        wchar_t w[4] = {0, 0, 0, 0};
        std::mbstate_t st{};
        const char* src = g.c_str();
        std::mbsrtowcs(w, &src, 3, &st);
        cchar_t cc;
        short pair = static_cast<short>((at & s::ATTR_REVERSE ? 9 : 1) + (at >> 5));
        attr_t attrs = (at & s::ATTR_UNDERLINE ? A_UNDERLINE : 0) | (at & s::ATTR_BLINK ? A_BLINK : 0);
        setcchar(&cc, w, attrs, pair, nullptr);
        mvadd_wch(y, x, &cc);
      }
    }
  }
  long refresh_bytes() {
    long before = std::ftell(out);
    refresh();
    std::fflush(out);
    std::fseek(out, 0, SEEK_END);
    return std::ftell(out) - before;
  }
  void close() {
    if (screen) {
      endwin();
      delscreen(screen);
    }
  }
};

}  // namespace

int main() {
  std::setlocale(LC_ALL, "C.UTF-8");
  veldo::testing::reset_console();
  err("\033[>1h\033[>5h");
  draw_view();

  veldo::terminal::Renderer r;
  std::string o;
  r.render(o);
  size_t full = o.size();

  o.clear();
  err("\033[12;40H\033[0;33m");
  out("Z");
  r.render(o);
  size_t one_cell = o.size();

  o.clear();
  scroll_list_one_row();
  r.render(o);
  size_t scroll = o.size();

  const int runs = 2000;
  double t0 = now_seconds();
  for (int i = 0; i < runs; ++i) {
    r.invalidate();
    o.clear();
    r.render(o);
  }
  double full_us = (now_seconds() - t0) / runs * 1e6;
  // What each poll of a waiting reader costs when nothing changed.
  t0 = now_seconds();
  for (int i = 0; i < runs * 10; ++i) {
    o.clear();
    r.render(o);
  }
  double idle_us = (now_seconds() - t0) / (runs * 10) * 1e6;

  // ncurses on the same screens.
  veldo::testing::reset_console();
  err("\033[>1h\033[>5h");
  draw_view();
  Curses c;
  long c_full = -1, c_one = -1, c_scroll = -1;
  double c_full_us = -1;
  if (c.open()) {
    c.draw();
    c_full = c.refresh_bytes();
    err("\033[12;40H\033[0;33m");
    out("Z");
    c.draw();
    c_one = c.refresh_bytes();
    scroll_list_one_row();
    c.draw();
    c_scroll = c.refresh_bytes();
    double t1 = now_seconds();
    for (int i = 0; i < runs / 10; ++i) {
      clearok(curscr, TRUE);
      c.draw();
      c.refresh_bytes();
    }
    c_full_us = (now_seconds() - t1) / (runs / 10) * 1e6;
    c.close();
  }

  std::printf("screen renderer (80x25, a busy two-path view)\n");
  std::printf("%-28s %10s %10s %8s\n", "", "veldo", "ncurses", "ratio");
  auto row = [](const char* what, double ours, double peer, const char* unit) {
    std::printf("%-28s %9.0f%s %9.0f%s %8.2f\n", what, ours, unit, peer, unit, peer > 0 ? ours / peer : 0.0);
  };
  row("one-cell change", static_cast<double>(one_cell), static_cast<double>(c_one), "B");
  row("one-row scroll of the list", static_cast<double>(scroll), static_cast<double>(c_scroll), "B");
  row("full redraw", static_cast<double>(full), static_cast<double>(c_full), "B");
  std::printf("%-28s %8.1fus %8.1fus %8.2f\n", "time to render a full screen", full_us, c_full_us,
              c_full_us > 0 ? full_us / c_full_us : 0.0);
  // A worst case: every cell in another colour than its neighbour.
  veldo::testing::reset_console();
  err("\033[>1h\033[>5h");
  for (int i = 0; i < 2000; ++i) {
    char q[16];
    std::snprintf(q, sizeof q, "\033[0;%dm", (i % 2 ? 30 : 40) + 1 + (i / 2) % 7);
    err(q);
    out(i % 3 ? "x" : "\x82\xA0");  // a letter or a full-width kana
  }
  veldo::terminal::Renderer worst;
  o.clear();
  worst.render(o);
  std::printf("%-28s %8.2fus  (the check made at every keyboard poll)\n", "render, nothing changed", idle_us);
  std::printf("%-28s %9zuB  (every cell another colour; no goal)\n", "full redraw, worst case", o.size());
  std::printf("goals: one-cell change < 32 B: %s; full redraw < 6144 B: %s\n", one_cell < 32 ? "met" : "MISSED",
              full < 6144 ? "met" : "MISSED");
  return 0;
}
