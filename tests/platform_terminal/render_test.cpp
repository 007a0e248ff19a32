// What reaches the terminal: the character mapping of special codes, the
// line-mode writer, and the full-screen renderer (checked by replaying its
// output on a small model terminal, and by its size).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "platform/screen/glyph.h"
#include "platform/screen/pc98.h"
#include "support/test_console.h"
#include "platform/terminal/line_writer.h"
#include "platform/terminal/renderer.h"

using namespace veldo::testing;
namespace s = veldo::screen;
namespace t = veldo::terminal;

namespace {

void err(const std::string& x) { con_write(CON_ERR, x.data(), x.size()); }
void out(const std::string& x) { con_write(CON_OUT, x.data(), x.size()); }

struct GlyphCase {
  std::string sjis;
  bool graphic;
  std::string utf8;
};

const GlyphCase kGlyphs[] = {
    {"A", false, "A"},
    {"\xB1", false, "ｱ"},               // half-width katakana
    {"\xA5", false, "･"},               // the half-width middle dot (done marker)
    {"\x8A\xBF", false, "漢"},
    {"\x81\x40", false, "　"},          // full-width blank
    {"\x95\x9C\x8B\x41", false, "復帰"},
    {"\x95", true, "─"},                // frame characters in graphic mode
    {"\x96", true, "│"},
    {"\x9C", true, "┌"},
    {"\x9D", true, "┐"},
    {"\x9E", true, "└"},
    {"\x9F", true, "┘"},
    {"\x85\xCA\x85\xA5\x85\xB0\x85\xD7", false, "ﾌｧｲﾙ"},  // NEC half-width codes
    {"\x85\x40", false, "!"},
    {"\x85\xC2", false, "ﾄ"},
    {"\x85\xF3", false, "ﾊ\u3099"},     // a voiced kana in one cell
    {"\xEB\x40", false, "〓"},          // no such character
};

TEST(Glyphs, SpecialCodesMapToTheirLookAlikes) {
  for (const auto& c : kGlyphs) {
    auto* p = reinterpret_cast<const uint8_t*>(c.sjis.data());
    EXPECT_EQ(s::sjis_glyphs(p, static_cast<int>(c.sjis.size()), c.graphic), c.utf8) << c.utf8;
  }
}

TEST(Glyphs, EveryOneByteCodeIsOneColumn) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  for (int c = 0; c < 256; ++c) {
    std::mbstate_t st{};
    wchar_t w;
    const char* g = s::ank_glyph(static_cast<uint8_t>(c));
    ASSERT_GT(std::mbrtowc(&w, g, std::strlen(g), &st), 0u) << c;
    EXPECT_EQ(wcwidth(w), 1) << std::hex << c;
  }
}

TEST(Glyphs, ScreenDumpShowsTheScreenAsUtf8) {
  reset_console();
  err("\033[2;3H");
  out("\x8A\xBF\x8E\x9A");  // 漢字
  err("\033)3");
  out("\x9C\x95\x9D");
  err("\033)0");
  std::string dump = screen_dump();
  EXPECT_NE(dump.find("  漢字┌─┐"), std::string::npos) << dump;
}

// --- line mode ------------------------------------------------------------

TEST(LineWriter, ColoursOnATerminalPlainTextOnAPipe) {
  for (bool ansi : {true, false}) {
    t::LineWriter w;
    w.set_ansi(ansi);
    auto put = [&](const std::string& sj, uint8_t attr) {
      w.text(reinterpret_cast<const uint8_t*>(sj.data()), static_cast<int>(sj.size()), attr, false);
    };
    put("\x8F\xAD", 0xC1);  // 少, yellow
    w.control('\t');
    put("x", 0xE1);         // white: the terminal's own colour
    w.bell();
    w.erase_to_line_end();
    w.control('\n');
    std::string got = w.take();
    if (ansi) EXPECT_EQ(got, "\033[0;33m少\t\033[0mx\a\033[K\n");
    else EXPECT_EQ(got, "少\tx\n");
  }
}

TEST(LineWriter, FinishLineEndsAnOpenLineOnce) {
  t::LineWriter w;
  w.text(reinterpret_cast<const uint8_t*>("ok"), 2, 0xE1, false);
  w.finish_line();
  w.finish_line();
  EXPECT_EQ(w.take(), "ok\n");
}

