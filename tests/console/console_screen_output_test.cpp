// Placing, colouring, erasing and frames as the bytes sent and as the cells
// they leave; the full-screen set-up and its key definitions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console/console.h"
#include "shared/shared.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"
#include "support/test_console.h"
#include "support/program_fixture.h"

namespace {

namespace vt = veldo::testing;
using vt::ProgramTest;
using vt::visible;

// Drives the console output routines and checks two things: the bytes they send, split between
// CON_OUT and CON_ERR, and the cells those bytes leave on the test screen. The collected output is
// shared state. take() returns and empties it, while output() and output_of() read it in place, so
// a test reads the separate handles first and calls take() before the next measured step. The
// later tests change key definitions as well, and compare them with copies read beforehand.
class ScreenOutputTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Row 24 belongs to the program, as in the view.
    con_puts(CON_ERR, "\033[>1h");
    // Drops the bytes of the set-up, since the tests compare the collected output exactly.
    take();
  }
  // Fills columns 0 to 79, the last one by a placement of its own. The bytes stay in the collected
  // output, so callers take() before they measure.
  void fill_row(int y, char c) {
    locate(0, y);
    con_puts(CON_OUT, std::string(79, c).c_str());
    locate(79, y);
    con_putc(CON_OUT, c);
  }
};

