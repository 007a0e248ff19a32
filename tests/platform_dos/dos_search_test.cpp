// Find first / next over a drive whose search hands its entries out one at
// a time: what the DOS layer asks of the drive, where the drive's errors
// land, and when a search ends.
#include <cerrno>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "platform/dos/dos_internal.h"
#include "support/fault_drive.h"

namespace veldo::testing {
namespace {

using veldo::platform::DosError;

using Step = FaultStep;

int handler_calls = 0;

int ignoring_handler(int) {
  ++handler_calls;
  errno = 15;  // what the program's handler stores
  return 0;
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::dos_reset_machine();
    handler_calls = 0;
  }
  void TearDown() override { platform::dos_reset_machine(); }

  void mount(std::vector<Step> script) {
    looked = 0;
    // A drive of one directory whose search follows the script.
    auto d = FaultDrive::make(DOSERR_ACCESS_DENIED);
    d->with_listing(std::move(script), &looked);
    platform::dos_mount(1, std::move(d));
  }

  // Every call of a search to its end: names, "!<errno>" for a failed call.
  static std::vector<std::string> run(int mask) {
    std::vector<std::string> got;
    DosFindRecord rec;
    errno = 0;
    if (dos_find_first("B:\\*.*", mask, &rec) != 0) {
      got.push_back("!" + std::to_string(errno));
      return got;
    }
    got.push_back(rec.name);
    for (;;) {
      errno = 0;
      if (dos_find_next(&rec) == 0) {
        got.push_back(rec.name);
        continue;
      }
      got.push_back("!" + std::to_string(errno));
      if (errno == 2) return got;
    }
  }

  int looked = 0;
};

TEST_F(SearchTest, EntriesAreLookedAtOnlyAsTheSearchReachesThem) {
  std::vector<Step> script;
  for (int i = 0; i < 1000; ++i) script.push_back({"F" + std::to_string(i), DOS_ATTR_ARCHIVE});
  mount(script);
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("B:\\*.*", 0, &rec), 0);
  // The first entry, and one ahead to know whether it is the last.
  EXPECT_EQ(looked, 2);
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(dos_find_next(&rec), 0);
  EXPECT_STREQ(rec.name, "F10");
  EXPECT_EQ(looked, 12);
}

TEST_F(SearchTest, MaskSearchEndsAtItsLastAdmittedEntryAndDriveErrorsLandWhereTheyAreMet) {
  const uint8_t D = DOS_ATTR_DIRECTORY, H = DOS_ATTR_HIDDEN;
  struct Case {
    const char* what;
    std::vector<Step> script;
    int mask;
    std::vector<std::string> expect;  // the result of every call, as run() gives them
  } cases[] = {
      {"one entry: find next has nothing", {{"A"}}, 0, {"A", "!2"}},
      {"entries left out by the mask after the last admitted one",
       {{"A"}, {"SUB", D}, {"C"}, {"OTHER", D}, {"SECRET", H}}, 0, {"A", "C", "!2"}},
      {"the same entries with the bits in the mask", {{"A"}, {"SUB", D}, {"SECRET", H}}, 0x12,
       {"A", "SUB", "SECRET", "!2"}},
      {"an entry that cannot be looked at fails the find next that reaches it, then the search is over",
       {{"A"}, {"B"}, {"", 0, DOSERR_ACCESS_DENIED}, {"D"}}, 0, {"A", "B", "!5", "!2"}},
      {"an error right after the first entry", {{"A"}, {"", 0, DOSERR_ACCESS_DENIED}}, 0, {"A", "!5", "!2"}},
      {"an error at the first entry fails find first", {{"", 0, DOSERR_ACCESS_DENIED}, {"B"}}, 0, {"!5"}},
      {"an error behind entries the mask leaves out", {{"SUB", D}, {"", 0, DOSERR_ACCESS_DENIED}}, 0, {"!5"}},
      {"nothing admitted", {{"SUB", D}, {"SECRET", H}}, 0, {"!2"}},
  };
  for (const auto& c : cases) {
    mount(c.script);
    EXPECT_EQ(run(c.mask), c.expect) << c.what;
    // No search stays behind once it has ended.
    EXPECT_TRUE(platform::machine().searches.empty()) << c.what;
  }
}

TEST_F(SearchTest, CriticalErrorAtALaterEntryGoesThroughTheHandlerOnce) {
  mount({{"A"}, {"B"}, {"", 0, DOSERR_READ_FAULT}, {"D"}});
  dos_set_critical_handler(ignoring_handler);
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("B:\\*.*", 0, &rec), 0);
  // The entry ahead failed; the handler is not asked before the program
  // reaches it.
  ASSERT_EQ(dos_find_next(&rec), 0);
  EXPECT_STREQ(rec.name, "B");
  EXPECT_EQ(handler_calls, 0);
  EXPECT_EQ(dos_find_next(&rec), -1);
  EXPECT_EQ(handler_calls, 1);
  EXPECT_EQ(errno, 15);
  EXPECT_EQ(dos_last_error(), DOSERR_READ_FAULT);
  EXPECT_EQ(dos_find_next(&rec), -1);
  EXPECT_EQ(errno, 2);
  EXPECT_EQ(handler_calls, 1);
}

}  // namespace
}  // namespace veldo::testing
