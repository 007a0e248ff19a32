// The console's escape interpreter and its effects on the emulated text
// memory, read back through the screen reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/screen/pc98.h"
#include "support/test_console.h"

using namespace veldo::testing;

namespace {

// Drives the emulated console by writing bytes to it, then reads back the cursor, the cells, the
// attribute bytes and any keyboard reply. The console is one shared state, so the fixture resets
// it before each test, and the table-driven loops reset it again for each case. Text and escape
// sequences may go to either stream, since one interpreter handles both. The noise test at the end
// does not use the fixture and so resets the console itself.
class Console : public ::testing::Test {
 protected:
  void SetUp() override { reset_console(); }
  static void out(const std::string& s) { con_write(CON_OUT, s.data(), s.size()); }
  static void err(const std::string& s) { con_write(CON_ERR, s.data(), s.size()); }
};

// Each case: what is written to the console, then where the cursor stands
// and what a few cells show.
struct SequenceCase {
  const char* name;
  std::string written;
  // Cursor and cell positions count from 0, column first, while the sequences count from 1, row
  // first. "\033[3;5HX" puts X in cell (4, 2) and leaves the cursor at (5, 2).
  int cursor_x, cursor_y;
  int cell_x, cell_y;
  // Text as Shift-JIS bytes: a two-byte character is read whole at its left cell and gives an
  // empty string at its right cell.
  std::string cell;
};

// Literals such as "\x8A\xBF" "a" are split because a hex escape swallows every hex digit after
// it. After 80 characters the cursor waits at column 79, and the next character goes to row 1. ESC
// = takes row then column, each with 20h added: 22h 25h is row 2, column 5.
const SequenceCase kSequences[] = {
    {"locate from one", "\033[3;5HX", 5, 2, 4, 2, "X"},
    {"locate home default", "abc\033[HZ", 1, 0, 0, 0, "Z"},
    {"locate bottom right", "\033[25;80H", 79, 23, 0, 0, " "},  // row 24 is the system's
    {"cursor right", "\033[1;1H\033[10CY", 11, 0, 10, 0, "Y"},
    {"cursor right stops at the edge", "\033[1;75H\033[20CQ", 79, 0, 79, 0, "Q"},
    {"cursor up and down", "\033[10;10H\033[3A\033[1BM", 10, 7, 9, 7, "M"},
    {"cursor left", "\033[1;10H\033[4DL", 6, 0, 5, 0, "L"},
    {"save and restore", "\033[5;5H\033[s\033[20;20Habc\033[uR", 5, 4, 4, 4, "R"},
    {"erase to line end", "\033[2;1Habcdef\033[2;3H\033[K", 2, 1, 3, 1, " "},
    {"erase to line end keeps the left part", "\033[2;1Habcdef\033[2;3H\033[0K", 2, 1, 1, 1, "b"},
    {"clear screen homes the cursor", "\033[5;5Hxyz\033[2J", 0, 0, 4, 4, " "},
    {"erase to screen end clears the rows below", "\033[2;1Habc\033[1;1Hxyz\033[1;2H\033[0J", 1, 0, 0, 1, " "},
    {"erase to screen end keeps what is before", "\033[1;1Hxyz\033[1;2H\033[J", 1, 0, 0, 0, "x"},
    {"erase from screen start", "\033[3;1Habc\033[3;2H\033[1J", 1, 2, 2, 2, "c"},
    {"erase from screen start includes the cursor cell", "\033[3;1Habc\033[3;2H\033[1J", 1, 2, 1, 2, " "},
    {"erase the whole line", "\033[3;1Habc\033[3;2H\033[2K", 1, 2, 0, 2, " "},
    {"carriage return", "abc\rX", 1, 0, 0, 0, "X"},
    {"line feed starts a new line", "abc\nX", 1, 1, 0, 1, "X"},
    {"backspace moves left without erasing", "abc\b", 2, 0, 2, 0, "c"},
    {"backspace stops at column 0", "\b\bA", 1, 0, 0, 0, "A"},
    {"tab to the next multiple of eight", "ab\tX", 9, 0, 8, 0, "X"},
    {"tab from a multiple of eight", "12345678\tX", 17, 0, 16, 0, "X"},
    {"bell moves nothing", "a\007b", 2, 0, 1, 0, "b"},
    {"line end wraps to the next row", std::string(80, '-') + "W", 1, 1, 0, 1, "W"},
    {"the last column holds the wrap", std::string(80, '-'), 79, 0, 79, 0, "-"},
    {"ESC = places the cursor", "\033=\x22\x25Q", 6, 2, 5, 2, "Q"},
    {"a two-byte character takes two cells", "\x8A\xBF" "a", 3, 0, 0, 0, "\x8A\xBF"},
    {"right half reads as nothing", "\x8A\xBF", 2, 0, 1, 0, ""},
    {"NEC half-width code takes one cell", "\x85\xCA" "a", 2, 0, 1, 0, "a"},
    {"86h below A0h is half-width", "\x86\x40" "a", 2, 0, 1, 0, "a"},
    {"86h from A0h is a full-width character", "\x86\xA2" "a", 3, 0, 2, 0, "a"},
    {"half-width katakana one cell", "\xB1\xB2", 2, 0, 1, 0, "\xB2"},
    {"a two-byte character does not split at the line end", "\033[1;80H\x8A\xBF", 2, 1, 0, 1, "\x8A\xBF"},
    {"lead byte without trail shows alone", "\x8A\n", 0, 1, 0, 0, "\x8A"},
    {"graphic mode: frame bytes one cell each", "\033)3\x9C\x95\x9D\033)0", 3, 0, 1, 0, "\x95"},
    {"back from graphic mode pairs again", "\033)3\x9C\033)0\x8A\xBF", 3, 0, 1, 0, "\x8A\xBF"},
    {"unknown sequence is swallowed", "\033[?25lA", 1, 0, 0, 0, "A"},
    {"insert line moves rows down", "\033[1;1Htop\033[1;1H\033[1LX", 1, 0, 0, 1, "t"},
    {"delete line moves rows up", "\033[1;1Hone\033[2;1Htwo\033[1;1H\033[1M", 0, 0, 0, 0, "t"},
};

TEST_F(Console, SequencesMoveTheCursorAndWriteCells) {
  for (const auto& c : kSequences) {
    // Cases switch modes and move the cursor, so without a reset one case would decide where the
    // next one starts.
    reset_console();
    err(c.written);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cursor_x(), c.cursor_x);
    EXPECT_EQ(cursor_y(), c.cursor_y);
    EXPECT_EQ(cell_text(c.cell_x, c.cell_y), c.cell) << screen_dump();
  }
}

