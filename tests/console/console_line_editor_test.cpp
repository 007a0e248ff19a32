// The line editor with its byte limit and two-byte characters, and the
// prompts built on MS-DOS character input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console.h"
#include "platform/screen/pc98.h"
#include "support/test_console.h"
#include "support/program_fixture.h"

namespace {

namespace vt = veldo::testing;
using vt::ProgramTest;
using vt::visible;

class LineEditorTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    con_puts(CON_ERR, "\033[>1h");
    set_terminal(0);  // the editing keys read as their codes, as in the view
    take();
  }
  void TearDown() override {
    set_terminal(1);
    ProgramTest::TearDown();
  }

  // Edits text at (10, 23) with the limit; keys are scripted before.
  int edit(const std::string& initial, int limit, int vertical_exit = 0) {
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, initial.data(), initial.size());
    return edit_line(10, 23, limit, buffer, vertical_exit);
  }

  char buffer[80];
};

TEST_F(LineEditorTest, InitialTextIsShownAndTypingInsertsAtTheCursor) {
  vt::at_this_point([] {
    EXPECT_EQ(vt::row_text(23, 10, 3), "ABC");
    EXPECT_EQ(vt::cursor_x(), 13) << "behind the text";
    EXPECT_TRUE(vt::cursor_shown());
  });
  vt::press(vt::SCAN_LEFT);
  vt::press(vt::SCAN_LEFT);
  vt::keys("Y");
  vt::press(vt::SCAN_RIGHT);
  vt::press(vt::SCAN_RIGHT);
  vt::keys("Z\r");
  EXPECT_EQ(edit("ABC", 12), 5);
  EXPECT_STREQ(buffer, "AYBCZ");
  EXPECT_EQ(vt::row_text(23, 10, 6), "AYBCZ ");
  EXPECT_FALSE(vt::cursor_shown()) << "hidden again on return";
}

TEST_F(LineEditorTest, ByteLimitLeavesNoRoomForHalfACharacter) {
  struct Case {
    const char* initial;
    const char* typed;
    const char* result;
  };
  const Case cases[] = {
      {"ABCDEFGHIJK", "L", "ABCDEFGHIJKL"},     // 11 bytes: one more byte fits
      {"ABCDEFGHIJK", "表", "ABCDEFGHIJK"},      // but not a two-byte character,
      {"ABCDEFGHIJK", "漢M", "ABCDEFGHIJKM"},    // nor its second byte alone
      {"ABCDEFGHIJ", "表", "ABCDEFGHIJ表"},
      {"ABCDEFGHIJKL", "MN表", "ABCDEFGHIJKL"},  // 12 bytes: everything refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    clear_field(0, 23, 0);
    vt::keys(std::string(c.typed) + "\r");
    EXPECT_EQ(edit(c.initial, 12), static_cast<int>(std::strlen(c.result)));
    EXPECT_EQ(visible(buffer), visible(c.result));
    EXPECT_EQ(vt::row_text(23, 10, 13), std::string(c.result) + std::string(13 - std::strlen(c.result), ' '));
  }
}

TEST_F(LineEditorTest, FirstByteOfAPairIsShownOnlyWithItsSecond) {
  vt::keys("A");
  vt::keys("\x83");
  vt::at_this_point([] {
    EXPECT_EQ(vt::row_text(23, 10, 3), "A  ");
    EXPECT_EQ(visible(vt::output_of(CON_OUT)), "A") << "nothing written for the lead byte";
  });
  vt::keys("\x5C");  // ソ is 83 5C
  vt::at_this_point([] {
    EXPECT_EQ(vt::cell_text(11, 23), "ソ");
    EXPECT_EQ(vt::cursor_x(), 13);
  });
  vt::keys("\r");
  take();
  EXPECT_EQ(edit("", 12), 3);
  EXPECT_STREQ(buffer, "Aソ");
}

