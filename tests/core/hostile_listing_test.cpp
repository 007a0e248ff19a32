// Listings a hostile host tree gives: more entries than the list holds, and
// directories that vanish while they are listed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/listview_support.h"
#include "support/hostile_fixture.h"
#include "support/program_fixture.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

class HostileListingTest : public ListViewTest {
 protected:
  void list_dir(const std::string& dos) {
    std::strcpy(source_path, dos.c_str());
    source_len = static_cast<int>(dos.size());
    entry_count = read_directory(&find_records[0]);
  }
};

TEST_F(HostileListingTest, AListingCutShortSaysHowManyOfHowManyAreShown) {
  struct Case {
    int files;
    const char* note;
  };
  const Case cases[] = {
      {1023, ""},  // with ".." exactly the list's 1,024
      {1024, "1023 / 1024 件のみ表示しています"},
      {1500, "1023 / 1500 件のみ表示しています"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    fresh_case();
    std::string dir = "BIG" + std::to_string(c.files);
    make_dir(dir);
    make_many_files(host(dir), c.files);
    list_dir("A:\\" + dir + "\\");
    EXPECT_EQ(entry_count, std::min(c.files + 1, static_cast<int>(MAX_ENTRIES)));
    EXPECT_STREQ(view_note, c.note);
    show_view_note();
    EXPECT_EQ(row_text(23, 0, static_cast<int>(std::strlen(c.note))), c.note);
    if (c.note[0] != '\0') {
      EXPECT_EQ(cell_colour(0, 23), COLOUR_RED);
    }
    EXPECT_STREQ(view_note, "") << "shown once";
  }
}

TEST_F(HostileListingTest, AVanishedListedDirectoryFallsBackToItsNearestParent) {
  make_dir("X/Y/Z");
  make_file("X/KEEP.TXT");
  list_dir("A:\\X\\Y\\Z\\");
  std::filesystem::remove_all(host("X/Y"));
  EXPECT_EQ(navigate(0, NAV_RELOAD), 0);
  EXPECT_EQ(std::string(source_path, source_len), "A:\\X\\");
  EXPECT_STREQ(view_note, "ディレクトリ[ A:\\X\\Y\\Z ]が見つかりません");
  bool keep = false;
  for (int i = 0; i < entry_count; ++i) keep |= std::strcmp(entry_names[i], "KEEP    .TXT") == 0;
  EXPECT_TRUE(keep) << "A:\\X\\ is listed";
}

TEST_F(HostileListingTest, AVanishedDestinationIsRefusedAtTheExchange) {
  make_dir("SRC");
  make_file("SRC/A.TXT");
  make_dir("DST");
  make_file("DST/B.TXT");
  list_dir("A:\\SRC\\");
  set_dest("A:\\DST\\");
  mode_flags = MF_TWO_PATH;
  int count = entry_count;
  std::filesystem::remove_all(host("DST"));
  EXPECT_EQ(navigate(3, NAV_SWAP), 3);
  EXPECT_EQ(std::string(source_path, source_len), "A:\\SRC\\");
  EXPECT_EQ(std::string(dest_path, dest_len), "A:\\DST\\");
  EXPECT_EQ(entry_count, count);
  EXPECT_NE(row_text(23).find("ディレクトリ[ A:\\DST ]が見つかりません"), std::string::npos) << screen_dump();
  EXPECT_STREQ(view_note, "");
}

// f1 and f2 take host paths as the parameter prompt does: ~ is the home.
TEST_F(HostileListingTest, ThePathPromptTakesHostPaths) {
  make_dir("HOME/SUB");
  make_file("HOME/SUB/X.TXT");
  make_file("TOP.TXT");
  list_dir("A:\\");
  const char* home = std::getenv("HOME");
  std::string saved = home ? home : "";
  setenv("HOME", host("HOME").c_str(), 1);
  press(SCAN_HOME_CLR);
  keys("~/SUB\r");
  change_source_path(0);
  if (home) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");
  EXPECT_EQ(std::string(source_path, source_len), "A:\\HOME\\SUB\\") << screen_dump();
}

}  // namespace