TEST_F(Console, BothStreamsGoThroughOneInterpreterInWriteOrder) {
  // The position set through one stream must hold for text sent through the other: with a cursor
  // per stream, "ab" would land on row 0 instead of row 2.
  err("\033[3;1H");
  out("ab");
  err("\033[1;1H");
  out("cd");
  EXPECT_EQ(row_text(2, 0, 2), "ab");
  EXPECT_EQ(row_text(0, 0, 2), "cd");
  EXPECT_EQ(output(), "\033[3;1Hab\033[1;1Hcd");
  EXPECT_EQ(output_of(CON_OUT), "abcd");
  EXPECT_EQ(output_of(CON_ERR), "\033[3;1H\033[1;1H");
  // Returns the same bytes as output() but also empties the record, which the next line checks;
  // output() can be called repeatedly without losing anything.
  EXPECT_EQ(take_output(), "\033[3;1Hab\033[1;1Hcd");
  EXPECT_EQ(output(), "");
}

// A half-read sequence, or a lead byte waiting for its trail byte, has to survive the end of a
// write. Here row 2, column 4 gives cell (3, 1), and the two-cell character moves the cursor to 5.
TEST_F(Console, SequencesSplitAcrossWritesAreJoined) {
  err("\033[");
  err("2;");
  err("4H");
  out("\x8A");
  out("\xBF");
  EXPECT_EQ(cell_text(3, 1), "\x8A\xBF");
  EXPECT_EQ(cursor_x(), 5);
}

