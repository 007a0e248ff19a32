// Find first / next over a drive whose search hands its entries out one at
// a time: what the DOS layer asks of the drive, where the drive's errors
// land, and when a search ends.
#include <cerrno>
#include <string>
#include <vector>

#include "host_tree.h"
#include "platform/dos/dos_internal.h"

namespace veldo::testing {
namespace {

using veldo::platform::DirEntry;
using veldo::platform::DosError;
using veldo::platform::DosPath;
using veldo::platform::Drive;
using veldo::platform::DriveFile;
using veldo::platform::DriveSearch;
using veldo::platform::FreeSpace;

// One step of a scripted listing: an entry, or the error the drive meets
// when it looks at that entry.
struct Step {
  std::string name;
  uint8_t attr = 0;
  DosError error = 0;
};

// A drive of one directory whose search follows the script and counts the
// entries it has been made to look at.
class ScriptedDrive : public Drive {
 public:
  ScriptedDrive(std::vector<Step> script, int* looked) : script_(std::move(script)), looked_(looked) {}

  DosError find(const DosPath&, const char*, std::vector<DirEntry>&) override { return DOSERR_INVALID_FUNCTION; }
  DosError search(const DosPath&, const char*, std::unique_ptr<DriveSearch>& out) override {
    out = std::make_unique<Search>(script_, looked_);
    return 0;
  }
  DosError stat(const DosPath&, DirEntry&) override { return DOSERR_FILE_NOT_FOUND; }
  bool is_directory(const DosPath& p) override { return p.empty(); }
  DosError open(const DosPath&, int, std::unique_ptr<DriveFile>&) override { return DOSERR_FILE_NOT_FOUND; }
  DosError create(const DosPath&, uint8_t, std::unique_ptr<DriveFile>&) override { return DOSERR_ACCESS_DENIED; }
  DosError remove(const DosPath&) override { return DOSERR_ACCESS_DENIED; }
  DosError rename(const DosPath&, const DosPath&) override { return DOSERR_ACCESS_DENIED; }
  DosError make_dir(const DosPath&) override { return DOSERR_ACCESS_DENIED; }
  DosError remove_dir(const DosPath&) override { return DOSERR_ACCESS_DENIED; }
  DosError set_attributes(const DosPath&, uint8_t) override { return DOSERR_ACCESS_DENIED; }
  DosError free_space(FreeSpace&) override { return DOSERR_ACCESS_DENIED; }
  void reset() override {}

 private:
  class Search : public DriveSearch {
   public:
    Search(std::vector<Step> script, int* looked) : script_(std::move(script)), looked_(looked) {}
    DosError next(DirEntry& out) override {
      if (next_ >= script_.size()) return DOSERR_NO_MORE_FILES;
      const Step& s = script_[next_++];
      ++*looked_;
      if (s.error) return s.error;
      out.name = s.name;
      out.attr = s.attr;
      out.index = static_cast<uint16_t>(next_ - 1);
      return 0;
    }

   private:
    std::vector<Step> script_;
    size_t next_ = 0;
    int* looked_;
  };

  std::vector<Step> script_;
  int* looked_;
};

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
    platform::dos_mount(1, std::make_unique<ScriptedDrive>(std::move(script), &looked));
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