// --- the renderer, replayed on a model terminal -----------------------------

// Knows what the renderer sends: CUP, CHA, CUF, CR, ED 2, SGR (as a state),
// DECSTBM with IND and RI, DECTCEM, and UTF-8 text with terminal widths.
struct Look {
  char fg = '9', bg = '9';  // 9: the terminal's default
  bool underline = false, blink = false;
  bool operator==(const Look&) const = default;
};

void apply_sgr(Look& l, const std::string& params) {
  size_t i = 0;
  do {
    int p = std::atoi(params.c_str() + i);
    if (p == 0) l = Look{};
    else if (p == 4) l.underline = true;
    else if (p == 24) l.underline = false;
    else if (p == 5) l.blink = true;
    else if (p == 25) l.blink = false;
    else if (p >= 30 && p <= 37) l.fg = static_cast<char>('0' + p - 30);
    else if (p >= 40 && p <= 47) l.bg = static_cast<char>('0' + p - 40);
    else ADD_FAILURE() << "SGR " << p;
    i = params.find(';', i);
    if (i != std::string::npos) ++i;
  } while (i != std::string::npos);
}

// How a cell of the given attribute must look.
Look look_for(uint8_t attr) {
  Look l;
  const std::string& q = t::Renderer::sgr(attr);
  apply_sgr(l, q.substr(2, q.size() - 3));
  return l;
}

struct ModelTerminal {
  std::string cell[25][80];
  Look look_at[25][80];
  int x = 0, y = 0;
  Look look;
  bool cursor = true;
  int rows = 25;
  int top = 0, bottom = 24;

  void scroll(bool up) {
    if (up) {
      for (int r = top; r < bottom; ++r)
        for (int c = 0; c < 80; ++c) { cell[r][c] = cell[r + 1][c]; look_at[r][c] = look_at[r + 1][c]; }
      for (int c = 0; c < 80; ++c) { cell[bottom][c] = " "; look_at[bottom][c] = look; }
    } else {
      for (int r = bottom; r > top; --r)
        for (int c = 0; c < 80; ++c) { cell[r][c] = cell[r - 1][c]; look_at[r][c] = look_at[r - 1][c]; }
      for (int c = 0; c < 80; ++c) { cell[top][c] = " "; look_at[top][c] = look; }
    }
  }