TEST_F(Console, EraseToLineEndLeavesOtherRows) {
  out("aaaa\nbbbb");
  err("\033[1;2H\033[K");
  EXPECT_EQ(row_text(0, 0, 4), "a   ");
  EXPECT_EQ(row_text(1, 0, 4), "bbbb");
}

TEST_F(Console, ClearScreenBlanksEveryRowTheProgramOwns) {
  // With the function-key line hidden, row 24 belongs to the program, so the loop can write to it
  // and the clear must reach it.
  err("\033[>1h");
  for (int y = 0; y < 25; ++y) err("\033[" + std::to_string(y + 1) + ";1Hxx");
  err("\033[2J");
  for (int y = 0; y < 25; ++y) EXPECT_EQ(row_text(y, 0, 2), "  ") << y;
}

TEST_F(Console, ScrollsAtTheBottomRowAboveTheFunctionKeyLine) {
  out("first");
  // Row 24 counted from 1 is index 23, the last row that scrolls while the function-key line is
  // shown. The line feed therefore moves "last" up to index 22 and leaves the cursor where it was.
  err("\033[24;1H");
  out("last\n");
  EXPECT_EQ(row_text(22, 0, 4), "last");
  EXPECT_EQ(row_text(23, 0, 4), "    ");
  EXPECT_EQ(cursor_y(), 23);
  // Row 0 scrolled away; the function-key line stayed.
  EXPECT_NE(row_text(0, 0, 5), "first");
  EXPECT_EQ(row_text(24, 4, 2), "C1");
}

TEST_F(Console, ScrollsTheWholeScreenWithoutTheFunctionKeyLine) {
  err("\033[>1h");
  err("\033[25;1H");
  out("bottom\n");
  EXPECT_EQ(row_text(23, 0, 6), "bottom");
  EXPECT_EQ(cursor_y(), 24);
}

TEST_F(Console, FunctionKeyLineAndCursorSwitches) {
  EXPECT_TRUE(function_key_line_shown());
  EXPECT_TRUE(cursor_shown());
  err("\033[>1h\033[>5h");
  EXPECT_FALSE(function_key_line_shown());
  EXPECT_FALSE(cursor_shown());
  EXPECT_EQ(row_text(24), std::string(80, ' '));  // row 24 handed to the program
  err("\033[25;1Hguide");
  EXPECT_EQ(row_text(24, 0, 5), "guide");
  err("\033[>1l\033[>5l");
  EXPECT_TRUE(function_key_line_shown());
  EXPECT_TRUE(cursor_shown());
  EXPECT_EQ(row_text(24, 4, 2), "C1");
  EXPECT_EQ(cell_colour(4, 24), -7);
}

// The colour number packs several things: the units digit is the GRB colour, a tens digit of 4
// means underline and 5 means blink, and a minus sign means reverse. For -56 the byte is 6 << 5
// (C0h) plus reverse 4, blink 2 and shown 1, which is C7h. Vertical line and secret appear only in
// the attribute byte.
struct ColourCase {
  const char* sgr;
  int colour;
  uint8_t attribute;
};

