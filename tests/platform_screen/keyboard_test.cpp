// The key buffer behind the keyboard BIOS and the MS-DOS console input, the
// key definitions and the scripted keyboard itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/common/command_boundary.h"
#include "platform/screen/pc98.h"
#include "support/test_console.h"

using namespace veldo::testing;

namespace {

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override { reset_console(); }
};

TEST_F(Keyboard, BiosReadGivesScanAndCharacter) {
  press(SCAN_CR);
  press_f(3);
  key(0, 'a');
  EXPECT_EQ(bios_key_read(), 0x1C0D);
  EXPECT_EQ(bios_key_read(), 0x6400);
  EXPECT_EQ(bios_key_read(), 0x0061);
}

TEST_F(Keyboard, SenseLeavesTheKeyAndTakeDoesNotWait) {
  uint16_t k = 0;
  EXPECT_EQ(bios_key_take(&k), 0);  // nothing pressed yet, the script not touched
  press(SCAN_DOWN);
  EXPECT_EQ(bios_key_sense(), 1);
  EXPECT_EQ(bios_key_sense(), 1);
  EXPECT_EQ(bios_key_take(&k), 1);
  EXPECT_EQ(k, 0x3D00);
  EXPECT_EQ(bios_key_take(&k), 0);
}

TEST_F(Keyboard, ShiftEventsChangeTheStateWithoutAKey) {
  shift(1);
  press_shift_f(1);
  shift(0);
  EXPECT_EQ(bios_key_sense(), 0);
  EXPECT_EQ(bios_shift_state(), 1);
  EXPECT_EQ(bios_key_sense(), 1);
  EXPECT_EQ(bios_key_read(), 0x8200);
  uint16_t k;
  EXPECT_EQ(bios_key_take(&k), 0);  // takes the release, no key
  EXPECT_EQ(bios_shift_state(), 0);
}

TEST_F(Keyboard, NonWaitingLooksDoNotEatScriptedKeys) {
  key(0, 'x');
  uint16_t k;
  EXPECT_EQ(bios_key_take(&k), 0);
  EXPECT_EQ(dos_direct_input(), 0);
  EXPECT_EQ(dos_char_input(), 'x');
}

TEST_F(Keyboard, TypedAheadKeysWaitTogether) {
  typed_ahead({{SCAN_DOWN, 0}, {SCAN_DOWN, 0}, {0, 'q'}});
  EXPECT_EQ(bios_key_read(), 0x3D00);
  uint16_t k;
  int dropped = 0;
  while (bios_key_take(&k)) ++dropped;
  EXPECT_EQ(dropped, 2);
}

TEST_F(Keyboard, AtThisPointActsAtOnce) {
  bool ran = false;
  at_this_point([&] {
    ran = true;
    key(0, 0x1B);  // pressed now: a polling reader sees it
  });
  EXPECT_EQ(dos_direct_input(), 0x1B);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(script_empty());
}

TEST_F(Keyboard, WaitingOnAnEmptyScriptStopsTheProgram) {
  EXPECT_THROW(bios_key_read(), ScriptEnded);
  EXPECT_THROW(dos_char_input(), ScriptEnded);
  EXPECT_EQ(dos_direct_input(), 0);
}

TEST_F(Keyboard, EndOfInput) {
  end_of_input();
  char line[16];
  EXPECT_EQ(con_read_line(line, sizeof line), -1);
  EXPECT_EQ(dos_char_input(), 0x1B);
  EXPECT_EQ(dos_direct_input(), 0);
  EXPECT_EQ(bios_key_sense(), 1);
  EXPECT_EQ(bios_key_read(), 0x001B);
  // A program that goes on reading forever is stopped.
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) dos_char_input();
      },
      ScriptEnded);
}

// The editing keys and f-keys through MS-DOS deliver their definitions.
struct DosKeyCase {
  uint8_t scan;
  std::string delivered;  // at the system defaults
};

const DosKeyCase kSystemKeys[] = {
    {SCAN_F1, "\033S"},  {SCAN_F1 + 9, "\x1A"}, {SCAN_UP, "\x0B"},  {SCAN_DOWN, "\x0A"},
    {SCAN_LEFT, "\x08"}, {SCAN_RIGHT, "\x0C"},  {SCAN_DEL, "\x7F"}, {SCAN_INS, "\033P"},
    {SCAN_HOME_CLR, "\x1A"}, {SCAN_SHIFT_HOME_CLR, "\x1A"},
};

TEST_F(Keyboard, ConsoleInputDeliversSystemDefinitions) {
  for (const auto& c : kSystemKeys) {
    reset_console();
    typed_ahead({{c.scan, 0}});
    std::string got;
    got += static_cast<char>(dos_char_input());
    for (int i = 0; i < 5; ++i) {
      int b = dos_direct_input();
      if (b == 0) break;
      got += static_cast<char>(b);
    }
    EXPECT_EQ(got, c.delivered) << std::hex << int(c.scan);
  }
}

TEST_F(Keyboard, KeysWithoutDefinitionDeliverNothing) {
  press(SCAN_ROLL_UP);
  press(SCAN_HELP);
  press_shift_f(2);
  press_ctrl_f(2);
  key(0, 'z');
  EXPECT_EQ(dos_char_input(), 'z');
}