  void play(const std::string& b) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    for (size_t i = 0; i < b.size();) {
      if (b[i] == '\033' && i + 1 < b.size() && (b[i + 1] == 'D' || b[i + 1] == 'M')) {
        if (b[i + 1] == 'D') { if (y == bottom) scroll(true); else ++y; }
        else { if (y == top) scroll(false); else --y; }
        i += 2;
        continue;
      }
      if (b[i] == '\033') {
        size_t j = i + 2;
        while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7E)) ++j;
        std::string params = b.substr(i + 2, j - i - 2);
        char f = b[j];
        int a = 0, c = 0;
        std::sscanf(params.c_str(), "%d;%d", &a, &c);
        if (f == 'H') { y = params.empty() ? 0 : a - 1; x = params.empty() ? 0 : c - 1; ASSERT_LT(y, rows); }
        else if (f == 'G') x = a - 1;
        else if (f == 'C') x += params.empty() ? 1 : a;
        else if (f == 'J') {  // cleared in the current colour (background colour erase)
          for (auto& r : cell) for (auto& q : r) q = " ";
          for (auto& r : look_at) for (auto& q : r) q = look;
        }
        else if (f == 'm') apply_sgr(look, params);
        else if (f == 'r') { top = params.empty() ? 0 : a - 1; bottom = params.empty() ? rows - 1 : c - 1; x = y = 0; }
        else if (f == 'h' && params == "?25") cursor = true;
        else if (f == 'l' && params == "?25") cursor = false;
        else ADD_FAILURE() << "unexpected sequence " << params << f;
        i = j + 1;
        continue;
      }
      if (b[i] == '\r') { x = 0; ++i; continue; }
      std::mbstate_t st{};
      wchar_t w;
      size_t n = std::mbrtowc(&w, b.data() + i, b.size() - i, &st);
      ASSERT_NE(n, static_cast<size_t>(-1));
      int width = wcwidth(w);
      std::string g = b.substr(i, n);
      i += n;
      if (width == 0 && x > 0) { cell[y][x - 1] += g; continue; }
      ASSERT_LT(x, 80);
      cell[y][x] = g;
      look_at[y][x] = look;
      if (width == 2) { cell[y][x + 1] = ""; look_at[y][x + 1] = look; }
      x += width;
      if (x > 79) x = 79;  // pending wrap: the renderer never relies on it
    }
  }

  // The model shows what the emulated screen shows, cell by cell; on 24
  // rows without the text row dropped.
  void expect_matches_screen(int dropped = -1) {
    for (int ty = 0; ty < rows; ++ty)
      for (int xx = 0; xx < 80; ++xx) {
        int yy = dropped >= 0 && ty >= dropped ? ty + 1 : ty;
        std::string want = s::cell_glyph(xx, yy);
        if (xx + 1 < 80 && s::cell_glyph(xx + 1, yy).empty()) want = t::Renderer::shown_glyph(want);
        // A two-cell character the terminal shows narrow has a blank beside it.
        if (want.empty() && xx > 0 && !s::glyph_is_wide(cell[ty][xx - 1])) want = " ";
        ASSERT_EQ(cell[ty][xx], want) << "cell " << xx << "," << yy << " on row " << ty << "\n" << screen_dump();
        if (!cell[ty][xx].empty()) {
          ASSERT_TRUE(look_at[ty][xx] == look_for(cell_attribute(xx, yy))) << "colour at " << xx << "," << yy;
        }
      }
  }
};

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_console();
    err("\033[>1h");  // full-screen state: row 24 is the program's
  }
  std::string frame() {
    std::string o;
    r.render(o);
    term.play(o);
    return o;
  }
  t::Renderer r;
  ModelTerminal term;
};

// A screen like the list view's: a frame, Japanese names, colours, labels.
void draw_busy_screen() {
  err("\033[0;35m\033)3\033[1;1H\x9C");
  for (int i = 0; i < 78; ++i) out("\x95");
  out("\x9D");
  for (int y = 2; y <= 19; ++y) {
    err("\033[" + std::to_string(y) + ";1H");
    out("\x96");
    err("\033[78C");
    out("\x96");
  }
  err("\033[20;1H");
  out("\x9E");
  for (int i = 0; i < 78; ++i) out("\x95");
  out("\x9F\033)0");
  err("\033)0");
  for (int y = 2; y <= 19; ++y) {
    for (int col = 0; col < 5; ++col) {
      err("\033[" + std::to_string(y) + ";" + std::to_string(3 + col * 15) + "H");
      err(col % 2 ? "\033[0;36m" : "\033[0;37m");
      out("\x8A\xBF\x8E\x9A.TXT");  // 漢字.TXT
    }
    out(" " + std::to_string(y * 37));  // every row different
  }
  err("\033[21;1H\033[0;42m");
  out("\x8D\xED\x8F\x9C\x83\x82\x81\x5B\x83\x68");  // 削除モード
  err("\033[25;5H");
  for (int k = 0; k < 10; ++k) {
    err("\033[0;47m");
    out("\x91\x97\x83\x70\x83\x58");  // 送パス
    err("\033[0;37m");
    out(" ");
  }
}

TEST_F(Render, FullRedrawShowsEveryCell) {
  draw_busy_screen();
  std::string o = frame();
  term.expect_matches_screen();
  EXPECT_LT(o.size(), 6u * 1024) << "full redraw of a busy screen";
  EXPECT_EQ(frame(), "") << "nothing changed, nothing sent";
}

TEST_F(Render, OneCellChangeIsSmall) {
  draw_busy_screen();
  frame();
  err("\033[12;40H\033[0;33m");
  out("Z");
  std::string o = frame();
  EXPECT_LT(o.size(), 32u) << o;
  term.expect_matches_screen();
}

