// Keys through the keyboard BIOS with typed-ahead keys dropped and the
// SHIFT / CTRL label overlay; characters through MS-DOS.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console.h"
#include "platform/screen/pc98.h"
#include "state/state.h"
#include "support/program_fixture.h"
#include "support/test_console.h"

namespace {

namespace vt = veldo::testing;
using vt::ProgramTest;
using vt::visible;

// Drives read_key, read_char, poll_key and modifier_overlay with scripted keys and modifier
// states, and checks the codes returned and what row 24 shows. A test queues its events first. The
// read call then works through them, running the at_this_point checks while it waits, so the
// events must stand in the order they are to happen. Overlay tests draw a guide row, keep its
// bytes, and compare them once the modifier is released or a key is read.
class KeyboardTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    con_puts(CON_ERR, "\033[>1h");  // row 24 is the program's
    // Empties the captured output, so that a later take() returns only what the test itself
    // caused.
    take();
  }

  // A guide row of the program's own, in several colours.
  void draw_guide_row() {
    set_colour(7);
    locate(0, 24);
    con_puts(CON_OUT, "a");
    for (int k = 0; k < 10; ++k) {
      // Labels 2 and 5 differ in colour from the rest, so a restore that brought back only the
      // text, or one colour for the whole row, would fail the byte comparison.
      set_colour(k == 2 ? -6 : k == 5 ? -56 : -7);
      draw_key_label(mode_flags & MF_TWO_PATH, k);
    }
    set_colour(7);
    locate(0, 23);
    // Saves the cursor at (0, 23), the place the SHIFT test expects it to be in after the overlay
    // has gone.
    con_puts(CON_ERR, "\033[s");
    take();
  }

  // Row 24 starts 24 * 160 = 3840 bytes into each plane: 80 cells of two bytes, characters first,
  // then attributes. The explicit length keeps zero bytes in the string.
  std::string row24_bytes() const {
    const uint8_t* chars = text_memory(0xA0000 + 24 * 160);
    const uint8_t* attrs = text_memory(0xA2000 + 24 * 160);
    return std::string(reinterpret_cast<const char*>(chars), 160) + std::string(reinterpret_cast<const char*>(attrs), 160);
  }
};

TEST_F(KeyboardTest, KeysBecomeKeyCodes) {
  struct Case {
    uint8_t scan, ch;
    uint16_t code;
  };
  // The function-key runs are tested at both ends: scans 62h to 6Bh give 241 to 250, 82h to 8Bh
  // give 256 more (497 to 506), and 92h to 9Bh 512 more (753 to 762).
  const Case cases[] = {
      {0x36, 0, 251},  {0x37, 0, 252},  {0x38, 0, 18},  {0x39, 0, 127}, {0x3A, 0, 30},  {0x3B, 0, 29},
      {0x3C, 0, 28},   {0x3D, 0, 31},   {0x3E, 0, 12},  {0x3F, 0, 1},   {0xAE, 0, 11},  {0x62, 0, 241},
      {0x6B, 0, 250},  {0x82, 0, 497},  {0x8B, 0, 506}, {0x92, 0, 753}, {0x9B, 0, 762}, {0x70, 0, 0},
      {0x00, 0x1B, 27}, {0x1C, 0x0D, 13}, {0x34, 0x20, 32}, {0x0E, 0x08, 8}, {0x1D, 'a', 'a'},
      {0x1E, 0x01, KEY_HELP},  // a control character reads as the key sharing its value
      {0x00, 0xB1, 0xB1},      // kana
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.scan) + "/" + std::to_string(c.ch));
    vt::key(c.scan, c.ch);
    EXPECT_EQ(read_key(), c.code);
  }
  EXPECT_EQ(take(), "") << "no overlay without a modifier";
}

TEST_F(KeyboardTest, KeysTypedAheadAreDropped) {
  // The first key waiting is still delivered; only those behind it are lost.
  vt::typed_ahead({{0, 'a'}, {0, 'b'}, {0x3A, 0}});
  vt::key(0, 'z');
  EXPECT_EQ(read_key(), 'a');
  EXPECT_EQ(read_key(), 'z') << "b and UP were typed while a command ran";
}

TEST_F(KeyboardTest, RollKeysWithShiftHeldPage) {
  vt::shift(1);
  vt::press(vt::SCAN_ROLL_UP);
  EXPECT_EQ(read_key(), KEY_SHIFT_ROLL_UP);
  vt::press(vt::SCAN_ROLL_DOWN);
  EXPECT_EQ(read_key(), KEY_SHIFT_ROLL_DOWN);
  vt::shift(0);
  vt::press(vt::SCAN_ROLL_UP);
  EXPECT_EQ(read_key(), KEY_ROLL_UP);
}

