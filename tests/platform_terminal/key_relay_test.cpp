// Keys relayed to the command shell: F10 types the f10 definition's text,
// every other byte passes unchanged, however the terminal's bytes are split
// between reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/key_relay.h"

namespace {

using veldo::terminal::KeyRelay;

// Feeds the reads one after another; a held part left at the end is what
// the caller releases after its wait.
std::string relay(const std::vector<std::string>& reads) {
  KeyRelay keys("exit\r");
  std::string out;
  for (const std::string& r : reads) keys.feed(r.data(), r.size(), out);
  keys.release(out);
  return out;
}

TEST(KeyRelay, F10TypesTheDefinitionAndOtherKeysPass) {
  struct Case {
    std::vector<std::string> reads;
    std::string out;
  } cases[] = {
      {{"\033[21~"}, "exit\r"},
      {{"ls\r"}, "ls\r"},
      {{"\033", "[2", "1~"}, "exit\r"},              // split between reads
      {{"ab\033[21~cd"}, "abexit\rcd"},
      {{"\033[21;2~"}, "\033[21;2~"},                // SHIFT+F10 is not F10
      {{"\033[20~"}, "\033[20~"},                    // F9
      {{"\033\033[21~"}, "\033exit\r"},              // ESC, then F10
      {{"\033[2\033[21~"}, "\033[2exit\r"},
      {{"\033[A"}, "\033[A"},
      {{"\033"}, "\033"},                            // a lone ESC, released after the wait
      {{"\033[21"}, "\033[21"},
      {{"\033[21~\033[21~"}, "exit\rexit\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(relay(c.reads), c.out) << testing::PrintToString(c.reads);
}

TEST(KeyRelay, HoldsOnlyAPartOfTheSequence) {
  KeyRelay keys("x");
  std::string out;
  keys.feed("\033[", 2, out);
  EXPECT_TRUE(keys.holding());
  EXPECT_EQ(out, "");
  keys.feed("B", 1, out);
  EXPECT_FALSE(keys.holding());
  EXPECT_EQ(out, "\033[B");
}

}  // namespace