TEST_F(Render, CursorFollowsTheConsole) {
  frame();
  EXPECT_TRUE(term.cursor);
  err("\033[7;9H");
  frame();
  EXPECT_EQ(term.x, 8);
  EXPECT_EQ(term.y, 6);
  err("\033[>5h");
  frame();
  EXPECT_FALSE(term.cursor);
  // Hidden, the terminal's cursor still goes where the console's stands:
  // the list view's rest, the start of row 23, after text written elsewhere.
  err("\033[24;1H\033[s\033[25;70H");
  out("abc");
  err("\033[u");
  frame();
  EXPECT_FALSE(term.cursor);
  EXPECT_EQ(term.x, 0);
  EXPECT_EQ(term.y, 23);
}

TEST_F(Render, RandomChangesKeepTheTerminalInStep) {
  draw_busy_screen();
  frame();
  std::mt19937 rng(7);
  const std::string pieces[] = {"a", "\x8A\xBF", "\x85\xCA", "\xB1", " ", "\x81\x40", "xyz", "\x83\xBF", "\x81\x7D"};
  for (int round = 0; round < 200; ++round) {
    int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      err("\033[" + std::to_string(1 + rng() % 25) + ";" + std::to_string(1 + rng() % 80) + "H");
      err("\033[" + std::to_string(rng() % 2 ? 0 : 4) + ";" + std::to_string(30 + rng() % 18) + "m");
      if (rng() % 5 == 0) err("\033)3");
      out(pieces[rng() % 9]);
      err("\033)0");
    }
    if (round % 50 == 49) {  // a direct copy of text memory, as scrolling does
      uint8_t* base = text_memory(0xA0000);
      std::memmove(base + 160, base + 320, 160 * 17);
      std::memmove(base + 0x2000 + 160, base + 0x2000 + 320, 160 * 17);
    }
    frame();
    term.expect_matches_screen();
    if (HasFatalFailure()) return;
  }
}

TEST_F(Render, RowsThatMovedAreScrolledNotRedrawn) {
  draw_busy_screen();
  frame();
  for (int dir : {1, -1}) {
    uint8_t* base = text_memory(0xA0000);
    for (uint32_t plane : {0u, 0x2000u}) {
      if (dir > 0) std::memmove(base + plane + 160, base + plane + 320, 160 * 17);
      else std::memmove(base + plane + 320, base + plane + 160, 160 * 17);
    }
    err(dir > 0 ? "\033[19;3H" : "\033[2;3H");
    err("\033[0;33m");
    out("NEW ROW");
    std::string o = frame();
    SCOPED_TRACE(dir);
    EXPECT_LT(o.size(), 400u);
    EXPECT_NE(o.find(dir > 0 ? "\033D" : "\033M"), std::string::npos);
    term.expect_matches_screen();
  }
}

TEST_F(Render, AmbiguousWidthCharactersKeepTheColumns) {
  out("\x83\xBF\x81\x7D\x87\x40" "ab");  // α ± ① are one column in most terminals
  frame();
  term.expect_matches_screen();
  EXPECT_EQ(term.cell[0][6], "a");
  EXPECT_EQ(term.cell[0][7], "b");
  err("\033[1;3H");
  out("\x8A\xBF");  // 漢 over ±
  frame();
  term.expect_matches_screen();
}

// The menus' box (81A0h) would be drawn one column wide by tmux and most
// terminals, leaving the choices beside it a column out of line to the eye:
// it is sent as a look-alike every terminal gives two columns, with no blank
// beside it; in reverse (a chosen box) both its cells are reversed.
// Once the terminal told its width for ambiguous characters: □ is sent as
// □; where it draws them wide, alone; where narrow, with a blank beside.
TEST_F(Render, AmbiguousCharactersFollowTheTerminalsAnswer) {
  for (int width : {2, 1}) {
    SCOPED_TRACE(width);
    reset_console();
    err("\033[>1h");
    r.set_ambiguous_width(width);
    out("\x81\xA0\x81\x9B" "ab");  // □ ○ a b
    std::string o = frame();
    EXPECT_EQ(o.find("\u56D7"), std::string::npos) << "no look-alike";
    if (width == 2) {
      EXPECT_NE(o.find("\u25A1\u25CB" "ab"), std::string::npos) << o;
    } else {
      EXPECT_NE(o.find("\u25A1 "), std::string::npos) << o;
      // A narrow terminal (as the model is) keeps every column.
      EXPECT_EQ(term.cell[0][0], "\u25A1");
      EXPECT_EQ(term.cell[0][2], "\u25CB");
      EXPECT_EQ(term.cell[0][4], "a");
    }
  }
}