TEST_F(Keyboard, SetDefinitionIsDeliveredAndRestoredExactly) {
  uint8_t saved[10][6];
  for (int i = 0; i < 10; ++i) keydef_read(0x15 + i, saved[i]);
  const uint8_t help[6] = {'?', 0, 0, 0, 0, 0};
  const uint8_t roll_up[6] = {0xFB, 0, 0, 0, 0, 0};
  keydef_write(KEYDEF_HELP, help);
  keydef_write(KEYDEF_ROLL_UP, roll_up);
  press(SCAN_HELP);
  press(SCAN_ROLL_UP);
  EXPECT_EQ(dos_char_input(), '?');
  EXPECT_EQ(dos_char_input(), 0xFB);
  for (int i = 0; i < 10; ++i) keydef_write(0x15 + i, saved[i]);
  for (int i = 0; i < 10; ++i) {
    uint8_t now[6];
    keydef_read(0x15 + i, now);
    EXPECT_EQ(std::memcmp(now, saved[i], 6), 0) << i;
  }
  // BIOS reads are not touched by definitions.
  press(SCAN_HELP);
  EXPECT_EQ(bios_key_read(), 0x3F00);
}

TEST_F(Keyboard, F10DefinitionWithLabel) {
  uint8_t before[16], shell[16] = {0xFE};
  keydef_read(KEYDEF_F10, before);
  std::memcpy(shell + 1, "\x95\x9C\x8B\x41 ", 5);  // 復帰 + blank
  std::memcpy(shell + 6, "exit\r", 5);
  keydef_write(KEYDEF_F10, shell);
  EXPECT_EQ(row_text(24, 70, 6), "\x95\x9C\x8B\x41  ");  // the function-key line shows it
  press_f(10);
  std::string typed;
  for (int i = 0; i < 5; ++i) typed += static_cast<char>(dos_char_input());
  EXPECT_EQ(typed, "exit\r");
  keydef_write(KEYDEF_F10, before);
  uint8_t after[16];
  keydef_read(KEYDEF_F10, after);
  EXPECT_EQ(std::memcmp(after, before, 16), 0);
  EXPECT_EQ(row_text(24, 70, 2), "^Z");
}

TEST_F(Keyboard, ReadLine) {
  keys("A:\\WORK");
  press(SCAN_BS);
  keys("X");
  press(SCAN_CR);
  char line[64];
  EXPECT_EQ(con_read_line(line, sizeof line), 7);
  EXPECT_STREQ(line, "A:\\WORX");
  // The echo shows on the screen but is not program output.
  EXPECT_EQ(row_text(0, 0, 7), "A:\\WORX");
  EXPECT_EQ(output(), "");
}

TEST_F(Keyboard, ReadLineKeepsSizeMinusOneAndDropsTheRest) {
  keys("abcdefgh");
  press(SCAN_CR);
  keys("next");
  press(SCAN_CR);
  char line[5];
  EXPECT_EQ(con_read_line(line, sizeof line), 4);
  EXPECT_STREQ(line, "abcd");
  EXPECT_EQ(con_read_line(line, sizeof line), 4);
  EXPECT_STREQ(line, "next");
}

TEST_F(Keyboard, ReadLineBackspaceTakesAWholeTwoByteCharacter) {
  keys("a\x8A\xBF");
  press(SCAN_BS);
  press(SCAN_CR);
  char line[16];
  EXPECT_EQ(con_read_line(line, sizeof line), 1);
  EXPECT_STREQ(line, "a");
}

TEST_F(Keyboard, FlushDropsWaitingKeysOnly) {
  typed_ahead({{0, 'a'}, {0, 'b'}});
  key(0, 'c');
  EXPECT_EQ(dos_char_input(), 'a');
  con_flush_input();
  EXPECT_EQ(dos_char_input(), 'c');
}

}  // namespace

// A key handed to the program starts a new command for the drives: the
// epoch grows once, at the first look after the key, however many follow.
TEST(CommandBoundary, AKeyTakenStartsOneNewCommandLooksAtTheKeyboardDoNot) {
  reset_console();
  using veldo::platform::command_epoch;
  uint64_t before = command_epoch();
  EXPECT_EQ(command_epoch(), before);
  press(SCAN_DOWN);
  EXPECT_EQ(bios_key_sense(), 1);  // a look leaves the key: no new command
  EXPECT_EQ(command_epoch(), before);
  uint16_t k = 0;
  EXPECT_EQ(bios_key_take(&k), 1);
  EXPECT_EQ(command_epoch(), before + 1);
  EXPECT_EQ(command_epoch(), before + 1);
  EXPECT_EQ(bios_key_take(&k), 0);  // nothing handed
  EXPECT_EQ(command_epoch(), before + 1);
  key(0, 'a');
  key(0, 'b');
  EXPECT_EQ(dos_char_input(), 'a');
  EXPECT_EQ(dos_char_input(), 'b');
  EXPECT_EQ(command_epoch(), before + 2);
}