// The program's colour codes and the attribute bytes they give (GRB colour
// in bits 7-5, underline bit 3, reverse bit 2, blink bit 1, shown bit 0).
const ColourCase kColours[] = {
    {"\033[0;37m", 7, 0xE1},   {"\033[0;34m", 1, 0x21},  {"\033[0;31m", 2, 0x41},
    {"\033[0;35m", 3, 0x61},   {"\033[0;32m", 4, 0x81},  {"\033[0;36m", 5, 0xA1},
    {"\033[0;33m", 6, 0xC1},   {"\033[0;30m", 0, 0x01},  {"\033[4;37m", 47, 0xE9},
    {"\033[5;33m", 56, 0xC3},  {"\033[0;42m", -4, 0x85}, {"\033[0;46m", -5, 0xA5},
    {"\033[0;43m", -6, 0xC5},  {"\033[0;47m", -7, 0xE5}, {"\033[5;43m", -56, 0xC7},
    {"\033[4;47m", -47, 0xED},
    {"\033[7;37m", -7, 0xE5},  // SGR 7 reverses whatever colour follows
    {"\033[m", 7, 0xE1},
    {"\033[2;32m", 4, 0x91},   // vertical line bit
    {"\033[8;37m", 7, 0xE0},   // secret: not shown
};

TEST_F(Console, ColoursBecomeAttributeBytes) {
  for (const auto& c : kColours) {
    reset_console();
    err("\033[0;47m");  // a reversed colour before must not leak into the next
    // Cases such as "4;37" have no leading 0 and still expect no reverse, so a sequence starts
    // from plain attributes instead of adding to the previous ones.
    err(c.sgr);
    out("x");
    // Adding 1 skips the ESC byte, so a failure message does not send a live sequence to the
    // terminal.
    EXPECT_EQ(cell_colour(0, 0), c.colour) << c.sgr + 1;
    EXPECT_EQ(cell_attribute(0, 0), c.attribute) << c.sgr + 1;
  }
}

TEST_F(Console, TwoByteCharacterStoredAsPc98JisCells) {
  out("\x8A\xBF");  // 漢: JIS 3441h
  uint8_t* chars = text_memory(0xA0000);
  // A cell is two bytes. The left half holds 14h 41h; the right half repeats them with bit 7 set,
  // 94h 41h, which is how the halves are told apart.
  EXPECT_EQ(chars[0], 0x34 - 0x20);
  EXPECT_EQ(chars[1], 0x41);
  EXPECT_EQ(chars[2], (0x34 - 0x20) | 0x80);  // right half
  EXPECT_EQ(chars[3], 0x41);
  out("A");
  EXPECT_EQ(chars[4], 'A');
  EXPECT_EQ(chars[5], 0);
}

TEST_F(Console, OverwritingHalfACharacterBlanksTheOtherHalf) {
  out("\x8A\xBF\x8A\xBF");
  // Column 2 is the right half of the first character, so writing there must also blank cell 0.
  err("\033[1;2H");
  out("x");
  EXPECT_EQ(row_text(0, 0, 4), " x\x8A\xBF");
}

TEST_F(Console, EraseFromInsideACharacterTakesItsOtherHalf) {
  out("\x8A\xBF\x8A\xBF");
  err("\033[1;2H\033[K");
  EXPECT_EQ(row_text(0, 0, 4), "    ");
  err("\033[1;1H");
  out("\x8A\xBF\x8A\xBF\x8A\xBF");
  // The erase covers cells 0 to 2. Cell 2 is a left half, so cell 3 goes with it, and the third
  // character at cells 4 and 5 stays.
  err("\033[1;3H\033[1K");  // erase up to the left half of the second one
  EXPECT_EQ(row_text(0, 0, 6), "    \x8A\xBF");
}