TEST_F(Render, MenuBoxFillsBothItsCellsOnEveryTerminal) {
  out("\x81\xA0  \x96\xB3");  // □, two blanks, 無
  err("\033[2;1H\033[0;47m");
  out("\x81\xA0");
  err("\033[0;37m");
  out("  \x96\xB3");
  frame();
  term.expect_matches_screen();
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    wchar_t w = 0;
    std::mbstate_t st{};
    const std::string& box = term.cell[row][0];
    ASSERT_NE(std::mbrtowc(&w, box.data(), box.size(), &st), static_cast<size_t>(-1));
    EXPECT_EQ(wcwidth(w), 2) << box;
    EXPECT_EQ(term.cell[row][1], "");
    EXPECT_EQ(term.cell[row][2], " ");
    EXPECT_EQ(term.cell[row][4], "無");
  }
  EXPECT_TRUE(term.look_at[1][0] == look_for(0xE5)) << "the chosen box is reversed";
  EXPECT_TRUE(term.look_at[1][1] == look_for(0xE5));
}

// Each colour code the program uses, as the terminal shows it: the eight
// colours on black, reversed ones black on the colour, underline and blink
// as SGR 4 and 5 (what the PC-98 shows, written out here, not taken from the
// renderer's own table).
struct ShownColour {
  const char* sgr;
  char fg, bg;
  bool underline, blink;
};

const ShownColour kShownColours[] = {
    {"\033[0;37m", '7', '0', false, false}, {"\033[0;34m", '4', '0', false, false},
    {"\033[0;31m", '1', '0', false, false}, {"\033[0;35m", '5', '0', false, false},
    {"\033[0;32m", '2', '0', false, false}, {"\033[0;36m", '6', '0', false, false},
    {"\033[0;33m", '3', '0', false, false}, {"\033[0;30m", '0', '0', false, false},
    {"\033[4;37m", '7', '0', true, false},  {"\033[5;33m", '3', '0', false, true},
    {"\033[0;42m", '0', '2', false, false}, {"\033[0;46m", '0', '6', false, false},
    {"\033[0;43m", '0', '3', false, false}, {"\033[0;47m", '0', '7', false, false},
    {"\033[5;43m", '0', '3', false, true},  {"\033[4;47m", '0', '7', true, false},
    {"\033[4;32m", '2', '0', true, false},  {"\033[4;42m", '0', '2', true, false},
};

TEST_F(Render, ProgramColourCodesShowAsOnThePc98) {
  for (const auto& c : kShownColours) {
    SCOPED_TRACE(c.sgr + 1);
    // After a cell of another look, so the change from it is sent; then
    // plain colours first, as the program's drawing always leaves them.
    err("\033[1;1H\033[0;37mA\033[5;47mB\033[0;37m");
    err(c.sgr);
    out("x");
    frame();
    Look l = term.look_at[0][2];
    EXPECT_EQ(l.fg, c.fg);
    EXPECT_EQ(l.bg, c.bg);
    EXPECT_EQ(l.underline, c.underline);
    EXPECT_EQ(l.blink, c.blink);
    EXPECT_EQ(term.cell[0][2], "x");
  }
}

TEST_F(Render, SecretCellsShowBlank) {
  err("\033[8m");
  out("hidden\x8A\xBF");
  frame();
  EXPECT_EQ(term.cell[0][0], " ");
  EXPECT_EQ(term.cell[0][6], " ");
  EXPECT_EQ(term.cell[0][7], " ");
}

// --- 24 rows: one text row gives way -----------------------------------------

class Render24 : public Render {
 protected:
  void SetUp() override {
    Render::SetUp();
    r.set_rows(24);
    term.rows = 24;
    term.bottom = 23;
  }
};

// A viewer page: text from the top row, the page prompt on the bottom row.
void draw_viewer_page() {
  err("\033[2J\033[1;1H");
  for (int line = 1; line <= 24; ++line) out("line " + std::to_string(line) + "\n");
  err("\033[0;33m");
  out("\t\x82\xC7\x82\xEA\x82\xA9\x83\x4C\x81\x5B");  // どれかキー
  err("\033[0;37m");
}

