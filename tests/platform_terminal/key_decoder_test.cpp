// Terminal byte sequences as xterm, VTE (GNOME Terminal), tmux, rxvt, the
// Linux console and kitty send them, decoded and turned into PC-98 keys.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/screen/keyboard.h"
#include "platform/screen/pc98.h"
#include "support/test_console.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/key_mapper.h"

using namespace veldo::terminal;
using namespace veldo::testing;

namespace {

// Feeds bytes, lets a pending sequence time out, maps every event, and gives
// the PC-98 keys that reached the key buffer (and how many bells rang).
struct Typed {
  std::vector<uint16_t> keys;
  int bells = 0;
};

Typed type(const std::string& bytes, bool rxvt = false) {
  reset_console();
  Typed t;
  KeyDecoder d(rxvt);
  KeyMapper m([&] { ++t.bells; });
  d.feed(bytes.data(), bytes.size());
  TermEvent e;
  for (int round = 0; round < 2; ++round) {
    while (d.next(e)) m.handle(e);
    d.timeout();
  }
  uint16_t k;
  while (bios_key_take(&k)) t.keys.push_back(k);
  return t;
}

struct KeyCase {
  const char* terminal;
  std::string bytes;
  uint16_t pc98;  // scan << 8 | character
};

const KeyCase kKeys[] = {
    // xterm and VTE
    {"xterm F1", "\033OP", 0x6200},
    {"xterm F4", "\033OS", 0x6500},
    {"xterm F5", "\033[15~", 0x6600},
    {"xterm F10", "\033[21~", 0x6B00},
    {"xterm Shift+F1", "\033[1;2P", 0x8200},
    {"xterm Shift+F3", "\033[1;2R", 0x8400},
    {"xterm Shift+F10", "\033[21;2~", 0x8B00},
    {"xterm Ctrl+F1", "\033[1;5P", 0x9200},
    {"xterm Ctrl+F10", "\033[21;5~", 0x9B00},
    {"xterm PgDn is ROLL UP", "\033[6~", 0x3600},
    {"xterm PgUp is ROLL DOWN", "\033[5~", 0x3700},
    {"xterm Shift+PgDn", "\033[6;2~", 0x3600},
    {"xterm Home", "\033[H", 0x3E00},
    {"xterm Home (application mode)", "\033OH", 0x3E00},
    {"xterm Shift+Home", "\033[1;2H", 0xAE00},
    {"xterm End is HELP", "\033[F", 0x3F00},
    {"xterm Insert", "\033[2~", 0x3800},
    {"xterm Delete", "\033[3~", 0x3900},
    {"xterm Up", "\033[A", 0x3A00},
    {"xterm Down (application mode)", "\033OB", 0x3D00},
    {"xterm Left", "\033[D", 0x3B00},
    {"xterm Right", "\033[C", 0x3C00},
    {"Enter", "\r", 0x1C0D},
    {"keypad Enter", "\033OM", 0x1C0D},
    {"Tab", "\t", 0x0F09},
    {"Backspace as DEL", "\x7F", 0x0E08},
    {"Backspace as BS", "\x08", 0x0E08},
    {"Space", " ", 0x3420},
    {"a letter", "a", 0x0061},
    {"Ctrl+C", "\x03", 0x0003},
    {"half-width katakana", "\xEF\xBD\xB1", 0x00B1},  // ｱ
    {"xterm modifyOtherKeys Ctrl+a", "\033[27;5;97~", 0x0001},
    {"xterm modifyOtherKeys Enter", "\033[27;2;13~", 0x1C0D},
    // tmux and screen
    {"tmux Home", "\033[1~", 0x3E00},
    {"tmux extended key Shift+a", "\033[27;2;97~", 0x0041},
    {"tmux End", "\033[4~", 0x3F00},
    // rxvt
    {"rxvt F1", "\033[11~", 0x6200},
    {"rxvt Shift+F1", "\033[23~", 0x8200},
    {"rxvt Shift+F10", "\033[34~", 0x8B00},
    {"rxvt Ctrl+F2", "\033[12^", 0x9300},
    {"rxvt Home", "\033[7~", 0x3E00},
    {"rxvt Shift+Home", "\033[7$", 0xAE00},
    {"rxvt End", "\033[8~", 0x3F00},
    {"rxvt Shift+PgDn", "\033[6$", 0x3600},
    // Linux console
    {"linux F1", "\033[[A", 0x6200},
    {"linux F5", "\033[[E", 0x6600},
    // kitty keyboard protocol
    {"kitty a", "\033[97u", 0x0061},
    {"kitty Shift+a", "\033[97:65;2u", 0x0041},
    {"kitty Shift+1 with its shifted key", "\033[49:33;2u", 0x0021},
    {"kitty Ctrl+a", "\033[97;5u", 0x0001},
    {"kitty Enter", "\033[13u", 0x1C0D},
    {"kitty Escape", "\033[27u", 0x001B},
    {"kitty Backspace", "\033[127u", 0x0E08},
    {"kitty F1 press", "\033[1;1:1P", 0x6200},
    {"kitty F3", "\033[13~", 0x6400},
    {"kitty Shift+F2", "\033[1;2Q", 0x8300},
    {"kitty repeat counts as a press", "\033[6;1:2~", 0x3600},
    // kitty reports keypad keys with numbers of their own
    {"kitty keypad Enter", "\033[57414u", 0x1C0D},
    {"kitty keypad 7 with NumLock", "\033[57406;129u", 0x0037},
    {"kitty keypad 0", "\033[57399u", 0x0030},
    {"kitty keypad minus", "\033[57412u", 0x002D},
    {"kitty keypad Up", "\033[57419u", 0x3A00},
    {"kitty keypad Left", "\033[57417u", 0x3B00},
    {"kitty keypad PgDn is ROLL UP", "\033[57422u", 0x3600},
    {"kitty keypad Home", "\033[57423u", 0x3E00},
    {"kitty keypad End is HELP", "\033[57424u", 0x3F00},
    {"kitty keypad Delete", "\033[57426u", 0x3900},
};

TEST(KeyDecoder, TerminalSequencesGivePc98Keys) {
  for (const auto& c : kKeys) {
    bool rxvt = std::string(c.terminal).rfind("rxvt", 0) == 0;
    Typed t = type(c.bytes, rxvt);
    ASSERT_EQ(t.keys.size(), 1u) << c.terminal;
    EXPECT_EQ(t.keys[0], c.pc98) << c.terminal << std::hex << " got " << t.keys[0];
  }
}

TEST(KeyDecoder, ReleasesAndRepliesGiveNoKey) {
  const char* none[] = {
      "\033[97;1:3u",  // kitty release of a
      "\033[1;1:3P",   // kitty release of F1
      "\033[?15u",     // answer to the kitty query
      "\033[?62;22c",  // device attributes
      "\033[I",        // focus in
      "\033[57441;2u\033[57441;1:3u",  // SHIFT down and up
      "\033[57414;1:3u",  // kitty release of keypad Enter
      "\033[57358u",      // Caps Lock
  };
  for (const char* b : none) EXPECT_TRUE(type(b).keys.empty()) << b + 1;
}

// The width probe's answer has the bytes of SHIFT+F3 with a row: taken as
// the report only while one is awaited, and once; the device attributes
// answered end the wait (a terminal that did not report).
TEST(KeyDecoder, APositionReportIsTakenOnlyWhileOneIsAwaited) {
  struct Case {
    const char* what;
    bool expect;
    const char* bytes;
    std::vector<TermEvent::Kind> kinds;
    uint32_t column;
  } cases[] = {
      {"awaited, narrow", true, "\033[1;2R", {TermEvent::position_report}, 2},
      {"awaited, wide", true, "\033[1;3R", {TermEvent::position_report}, 3},
      {"not awaited: SHIFT+F3", false, "\033[1;2R", {TermEvent::key}, 0},
      {"once only", true, "\033[1;3R\033[1;2R", {TermEvent::position_report, TermEvent::key}, 3},
      {"no report before the attributes", true, "\033[?62;22c\033[1;2R",
       {TermEvent::device_attributes, TermEvent::key}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyDecoder d;
    d.expect_position_report(c.expect);
    d.feed(c.bytes, std::strlen(c.bytes));
    std::vector<TermEvent::Kind> kinds;
    uint32_t column = 0;
    TermEvent e;
    while (d.next(e)) {
      kinds.push_back(e.kind);
      if (e.kind == TermEvent::position_report) column = e.codepoint;
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(column, c.column);
  }
}

TEST(KeyDecoder, JapaneseInputArrivesAsShiftJisBytes) {
  Typed t = type("日本");
  ASSERT_EQ(t.keys.size(), 4u);
  EXPECT_EQ(t.keys[0], 0x0093);  // 日 = 93 FA
  EXPECT_EQ(t.keys[1], 0x00FA);
  EXPECT_EQ(t.keys[2], 0x0096);  // 本 = 96 7B
  EXPECT_EQ(t.keys[3], 0x007B);
  EXPECT_EQ(t.bells, 0);
}

TEST(KeyDecoder, CharacterShiftJisCannotHoldRingsTheBell) {
  Typed t = type("a\xF0\x9F\x98\x80" "b\xC3\xA9");  // emoji, é
  ASSERT_EQ(t.keys.size(), 2u);
  EXPECT_EQ(t.keys[0], 'a');
  EXPECT_EQ(t.keys[1], 'b');
  EXPECT_EQ(t.bells, 2);
  EXPECT_EQ(type("\xFF" "x").bells, 1);  // not UTF-8 at all
}

TEST(KeyDecoder, LoneEscapeOnlyAfterTheDelay) {
  reset_console();
  KeyDecoder d;
  KeyMapper m([] {});
  d.feed("\033", 1);
  TermEvent e;
  EXPECT_FALSE(d.next(e));  // could be the start of a sequence
  EXPECT_TRUE(d.pending());
  d.feed("[B", 2);          // it was: cursor down
  ASSERT_TRUE(d.next(e));
  EXPECT_EQ(e.k, TermKey::down);
  d.feed("\033", 1);
  EXPECT_FALSE(d.next(e));
  d.timeout();              // nothing followed: the ESC key
  ASSERT_TRUE(d.next(e));
  EXPECT_EQ(e.k, TermKey::escape);
  EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, SequencesSplitAcrossReads) {
  reset_console();
  KeyDecoder d;
  TermEvent e;
  for (char c : std::string("\033[21;2~")) {
    EXPECT_FALSE(d.next(e));
    d.feed(&c, 1);
  }
  ASSERT_TRUE(d.next(e));
  EXPECT_EQ(e.k, TermKey::f10);
  EXPECT_EQ(e.mods, MOD_SHIFT);
  // A UTF-8 character split between reads.
  d.feed("\xE6\x97", 2);
  EXPECT_FALSE(d.next(e));
  d.feed("\xA5", 1);
  ASSERT_TRUE(d.next(e));
  EXPECT_EQ(e.codepoint, U'日');
}

TEST(KeyDecoder, EscapeThenKeyTypedFastIsTwoKeys) {
  Typed t = type("\033a");
  ASSERT_EQ(t.keys.size(), 2u);
  EXPECT_EQ(t.keys[0], 0x001B);
  EXPECT_EQ(t.keys[1], 'a');
}

TEST(KeyDecoder, SeveralKeysInOneRead) {
  Typed t = type("\033[B\033[Bq\r");
  EXPECT_EQ(t.keys, (std::vector<uint16_t>{0x3D00, 0x3D00, 'q', 0x1C0D}));
}

// --- modifiers and the latches --------------------------------------------

class Latches : public ::testing::Test {
 protected:
  void SetUp() override { reset_console(); }
  void send(const std::string& bytes) {
    d.feed(bytes.data(), bytes.size());
    TermEvent e;
    while (d.next(e)) m.handle(e);
  }
  KeyDecoder d;
  KeyMapper m{[] {}};
};

TEST_F(Latches, ShiftLatchHoldsUntilTheNextKeyIsTaken) {
  send("\033[23~");  // F11
  EXPECT_EQ(bios_shift_state(), 1);  // the overlay can show at once
  uint16_t k;
  EXPECT_EQ(bios_key_take(&k), 0);
  EXPECT_EQ(bios_shift_state(), 1);
  send("\033OP");  // F1 with the latch: SHIFT+f1
  EXPECT_EQ(bios_key_sense(), 1);
  EXPECT_EQ(bios_key_read(), 0x8200);
  EXPECT_EQ(bios_key_take(&k), 0);  // the next look lets the latch go
  EXPECT_EQ(bios_shift_state(), 0);
}

TEST_F(Latches, LatchedShiftWithPgDnIsRollUpWithShiftHeld) {
  send("\033[23~\033[6~");
  EXPECT_EQ(bios_key_read(), 0x3600);
  EXPECT_EQ(bios_shift_state(), 1);  // read_key asks after the key: SHIFT+ROLL UP
  uint16_t k;
  bios_key_take(&k);
  EXPECT_EQ(bios_shift_state(), 0);
}

TEST_F(Latches, SecondPressLetsGoWithoutAKey) {
  send("\033[23~");
  EXPECT_EQ(bios_shift_state(), 1);
  send("\033[23~");
  EXPECT_EQ(bios_shift_state(), 0);
  uint16_t k;
  EXPECT_EQ(bios_key_take(&k), 0);
}

TEST_F(Latches, CtrlLatchGivesCtrlFunctionKeys) {
  send("\033[24~");  // F12
  EXPECT_EQ(bios_shift_state(), 0x10);
  send("\033[15~");  // F5
  EXPECT_EQ(bios_key_read(), 0x9600);
  uint16_t k;
  EXPECT_EQ(bios_key_take(&k), 0);
  send("\033[15~");
  EXPECT_EQ(bios_key_read(), 0x6600);  // the latch was used up
}

TEST_F(Latches, TerminalShiftIsReportedWithTheKey) {
  send("\033[5;2~");  // Shift+PgUp from the terminal
  EXPECT_EQ(bios_key_read(), 0x3700);
  EXPECT_EQ(bios_shift_state(), 1);
  uint16_t k;
  bios_key_take(&k);
  EXPECT_EQ(bios_shift_state(), 0);
}

TEST_F(Latches, KittyModifierEventsAreTheShiftState) {
  send("\033[57441;2u");  // left SHIFT down
  EXPECT_EQ(bios_shift_state(), 1);
  send("\033[57442;6u");  // left CTRL down as well
  EXPECT_EQ(bios_shift_state(), 0x11);
  send("\033[57441;5:3u");  // SHIFT up
  EXPECT_EQ(bios_shift_state(), 0x10);
  send("\033[57442;1:3u");
  EXPECT_EQ(bios_shift_state(), 0);
  uint16_t k;
  EXPECT_EQ(bios_key_take(&k), 0);  // no key for any of it
}

}  // namespace

namespace {

// Arbitrary bytes (line noise, a binary file piped in): every byte is used up,
// nothing waits longer than one timeout, and the key buffer stays sane.
TEST(KeyDecoder, ArbitraryBytesAreAlwaysConsumed) {
  std::mt19937 rng(11);
  const std::string pieces[] = {"\033", "[", "O", "1", ";", ":", "2", "~", "u", "?", "\xE6", "\x97", "\xA5",
                                "\x7F", "\r", "a", "P", "$", "^", "[", "\xFF", "\xC3"};
  for (int round = 0; round < 300; ++round) {
    reset_console();
    KeyDecoder d(round % 2 == 1);
    KeyMapper m([] {});
    std::string bytes;
    int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      if (rng() % 3 == 0) bytes += static_cast<char>(rng() % 256);
      else bytes += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    }
    d.feed(bytes.data(), bytes.size());
    TermEvent e;
    while (d.next(e)) m.handle(e);
    d.timeout();
    while (d.next(e)) m.handle(e);
    d.timeout();
    while (d.next(e)) m.handle(e);
    EXPECT_FALSE(d.pending()) << round;
    EXPECT_LE(veldo::screen::keyboard_pending(), bytes.size() * 2);
  }
}

}  // namespace