TEST_F(Console, TextMemoryIsReachableByLinearAddress) {
  // The emulated range is A0000h to A3FFFh; an address just outside either end gives null.
  EXPECT_EQ(text_memory(0x9FFFF), nullptr);
  EXPECT_EQ(text_memory(0xA4000), nullptr);
  ASSERT_NE(text_memory(0xA3FFF), nullptr);
  EXPECT_EQ(far_pointer(0xA000, 0x0002), text_memory(0xA0002));
  // Writes through the character and attribute planes show at the cell.
  uint8_t* c = far_pointer(0xA000, 5 * 160 + 3 * 2);
  // A row is 160 bytes, two per cell, and an attribute sits at the same offset as its character,
  // 2000h bytes higher.
  uint8_t* a = far_pointer(0xA200, 5 * 160 + 3 * 2);
  c[0] = 'Q';
  c[1] = 0;
  // 45h is colour 2 (40h) with reverse (4) and shown (1), hence -2.
  a[0] = 0x45;
  EXPECT_EQ(cell_text(3, 5), "Q");
  EXPECT_EQ(cell_colour(3, 5), -2);
  // The undisplayed halves keep a saved row and give it back.
  err("\033[25;1H\033[>1h\033[25;1H\033[0;47mLABEL");
  // Offset 3840 is 24 * 160, the start of row 24. Segment A100h begins 4096 bytes in, past the
  // 4000 bytes that 25 rows take up. Characters and attributes are copied separately, and both are
  // needed to get the text and its colour back.
  std::memcpy(far_pointer(0xA100, 3840), far_pointer(0xA000, 3840), 160);
  std::memcpy(far_pointer(0xA300, 3840), far_pointer(0xA200, 3840), 160);
  err("\033[25;1H\033[0;37m\033[K");
  EXPECT_EQ(row_text(24, 0, 5), "     ");
  std::memcpy(far_pointer(0xA000, 3840), far_pointer(0xA100, 3840), 160);
  std::memcpy(far_pointer(0xA200, 3840), far_pointer(0xA300, 3840), 160);
  EXPECT_EQ(row_text(24, 0, 5), "LABEL");
  EXPECT_EQ(cell_colour(0, 24), -7);
}

TEST_F(Console, CursorReportArrivesAsKeyboardInput) {
  err("\033[7;12H\033[6n");
  std::string reply;
  uint16_t k;
  while (bios_key_take(&k)) reply += static_cast<char>(k & 0xFF);
  // The report counts from 1 like the locate sequence, and a one-digit row is padded with a space.
  EXPECT_EQ(reply, "\033[ 7;12R");
}

TEST_F(Console, LineFeedAfterAFullLineGivesOneNewLine) {
  // The 80th character leaves the wrap pending, and the line feed must use it up; wrapping first
  // and then feeding would put "next" on row 2.
  out(std::string(80, 'x') + "\nnext");
  EXPECT_EQ(row_text(1, 0, 4), "next");
}

}  // namespace

namespace {

// Whatever the program writes (a binary file typed to the console, broken
// sequences), the cursor stays on the screen and the cells stay readable.
TEST(ConsoleNoise, ArbitraryBytesKeepTheConsoleSane) {
  // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
  std::mt19937 rng(5);
  const std::string pieces[] = {"\033[", "\033)3", "\033)0", "\033[>1h", "\033[>1l", "\033[2J", "\033[K", ";",
                                "99", "H", "m", "\n", "\r", "\t", "\b", "\x85", "\x8A\xBF", "\033=", "\033[L",
                                "\033[M", "\033[6n", "\033[s", "\033[u"};
  for (int round = 0; round < 200; ++round) {
    reset_console();
    std::string bytes;
    for (int i = 0; i < 200; ++i) {
      // About one item in three is a raw byte; the rest are sequence fragments, which reach the
      // interpreter's inner states far more often than pure noise would.
      if (rng() % 3 == 0) bytes += static_cast<char>(rng() % 256);
      else bytes += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    }
    con_write(rng() % 2 ? CON_OUT : CON_ERR, bytes.data(), bytes.size());
    ASSERT_GE(cursor_x(), 0);
    ASSERT_LT(cursor_x(), 80);
    ASSERT_GE(cursor_y(), 0);
    // The noise may have hidden or restored the function-key line, so the allowed rows depend on
    // its state at the end of the round.
    ASSERT_LT(cursor_y(), function_key_line_shown() ? 24 : 25);
    // 160 allows two bytes for each of the 80 cells.
    for (int y = 0; y < 25; ++y) ASSERT_LE(row_text(y).size(), 160u);
    (void)screen_dump();
  }
}

}  // namespace