// The sign chooses text colour (3x) or background (4x), the tens digit is sent as the attribute,
// and the units digit is translated to the console's colour number. So -56 gives attribute 5 and,
// as 6 maps to 3, background 43. Units 8 and 9 fall back to 37.
TEST_F(ScreenOutputTest, ColourCodesSendAttributeAndColour) {
  struct Case {
    int code;
    const char* sent;
    // -1 means the cell is not checked; no row uses -1 as a code.
    int shown;  // the cell's colour afterwards
  };
  const Case cases[] = {
      {7, "\033[0;37m", 7},    {-7, "\033[0;47m", -7},  {47, "\033[4;37m", 47}, {-56, "\033[5;43m", -56},
      {0, "\033[0;30m", 0},    {8, "\033[0;37m", 7},    {9, "\033[0;37m", 7},   {1, "\033[0;34m", 1},
      {2, "\033[0;31m", 2},    {3, "\033[0;35m", 3},    {4, "\033[0;32m", 4},   {5, "\033[0;36m", 5},
      {6, "\033[0;33m", 6},    {56, "\033[5;33m", 56},  {-4, "\033[0;42m", -4}, {-5, "\033[0;46m", -5},
      {-6, "\033[0;43m", -6},  {-47, "\033[4;47m", -47}, {19, "\033[1;37m", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    set_colour(c.code);
    EXPECT_EQ(vt::output_of(CON_ERR), c.sent);
    EXPECT_EQ(vt::output_of(CON_OUT), "");
    // The variable keeps the code as passed: after set_colour(8) it holds 8, although the cell
    // reads 7.
    EXPECT_EQ(colour_code, c.code);
    if (c.shown != -1) {
      locate(5, 5);
      con_putc(CON_OUT, 'x');
      EXPECT_EQ(vt::cell_colour(5, 5), c.shown);
    }
    take();
  }
}

TEST_F(ScreenOutputTest, LocateCountsFromOneOnTheConsole) {
  struct Case {
    int x, y;
    const char* sent;
  };
  // The sequence has the row first and both numbers one higher, so x 72, y 22 becomes 23;73.
  const Case cases[] = {{0, 0, "\033[1;1H"}, {79, 24, "\033[25;80H"}, {72, 22, "\033[23;73H"}};
  for (const auto& c : cases) {
    locate(c.x, c.y);
    EXPECT_EQ(visible(take()), visible(c.sent));
    // For 79, 24 this fills the last cell of the screen. Finding Q there afterwards also shows
    // that the write did not scroll it away.
    con_putc(CON_OUT, 'Q');
    EXPECT_EQ(vt::cell_text(c.x, c.y), "Q");
    take();
  }
}

TEST_F(ScreenOutputTest, ClearFieldBlanksExactlyItsWidthOrToTheLineEnd) {
  fill_row(4, 'X');
  // A colour other than 7, so that the 7 found in the blanks must come from clear_field itself.
  set_colour(2);
  take();
  clear_field(10, 4, 5);
  EXPECT_EQ(vt::output_of(CON_ERR), "\033[0;37m\033[5;11H");
  EXPECT_EQ(vt::output_of(CON_OUT), "     ");
  take();
  // Width 5 from column 10 blanks columns 10 to 14; the 65 cells from column 15 on keep their
  // text.
  EXPECT_EQ(vt::row_text(4), std::string(10, 'X') + std::string(5, ' ') + std::string(65, 'X'));
  EXPECT_EQ(vt::cursor_x(), 15) << "the cursor stays behind the blanks";
  EXPECT_EQ(vt::cell_colour(12, 4), 7);

  fill_row(6, 'Y');
  take();
  // Width 0 selects the erase-to-line-end sequence instead of blanks, which is why the cursor
  // stays at column 30 here but moved to 15 above.
  clear_field(30, 6, 0);
  EXPECT_EQ(visible(take()), visible("\033[0;37m\033[7;31H\033[K"));
  EXPECT_EQ(vt::row_text(6), std::string(30, 'Y') + std::string(50, ' '));
  EXPECT_EQ(vt::cursor_x(), 30);
  EXPECT_EQ(vt::cursor_y(), 6);
}

TEST_F(ScreenOutputTest, ClearMessageAreaBlanksTheResultFieldAndTheMessageLine) {
  fill_row(22, 'R');
  fill_row(23, 'M');
  take();
  clear_message_area();
  EXPECT_EQ(visible(take()), visible("\033[0;37m\033[23;73H       \033[0;37m\033[24;1H\033[K"));
  // The result field is columns 72 to 78. Column 79 keeps its R, so the field must not be cleared
  // to the line end.
  EXPECT_EQ(vt::row_text(22), std::string(72, 'R') + std::string(7, ' ') + "R");
  EXPECT_EQ(vt::row_text(23), std::string(80, ' '));
  EXPECT_EQ(vt::cursor_x(), 0);
  EXPECT_EQ(vt::cursor_y(), 23);
}

TEST_F(ScreenOutputTest, BoxIsDrawnInGraphicModeAndLeavesItsInside) {
  draw_box(2, 1, 4, 3);
  // The inside is skipped by a cursor move of width minus two, here 2, and not overwritten with
  // blanks. The switch back at the end matters because two-byte text needs it.
  EXPECT_EQ(visible(vt::output()),
            visible("\033)3\033[2;3H\x9C\x95\x95\x9D\033[3;3H\x96\033[2C\x96\033[4;3H\x9E\x95\x95\x9F\033)0"));
  EXPECT_EQ(vt::output_of(CON_OUT), "\x9C\x95\x95\x9D\x96\x96\x9E\x95\x95\x9F") << "frame bytes are text";
  take();

  // Text inside the coming frame, so that a box that wrote blanks there would be noticed.
  for (int y = 1; y < 19; ++y) fill_row(y, 'i');
  take();
  set_colour(3);
  // The widest box: its right edge is in column 79, where a wrap or scroll would displace the
  // frame.
  draw_box(0, 0, 80, 20);
  EXPECT_EQ(vt::cell_text(0, 0), "\x9C");
  EXPECT_EQ(vt::cell_text(79, 0), "\x9D");
  EXPECT_EQ(vt::cell_text(0, 19), "\x9E");
  EXPECT_EQ(vt::cell_text(79, 19), "\x9F");
  for (int x = 1; x < 79; ++x) {
    ASSERT_EQ(vt::cell_text(x, 0), "\x95") << x;
    ASSERT_EQ(vt::cell_text(x, 19), "\x95") << x;
  }
  for (int y = 1; y < 19; ++y) {
    ASSERT_EQ(vt::cell_text(0, y), "\x96") << y;
    ASSERT_EQ(vt::cell_text(79, y), "\x96") << y;
    ASSERT_EQ(vt::row_text(y, 1, 78), std::string(78, 'i')) << "inside of row " << y;
  }
  EXPECT_EQ(vt::cell_colour(0, 0), 3);
  // Two-byte text works again after the frame.
  locate(10, 5);
  con_puts(CON_OUT, "表");
  EXPECT_EQ(vt::cell_text(10, 5), "表");
}

TEST_F(ScreenOutputTest, BellIsByteSevenOnStandardOutput) {
  bell();
  EXPECT_EQ(vt::output_of(CON_OUT), "\a");
  EXPECT_EQ(vt::output_of(CON_ERR), "");
}

TEST_F(ScreenOutputTest, FullScreenStateHidesCursorAndKeyLineAndInstallsTheEditingKeys) {
  // A definition of the user's own must come back as it was.
  const uint8_t own[6] = {'x', 'y', 0, 0, 0, 0};
  keydef_write(KEYDEF_ROLL_UP, own);
  uint8_t before[10][6];
  // Read after the user's definition was written, so the copy includes it.
  for (int i = 0; i < 10; ++i) keydef_read(KEYDEF_ROLL_UP + i, before[i]);
  // Cursor and key line start out shown; otherwise hiding them would prove nothing.
  con_puts(CON_ERR, "\033[>1l\033[>5l");
  take();

  set_terminal(0);
  EXPECT_EQ(visible(take()), visible("\033[>5h\033[>1h"));
  EXPECT_FALSE(vt::cursor_shown());
  EXPECT_FALSE(vt::function_key_line_shown());
  EXPECT_EQ(dos_get_break_ignored(), 1);
  EXPECT_EQ(dos_get_critical_handler(), &critical_error_handler);
  for (int i = 0; i < 10; ++i) {
    uint8_t now[6];
    keydef_read(KEYDEF_ROLL_UP + i, now);
    EXPECT_EQ(std::memcmp(now, edit_key_definitions[i], 6), 0) << "key " << i;
    // The old definitions must be saved before the new ones overwrite them, as set_terminal(1) has
    // to bring them back.
    EXPECT_EQ(std::memcmp(saved_edit_keys[i], before[i], 6), 0) << "key " << i;
  }
  // Through MS-DOS the editing keys now read as their key codes.
  const std::pair<uint8_t, int> keys[] = {
      {vt::SCAN_ROLL_UP, 251}, {vt::SCAN_ROLL_DOWN, 252}, {vt::SCAN_INS, 18},   {vt::SCAN_DEL, 127},
      {vt::SCAN_UP, 30},       {vt::SCAN_LEFT, 29},       {vt::SCAN_RIGHT, 28}, {vt::SCAN_DOWN, 31},
      {vt::SCAN_HOME_CLR, 12}, {vt::SCAN_HELP, '?'},
  };
  for (auto [scan, code] : keys) {
    vt::press(scan);
    EXPECT_EQ(read_char(), code) << "scan " << int(scan);
  }

  set_terminal(1);
  EXPECT_EQ(visible(take()), visible("\033[>1l\033[>5l"));
  EXPECT_TRUE(vt::cursor_shown());
  EXPECT_TRUE(vt::function_key_line_shown());
  EXPECT_EQ(dos_get_break_ignored(), 0);
  EXPECT_EQ(dos_get_critical_handler(), &critical_error_handler) << "stays installed";
  for (int i = 0; i < 10; ++i) {
    uint8_t now[6];
    keydef_read(KEYDEF_ROLL_UP + i, now);
    EXPECT_EQ(std::memcmp(now, before[i], 6), 0) << "key " << i;
  }
  // One key press gives two characters, because the restored definition holds x and y.
  vt::press(vt::SCAN_ROLL_UP);
  EXPECT_EQ(read_char(), 'x') << "the user's definition types again";
  EXPECT_EQ(read_char(), 'y');
}

TEST_F(ScreenOutputTest, ShellKeyDefinitionIsInstalledAndTheOldOneGivenBack) {
  uint8_t before[16];
  keydef_read(KEYDEF_F10, before);
  const uint8_t expected[16] = {0xFE, 0x95, 0x9C, 0x8B, 0x41, ' ', 'e', 'x', 'i', 't', '\r', 0, 0, 0, 0, 0};
  // Six bytes of marker and label come before the typed text.
  EXPECT_EQ(std::memcmp(shell_key_definition, expected, 16), 0) << "FEh, the label 復帰 and a blank, exit CR";

  set_shell_key(0);
  uint8_t now[16];
  keydef_read(KEYDEF_F10, now);
  EXPECT_EQ(std::memcmp(now, shell_key_definition, 16), 0);
  EXPECT_EQ(std::memcmp(saved_shell_key, before, 16), 0);
  vt::press_f(10);
  std::string typed;
  // Five reads match the four letters and CR; the label bytes are not typed.
  for (int i = 0; i < 5; ++i) typed += static_cast<char>(read_char());
  EXPECT_EQ(visible(typed), visible("exit\r"));

  set_shell_key(1);
  keydef_read(KEYDEF_F10, now);
  EXPECT_EQ(std::memcmp(now, before, 16), 0);
  // Nothing was taken since SetUp, so this covers installing, typing and giving back.
  EXPECT_EQ(take(), "") << "nothing is written";
}

TEST_F(ScreenOutputTest, CriticalErrorHandlerStoresFifteenAndIgnores) {
  // Cleared first, so a 15 left by an earlier call cannot pass for the handler's.
  errno = 0;
  EXPECT_EQ(critical_error_handler(2), 0);
  EXPECT_EQ(errno, 15);
  EXPECT_EQ(take(), "");
}

// A write-protected disk (code 0) is a critical error like any other: 15;
// number 19 keeps its own text.
TEST_F(ScreenOutputTest, CriticalErrorHandlerTellsAWriteProtectedDiskAsFifteen) {
  errno = 0;
  EXPECT_EQ(critical_error_handler(0), 0);
  EXPECT_EQ(errno, 15);
  EXPECT_STREQ(error_texts[15], "No such device");
  EXPECT_STREQ(error_texts[19], "Invalid argument");
}

}  // namespace
