// Names a crafted image holds that MS-DOS forbids: shown without acting on
// the console, and never reaching another file or drive through a path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "support/listview_support.h"
#include "support/hostile_fixture.h"
#include "support/program_fixture.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

class HostileNamesTest : public ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    image_ = root() + "/../hostile_" + std::to_string(::getpid()) + ".img";
    std::string why;
    if (!make_hostile_image(image_, why)) GTEST_SKIP() << why;
    ASSERT_TRUE(mount_image('B', image_));
    std::strcpy(source_path, "B:\\");
    source_len = 3;
    entry_count = read_directory(&find_records[0]);
    ASSERT_EQ(entry_count, kHostileEntryCount + 3) << "the crafted entries, AB.TXT, ABC.TXT and ETC";
    take_output();
  }
  void TearDown() override {
    ListViewTest::TearDown();
    std::filesystem::remove(image_);
  }
  void victims_intact() {
    for (int i = 0; i < kHostileVictimCount; ++i) {
      std::string dos = std::string("B:\\") + kHostileVictims[i];
      for (char& ch : dos) if (ch == '/') ch = '\\';
      DosFindRecord r{};
      EXPECT_EQ(dos_find_first(dos.c_str(), 0x17, &r), 0) << dos << " is gone";
    }
  }
  std::string image_;
};

bool holds_control_bytes(const std::string& s) {
  for (unsigned char b : s) if (b < 0x20 || b == 0x7F) return true;
  return false;
}

TEST(SafeNames, ControlBytesAndBrokenPairsBecomeOneColumnStandIns) {
  struct Case {
    const char* name;
    int size;
    const char* shown;
  };
  const Case cases[] = {
      {"PLAIN.TXT", 32, "PLAIN.TXT"},
      {"A\x1B)3\r\n\x07\x7F.TXT", 32, "A?)3????.TXT"},
      {"\x83\x5C\x83\x8B", 32, "\x83\x5C\x83\x8B"},  // ソル kept whole
      {"AB\x81", 32, "AB?"},                       // a lead byte at the end
      {"\x81\x1B", 32, "??"},
      {"A\x83\x5C", 3, "A"},                      // no half character when cut
      {"\xB1\xB2", 32, "\xB1\xB2"},                // half-width katakana
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(visible(c.name));
    char out[64];
    safe_name_copy(out, c.size, c.name);
    EXPECT_EQ(std::string(out), c.shown);
  }
}

TEST_F(HostileNamesTest, ListingShowsStandInsAndLeavesTheConsoleAlone) {
  draw_main_screen();
  draw_list(0);
  for (int i = 0; i < entry_count; ++i) {
    draw_entry_cell(i == 0 ? CELL_CURSOR : CELL_NORMAL, i);
    show_entry_info(i, &find_records[0]);
  }
  std::string out = take_output();
  // No control byte of a name reached the console: no bell, no graphic mode,
  // no cursor moved over the frame, no screen cleared (the frame's own
  // graphic-mode switches aside).
  EXPECT_EQ(bells(output_of(CON_OUT)), 0);
  EXPECT_EQ(out.find("\x1B*"), std::string::npos);
  for (int k = 0; k < entry_count; ++k) {
    std::string cell = row_text(cell_row(k), cell_column(k) + 1, 12);
    EXPECT_FALSE(holds_control_bytes(cell)) << visible(cell);
  }
  EXPECT_EQ(row_text(19, 1, 78), row_text(0, 1, 78)) << "the frame's rows are intact\n" << screen_dump();
  for (int y = 2; y <= 18; ++y) {
    EXPECT_EQ(row_text(y, 0, 1), row_text(1, 0, 1)) << "row " << y;
    EXPECT_EQ(row_text(y, 79, 1), row_text(1, 79, 1)) << "row " << y;
  }
  // Kanji after all that still shows as kanji.
  locate(0, 23);
  con_puts(CON_OUT, "漢字");
  EXPECT_EQ(row_text(23, 0, 4), "漢字") << screen_dump();
  // A stand-in takes one column, in the reverse of its cell's colour.
  int esc = -1;
  for (int i = 0; i < entry_count; ++i)
    if (entry_names[i][0] == 'A' && entry_names[i][2] == ')') esc = i;
  ASSERT_GE(esc, 0);
  int x = cell_column(esc - list_top) + 1, y = cell_row(esc - list_top);
  EXPECT_EQ(row_text(y, x, 12), "A?)3    .TXT");
  EXPECT_EQ(cell_colour(x, y), esc == 0 ? -7 : 7);
  EXPECT_EQ(cell_colour(x + 1, y), esc == 0 ? 7 : -7);
}

TEST_F(HostileNamesTest, ForbiddenNamesReachNothingAndSayWhy) {
  int refused = 0;
  for (int c = 0; c < entry_count; ++c) {
    std::string slot = entry_names[c];
    if (slot == "AB      .TXT" || slot == "ABC     .TXT" || slot == "ETC     \\   ") continue;
    ++refused;
    SCOPED_TRACE(visible(slot));
    EXPECT_TRUE(name_is_refused(entry_names[c]));
    // The information line says why; the entry is not found through it.
    EXPECT_EQ(show_entry_info(c, &find_records[0]), -1);
    EXPECT_NE(row_text(22, 2, 64).find("は使用できない名前です"), std::string::npos) << screen_dump();
    // CR on it: a message, the listing and the paths stay.
    int count = entry_count;
    EXPECT_EQ(navigate(c, NAV_OPEN), c);
    EXPECT_EQ(std::string(source_path, source_len), "B:\\");
    EXPECT_EQ(source_len, 3);
    EXPECT_EQ(entry_count, count);
    EXPECT_NE(row_text(23).find("は使用できない名前です"), std::string::npos) << screen_dump();
    // Every MS-DOS call on a path built from the name fails.
    append_entry_name(1, entry_names[c]);
    std::string path = source_path;
    std::string inside = path + "\\*.*";
    DosFindRecord r{};
    EXPECT_NE(dos_find_first(path.c_str(), 0x17, &r), 0);
    EXPECT_NE(dos_find_first(inside.c_str(), 0x17, &r), 0);
    EXPECT_LT(dos_open(path.c_str(), 0), 0);
    EXPECT_NE(dos_delete(path.c_str()), 0);
    EXPECT_NE(dos_rmdir(path.c_str()), 0);
    EXPECT_NE(dos_chdir(path.c_str()), 0);
    EXPECT_NE(dos_set_attr(path.c_str(), 0), 0);
    EXPECT_NE(dos_rename(path.c_str(), "B:\\RENAMED"), 0);
    EXPECT_LT(dos_create((path + "\\NEW.TXT").c_str(), 0), 0);
    source_path[source_len] = '\0';
    victims_intact();
  }
  EXPECT_EQ(refused, kHostileEntryCount);
  char cwd[80];
  ASSERT_EQ(dos_get_current_dir(2, cwd), 0);
  EXPECT_STREQ(cwd, "");
}

}  // namespace