TEST_F(LineEditorTest, BsDelLeftAndRightTreatAPairAsOneCharacter) {
  struct Case {
    const char* initial;
    std::vector<uint8_t> scans;  // editing keys, then CR
    const char* tail;            // typed after the keys
    const char* result;
  };
  const Case cases[] = {
      {"Aソ", {vt::SCAN_BS}, "", "A"},
      {"ソ表", {vt::SCAN_BS, vt::SCAN_BS}, "", ""},
      {"ソA", {vt::SCAN_LEFT, vt::SCAN_LEFT}, "Z", "ZソA"},
      {"ソA", {vt::SCAN_LEFT, vt::SCAN_LEFT, vt::SCAN_RIGHT}, "Q", "ソQA"},
      {"Aソ", {vt::SCAN_LEFT, vt::SCAN_DEL}, "", "A"},
      {"ソ表B", {vt::SCAN_HOME_CLR}, "x", "x"},
      {"AB", {vt::SCAN_LEFT, vt::SCAN_LEFT, vt::SCAN_LEFT, vt::SCAN_BS}, "", "AB"},  // nothing left of 0
      {"AB", {vt::SCAN_RIGHT, vt::SCAN_DEL}, "", "AB"},                                // nothing right of end
      // 語 is 8Ch EAh: its second byte has a lead-byte value, and X, Y and the
      // half-width ｱ have trail-byte values. The character before the cursor
      // is still the one-byte one, never the second half of 語 with it.
      {"語X", {vt::SCAN_BS}, "", "語"},
      {"語ｱ", {vt::SCAN_BS}, "", "語"},
      {"語XY", {vt::SCAN_LEFT, vt::SCAN_LEFT}, "Z", "語ZXY"},
      {"語XY", {vt::SCAN_LEFT, vt::SCAN_LEFT, vt::SCAN_LEFT}, "Z", "Z語XY"},
      {"語X", {vt::SCAN_BS, vt::SCAN_BS}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial);
    clear_field(0, 23, 0);
    for (uint8_t s : c.scans) {
      if (s == vt::SCAN_BS) {
        vt::key(vt::SCAN_BS, 0x08);
      } else {
        vt::press(s);
      }
    }
    vt::keys(std::string(c.tail) + "\r");
    EXPECT_EQ(edit(c.initial, 20), static_cast<int>(std::strlen(c.result)));
    EXPECT_EQ(visible(buffer), visible(c.result));
    EXPECT_EQ(vt::row_text(23, 10, 8), std::string(c.result) + std::string(8 - std::strlen(c.result), ' '))
        << "removed columns are blanked";
  }
}

TEST_F(LineEditorTest, BsBehindAPairWritesTwoBlanks) {
  vt::at_this_point([] { vt::take_output(); });
  vt::key(vt::SCAN_BS, 0x08);
  vt::at_this_point([] {
    EXPECT_EQ(visible(vt::take_output()), visible("\033[24;12H  \033[24;12H"));
  });
  vt::keys("\r");
  edit("Aソ", 12);
}