// The list keeps everything but its frame's top row; a viewer page keeps
// every line of text and gives up its prompt, unless a line is edited
// there; the cursor follows its row or hides with it.
TEST_F(Render24, ListDropsItsTopFrameRowAViewerPageItsPromptRow) {
  draw_busy_screen();
  err("\033[24;5H\033[>5l");  // the cursor on the message line
  frame();
  EXPECT_EQ(r.dropped_row(), 0);
  term.expect_matches_screen(0);
  EXPECT_EQ(term.cell[0][0], "│") << "the frame's side, not its top";
  EXPECT_EQ(term.cell[19][0], "削") << "the mode line";
  EXPECT_EQ(term.cell[23][4], "送") << "the key labels";
  EXPECT_TRUE(term.cursor);
  EXPECT_EQ(term.y, 22);
  EXPECT_EQ(term.x, 4);

  draw_viewer_page();
  err("\033[>5h");
  frame();
  EXPECT_EQ(r.dropped_row(), 24);
  term.expect_matches_screen(24);
  EXPECT_EQ(term.cell[0][5], "1");
  EXPECT_EQ(term.cell[23][6], "4");  // line 24

  err("\033[>5l");  // the cursor on the bottom row: shown there, top row gives way
  frame();
  EXPECT_EQ(r.dropped_row(), 0);
  term.expect_matches_screen(0);
  EXPECT_TRUE(term.cursor);
  EXPECT_EQ(term.y, 23);

  err("\033[1;1H\033[2K\033[25;1H");  // a blank top row gives way, the prompt shows
  err("\033[>5h");
  frame();
  EXPECT_EQ(r.dropped_row(), 0);
  term.expect_matches_screen(0);
  EXPECT_FALSE(term.cursor);
}

// The last page of a text: a few lines, blank rows, 完了 and the prompt on
// the bottom row. The blank row above the prompt gives way, not the prompt.
TEST_F(Render24, AShortLastPageGivesUpABlankRowNotItsPrompt) {
  err("\033[2J\033[1;1H\033[>5h");
  out("L49\nL50\n\n");
  for (int k = 0; k < 21; ++k) out("\n");
  out("\x8A\xAE\x97\xB9    ");  // 完了
  frame();
  EXPECT_EQ(r.dropped_row(), 23);
  term.expect_matches_screen(23);
  EXPECT_EQ(term.cell[23][0], "完");
  draw_viewer_page();  // a full page keeps its 24 lines
  frame();
  EXPECT_EQ(r.dropped_row(), 24);
  EXPECT_EQ(term.cell[23][6], "4");
}

TEST_F(Render24, AHiddenCursorRestsAtTheStartOfTheMessageRow) {
  draw_busy_screen();
  err("\033[>5h\033[24;1H\033[s\033[23;50H");
  out("x");
  err("\033[u");
  frame();
  EXPECT_EQ(r.dropped_row(), 0);
  EXPECT_FALSE(term.cursor);
  EXPECT_EQ(term.x, 0);
  EXPECT_EQ(term.y, 22) << "row 23 is terminal row 22 with the top row dropped";
}

TEST_F(Render24, RandomChangesKeepTheTerminalInStep) {
  draw_busy_screen();
  frame();
  std::mt19937 rng(11);
  const std::string pieces[] = {"a", "\x8A\xBF", "\x85\xCA", " ", "xyz", "\x81\x7D"};
  for (int round = 0; round < 150; ++round) {
    int n = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
      err("\033[" + std::to_string(1 + rng() % 25) + ";" + std::to_string(1 + rng() % 80) + "H");
      if (rng() % 3 == 0) err("\033)3");
      out(pieces[rng() % 6]);
      err("\033)0");
    }
    if (round % 30 == 29) {  // a scroll of the list rows
      uint8_t* base = text_memory(0xA0000);
      std::memmove(base + 160, base + 320, 160 * 17);
      std::memmove(base + 0x2000 + 160, base + 0x2000 + 320, 160 * 17);
    }
    if (round % 40 == 39) err("\033[1;1H\033[2K");  // the top row blank again
    frame();
    term.expect_matches_screen(r.dropped_row());
    if (HasFatalFailure()) return;
  }
}

}  // namespace