TEST_F(KeyboardTest, ShiftHeldShowsItsLabelsAndGivesRow24BackByteForByte) {
  for (int view : {0, int{MF_TWO_PATH}}) {
    SCOPED_TRACE(view);
    mode_flags = view;
    draw_guide_row();
    std::string before = row24_bytes();

    // The flags prove that both callbacks ran; without them, a skipped callback would pass
    // unnoticed.
    bool shown = false;
    bool restored = false;
    vt::shift(1);
    vt::at_this_point([&] {
      shown = true;
      EXPECT_EQ(vt::row_text(24, 4, 6), "全決定");
      EXPECT_EQ(vt::row_text(24, 63, 6), view ? "受≒送" : "名探索");
      EXPECT_EQ(vt::row_text(24, 70, 6), "ＤＯＳ");
      EXPECT_EQ(vt::cell_colour(4, 24), -7);
      // Column 42 holds label 5, which draw_guide_row drew in -56.
      EXPECT_EQ(vt::cell_colour(42, 24), -7) << "the overlay shows no highlight";
      EXPECT_EQ(vt::row_text(24, 0, 1), "a");
    });
    vt::shift(0);
    vt::at_this_point([&] {
      restored = true;
      EXPECT_EQ(row24_bytes(), before);
    });
    vt::key(0, 'q');
    EXPECT_EQ(read_key(), 'q');
    EXPECT_TRUE(shown);
    EXPECT_TRUE(restored);
    EXPECT_EQ(row24_bytes(), before);
    EXPECT_EQ(vt::cursor_x(), 0) << "the cursor is back at the saved place";
    EXPECT_EQ(vt::cursor_y(), 23);
  }
}

TEST_F(KeyboardTest, ShiftHeldThenAFunctionKeyRemovesTheOverlayFirst) {
  draw_guide_row();
  std::string before = row24_bytes();
  vt::shift(1);
  vt::press_shift_f(1);
  // SHIFT is still down here, so it is the key, not a release, that must take the overlay away.
  EXPECT_EQ(read_key(), KEY_SHIFT_F1);
  EXPECT_EQ(row24_bytes(), before);
  vt::shift(0);
}

TEST_F(KeyboardTest, CtrlLabelsInTheTwoPathViewBlankFieldsInTheOnePathView) {
  struct Case {
    int view;
    const char* f1;
    const char* f6;
    const char* f10;
  };
  const Case cases[] = {
      {0, "　　　", "　　　", "　　　"},
      {MF_TWO_PATH, "　　　", "表　示", "探　索"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    mode_flags = c.view;
    draw_guide_row();
    std::string before = row24_bytes();
    // 10h is CTRL and 01h is SHIFT, so 11h holds both.
    vt::shift(0x10);
    vt::at_this_point([&] {
      EXPECT_EQ(vt::row_text(24, 4, 6), c.f1);
      EXPECT_EQ(vt::row_text(24, 42, 6), c.f6);
      EXPECT_EQ(vt::row_text(24, 70, 6), c.f10);
    });
    vt::shift(0x11);  // SHIFT joins: the labels stay as they are
    vt::at_this_point([&] { EXPECT_EQ(vt::row_text(24, 70, 6), c.f10); });
    vt::shift(0);
    vt::key(0, 'q');
    EXPECT_EQ(read_key(), 'q');
    EXPECT_EQ(row24_bytes(), before);
  }
}

TEST_F(KeyboardTest, CtrlDecidesWhenBothModifiersAreHeldAtOnce) {
  mode_flags = MF_TWO_PATH;
  draw_guide_row();
  vt::shift(0x11);
  vt::at_this_point([] { EXPECT_EQ(vt::row_text(24, 42, 6), "表　示"); });
  vt::shift(0);
  vt::key(0, 'q');
  EXPECT_EQ(read_key(), 'q');
}

TEST_F(KeyboardTest, OverlayRestoreWritesNothingToTheConsole) {
  draw_guide_row();
  modifier_overlay(1);
  // Drops what showing the overlay wrote, leaving only the restore to be measured.
  take();
  modifier_overlay(0);
  EXPECT_EQ(take(), "");
}

TEST_F(KeyboardTest, HelpIsOneFromTheBiosAndAQuestionMarkThroughMsDos) {
  set_terminal(0);
  vt::press(vt::SCAN_HELP);
  EXPECT_EQ(read_key(), KEY_HELP);
  vt::press(vt::SCAN_HELP);
  EXPECT_EQ(read_char(), '?');
  // Reached even when a check above fails, because EXPECT, unlike ASSERT, does not leave the test.
  set_terminal(1);
}

TEST_F(KeyboardTest, PollKeyTakesAWaitingCharacterOrReturnsZeroAtOnce) {
  EXPECT_EQ(poll_key(), 0);
  // Keys typed while the program was busy: in the buffer before it looks.
  vt::at_this_point([] { vt::typed_ahead({{0, 'a'}}); });
  EXPECT_EQ(poll_key(), 97);
  EXPECT_EQ(poll_key(), 0) << "the character is gone";
  vt::keys("b");
  EXPECT_EQ(read_char(), 'b');
  // E8h is 232; passed through a signed char it would come back as -24.
  vt::key(0, 0xE8);
  EXPECT_EQ(read_char(), 0xE8) << "0 to 255, never negative";
}

}  // namespace