TEST_F(LineEditorTest, HomeClrBlanksExactlyLimitColumnsAndReturnsToTheStart) {
  locate(0, 23);
  con_puts(CON_OUT, std::string(79, 'X').c_str());
  vt::press(vt::SCAN_HOME_CLR);
  vt::at_this_point([] {
    EXPECT_EQ(vt::row_text(23, 0, 20), std::string(10, 'X') + std::string(5, ' ') + std::string(5, 'X'));
    EXPECT_EQ(vt::cursor_x(), 10);
  });
  vt::keys("\r");
  EXPECT_EQ(edit("AB", 5), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(LineEditorTest, KeysWithoutAMeaningChangeNothingAndHelpTypesAQuestionMark) {
  vt::press(vt::SCAN_INS);
  vt::key(vt::SCAN_TAB, 0x09);
  vt::press(vt::SCAN_UP);
  vt::press(vt::SCAN_DOWN);
  vt::press(vt::SCAN_HELP);
  vt::keys("\r");
  EXPECT_EQ(edit("AB", 12), 3);
  EXPECT_STREQ(buffer, "AB?");
}

TEST_F(LineEditorTest, ReturnsTheLengthOnCrAndMinusOneOnEsc) {
  vt::keys("\r");
  EXPECT_EQ(edit("", 12), 0);
  vt::keys("XYZ");
  vt::key(vt::SCAN_ESC, 0x1B);
  EXPECT_EQ(edit("AB", 12), -1);
  EXPECT_STREQ(buffer, "ABXYZ") << "the text stays in the buffer after ESC";
}

TEST_F(LineEditorTest, VerticalExitFormReturnsTheKeyThatEndedIt) {
  struct Case {
    uint8_t scan, ch;
    int result;
  };
  const Case cases[] = {
      {vt::SCAN_UP, 0, 30}, {vt::SCAN_DOWN, 0, 31}, {vt::SCAN_CR, 0x0D, 13}, {vt::SCAN_ESC, 0x1B, 27}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    vt::keys("9");
    vt::key(c.scan, c.ch);
    EXPECT_EQ(edit("12-3", 8, 1), c.result);
    EXPECT_STREQ(buffer, "12-39");
  }
}

TEST_F(LineEditorTest, EditHereStartsAtTheConsoleCursor) {
  locate(20, 10);
  vt::keys("AB\r");
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(edit_line_here(buffer), 2);
  EXPECT_STREQ(buffer, "AB");
  EXPECT_EQ(vt::row_text(10, 20, 3), "AB ");
}

TEST_F(LineEditorTest, EditHereWithAnUnreadableReplyEditsOnTheMessageLine) {
  // A key typed before the request comes before the console's reply.
  vt::at_this_point([] { vt::typed_ahead({{0, 'x'}}); });
  ASSERT_TRUE(bios_key_sense());
  locate(20, 10);
  vt::keys("AB\r");
  EXPECT_EQ(edit_line_here(buffer), 2);
  EXPECT_STREQ(buffer, "AB");
  EXPECT_EQ(vt::row_text(23, 0, 3), "AB ");
}

TEST_F(LineEditorTest, EditHereReadsAnOverlongReplyOnlyAsFarAsTheBuffer) {
  // Typed-ahead text longer than the buffer before the reply's "R".
  vt::at_this_point([] {
    std::vector<std::pair<uint8_t, uint8_t>> junk;
    for (char c : std::string("0123456789abcdefghij")) junk.push_back({0, static_cast<uint8_t>(c)});
    vt::typed_ahead(junk);
  });
  ASSERT_TRUE(bios_key_sense());
  char small[17];
  std::memset(small, 0, sizeof small);
  small[16] = '#';  // one byte past what edit_line_here may use
  vt::keys("\r");
  EXPECT_EQ(edit_line_here(small), 0);
  EXPECT_EQ(small[16], '#');
}

class PromptTest : public ProgramTest {};

// Only Y, y, RETURN and N, n, ESC answer; keys that fold onto them under a
// 5Fh mask ('-' onto RETURN, ';' onto ESC, half-width katakana D9h and CEh
// onto Y and N, F9h and EEh) are ignored.
TEST_F(PromptTest, YesNoTakesOnlyItsSixKeys) {
  struct Case {
    const char* typed;
    int answer;
  };
  const Case cases[] = {
      {"y", 1}, {"Y", 1}, {"\r", 1}, {"n", 0}, {"N", 0}, {"\x1b", 0}, {"xq5y", 1}, {"x n", 0},
      {"-n", 0},       // '-' is no RETURN
      {";y", 1},       // ';' is no ESC
      {"\xD9n", 0},    // half-width ﾙ is no Y
      {"\xCEy", 1},    // half-width ﾎ is no N
      {"\xF9\xEEy", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(visible(c.typed));
    vt::keys(c.typed);
    EXPECT_EQ(ask_yes_no(), c.answer);
    EXPECT_EQ(visible(take()), visible("\033[>5l\033[>5h"));
    EXPECT_TRUE(vt::script_empty());
  }
}

TEST_F(PromptTest, ConfirmAsksOnTheMessageLineAndErasesItAfterwards) {
  struct Case {
    int kind;
    const char* word;
    const char* clear;
  };
  const Case cases[] = {
      {CONFIRM_CONTINUE, "続行", "\033[0;37m\033[24;1H" "                              "},
      {CONFIRM_EXECUTE, "実行", "\033[0;37m\033[24;1H\033[K"},
      {CONFIRM_OVERWRITE, "上書き", "\033[0;37m\033[24;1H\033[K"},
      {7, "上書き", "\033[0;37m\033[24;1H\033[K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    vt::keys("y");
    EXPECT_EQ(ask_confirm(c.kind), 2);
    EXPECT_EQ(visible(take()), visible(std::string(c.clear) + "\033[24;1H\033[0;35m\a" + c.word +
                                       "しますか？ (y/n)\033[>5l\033[>5h\033[0;37m\033[24;1H\033[K"));
    vt::keys("n");
    EXPECT_EQ(ask_confirm(c.kind), 1);
    take();
  }
}

TEST_F(PromptTest, ContinueQuestionKeepsTheErrorTextFromColumnThirty) {
  con_puts(CON_ERR, "\033[>1h");
  locate(0, 23);
  con_puts(CON_OUT, "old question text here........");
  locate(30, 23);
  con_puts(CON_OUT, "5:Access denied");
  vt::at_this_point([] {
    EXPECT_EQ(vt::row_text(23, 30, 15), "5:Access denied");
    EXPECT_EQ(vt::row_text(23, 0, 4), "続行");
    EXPECT_EQ(vt::cell_colour(0, 23), 3);
  });
  vt::keys("y");
  EXPECT_EQ(ask_confirm(CONFIRM_CONTINUE), 2);
  EXPECT_EQ(vt::row_text(23), std::string(80, ' '));
}

TEST_F(PromptTest, AnyKeyPromptDropsKeysTypedAheadAndWaitsForTheNext) {
  vt::at_this_point([] { vt::typed_ahead({{0, 'a'}, {0, 'b'}}); });
  vt::keys("c");
  EXPECT_EQ(wait_any_key(" [ X ]"), 'c');
  EXPECT_EQ(vt::output_of(CON_OUT), "") << "the prompt goes to the error stream";
  EXPECT_EQ(visible(vt::output_of(CON_ERR)), visible("\033[0;43mどれかキーを押して下さい\033[0;34m [ X ]\033[0;37m"));
}

}  // namespace
