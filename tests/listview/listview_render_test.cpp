// The cells of the list area and the entry information line, read back from
// the emulated text memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>

#include "support/listview_support.h"
#include "support/local_time.h"
#include "support/program_fixture.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

// Draws list cells and the entry information line into the emulated console, then reads text and
// colours back at fixed screen positions. A test fills the entry table with set_entry or
// fill_entries, sets globals such as list_top, entry_count and source_path, calls one drawing
// routine and compares the result. The information line also depends on the host files behind
// drive A:, because size, stamp and attributes come from looking up the entry's name below
// source_path. All of this state is global to the program under test, so each test sets what it
// relies on before it draws.
class RenderTest : public ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    // Ninety entries fill the page exactly: 18 rows of 5 cells, so index 89 is the last one at
    // column 65 of row 18.
    page_size = 90;
    list_top = 0;
  }
  // A. with its directory part only.
  void list_root() {
    std::strcpy(source_path, "A:\\");
    // source_len counts the directory part including its closing backslash; the entry's name is
    // written from that offset on, so it has to match the string above.
    source_len = 3;
  }
  // Sets a host file's modification time from local date and time fields.
  void stamp(const std::string& rel, int y, int mo, int d, int h, int mi, int s) {
    time_t t = veldo::testing::local_stamp(y, mo, d, h, mi, s);
    // utimes takes the access time first and the modification time second; both get the same whole
    // second.
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    // A failed ASSERT here returns from this helper alone; the calling test is marked as failed
    // but still runs on.
    ASSERT_EQ(utimes(host(rel).c_str(), tv), 0);
  }
  // Columns 2-66: a line with all four words and a three-digit year ends at 66.
  std::string info_line() { return row_text(22, 2, 65); }
};

// colour is the value expected over the name in the normal style; under the cursor the same number
// is expected negated.
struct CellCase {
  const char* what;
  uint8_t flags;
  const char* marker;
  int colour;
};

// The rows fix the precedence. Gone gives colour 2 over marked or done, while the marker still
// shows "*" or the dot. Found adds 40 to the colour the entry would have had: 7 becomes 47, and 6
// for a marked entry becomes 46.
const CellCase kCells[] = {
    {"plain", 0, " ", 7},
    {"marked", EF_MARKED, "*", 6},
    {"done", EF_DONE, "\xA5", 5},  // half-width middle dot
    {"marked beats done", EF_MARKED | EF_DONE, "*", 6},
    {"moved: done and gone", EF_DONE | EF_GONE, "\xA5", 2},
    {"gone beats marked", EF_GONE | EF_MARKED, "*", 2},
    {"found: underlined white", EF_FOUND, " ", 47},
    {"found and marked", EF_FOUND | EF_MARKED, "*", 46},
    {"directory", EF_DIR, " ", 7},
};

TEST_F(RenderTest, CellMarkerAndColourFollowTheFlagsNormalAndUnderTheCursor) {
  for (const CellCase& cc : kCells) {
    SCOPED_TRACE(cc.what);
    set_entry(0, "README.TXT", cc.flags);
    entry_count = 1;
    for (int style : {CELL_NORMAL, CELL_CURSOR}) {
      // Drops what earlier steps sent, so the output taken at the end of the round belongs to this
      // one drawing.
      take_output();
      draw_entry_cell(style, 0);
      EXPECT_EQ(cell_text(1, 1), cc.marker);
      EXPECT_EQ(cell_colour(1, 1), 7) << "the marker is always white";
      // row_text takes the row first and the column second, whereas cell_text and cell_colour take
      // the column first. The name fills columns 2 to 13, behind the marker in column 1.
      EXPECT_EQ(row_text(1, 2, 12), slot_of("README.TXT", cc.flags & EF_DIR));
      EXPECT_EQ(cell_colour(2, 1), style == CELL_CURSOR ? -cc.colour : cc.colour);
      EXPECT_EQ(cell_colour(13, 1), style == CELL_CURSOR ? -cc.colour : cc.colour);
      EXPECT_EQ(cell_colour(14, 1), 7) << "the columns after the cell are untouched";
      // every drawing ends in colour 7
      std::string out = take_output();
      // The closing escape sequence is seven characters long. Output shorter than that would make
      // substr throw, which the test framework also reports as a failure.
      EXPECT_EQ(out.substr(out.size() - 7), "\033[0;37m") << visible(out);
    }
  }
}

TEST_F(RenderTest, CellsSitInFiveColumnsOfSixteenFromTheListTop) {
  fill_entries(200);
  struct Place {
    int top, index, x, y;
  };
  // With k = index - top, a cell stands at x = 1 + 16 * (k % 5) and y = 1 + k / 5. Index 37 from
  // top 0 gives 1 + 16 * 2 = 33 and 1 + 7 = 8.
  const Place places[] = {{0, 0, 1, 1},    {0, 4, 65, 1},    {0, 5, 1, 2},      {0, 89, 65, 18},
                          {0, 37, 33, 8},  {5, 5, 1, 1},     {110, 199, 65, 18}, {110, 112, 33, 1}};
  for (const Place& p : places) {
    SCOPED_TRACE(p.index);
    // An empty screen for each place, so a name left by the previous draw cannot satisfy the
    // check.
    fresh_console();
    list_top = p.top;
    draw_entry_cell(CELL_NORMAL, p.index);
    EXPECT_EQ(row_text(p.y, p.x + 1, 12), entry_names[p.index]);
  }
}

TEST_F(RenderTest, ListClearsThePageAndDrawsOnlyEntriesOnIt) {
  fill_entries(95);
  // junk in the list area that a clearing draw must remove
  for (int y = 1; y <= 18; ++y) {
    locate(1, y);
    con_puts(CON_OUT, "########################################");
  }
  // Only entries 90 to 94 remain for this page. They fill the first row, so the junk in rows 2 to
  // 18 can go only if the draw clears it.
  list_top = 90;
  draw_list(1);
  EXPECT_TRUE(page_shows(-1));
  EXPECT_EQ(row_text(1, 0, 1), " ") << "column 0 is the frame's, not cleared text";

  fresh_console();
  list_top = 0;
  // Drawing without clearing is enough here because the console is fresh.
  draw_list(0);
  EXPECT_TRUE(page_shows(-1));
  EXPECT_EQ(output().find("E090"), std::string::npos) << "entries past the page are never drawn";
}

TEST_F(RenderTest, InformationLineShowsSizeDateTimeOfFilesAndDirectories) {
  make_file("BIG.DAT");
  std::filesystem::resize_file(host("BIG.DAT"), 123456789);
  make_file("EMPTY");
  make_dir("TOOLS.OLD");
  make_file("NEW.TXT", "x");
  // Stamps come after writing and resizing, since both of those change a file's modification time.
  stamp("BIG.DAT", 1998, 7, 15, 10, 20, 30);
  stamp("EMPTY", 1980, 1, 1, 0, 0, 0);
  stamp("TOOLS.OLD", 1999, 12, 31, 23, 59, 58);
  // odd seconds fall to the 2-second step; 2003 shows as 103: the line
  // prints the years since 1900 in two digits at least
  stamp("NEW.TXT", 2003, 2, 3, 4, 5, 7);
  list_root();
  set_entry(0, "BIG.DAT");
  set_entry(1, "EMPTY");
  set_entry(2, "TOOLS.OLD", EF_DIR);
  set_entry(3, "NEW.TXT");
  entry_count = 4;

  // The name is padded to 12 columns and followed by a space; the size is then right-aligned in 9
  // columns, or <DIR> is padded to 10, so in these rows the date starts at offset 23.
  struct Want {
    int index;
    const char* line;
  } wants[] = {
      {0, "BIG.DAT      123456789 98-07-15 10:20:30"},
      {1, "EMPTY                0 80-01-01 00:00:00"},
      {2, "TOOLS.OLD    <DIR>     99-12-31 23:59:58"},
      {3, "NEW.TXT              1 103-02-03 04:05:06"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.line);
    ASSERT_EQ(show_entry_info(w.index, &find_records[0]), 0) << screen_dump();
    std::string line = info_line();
    EXPECT_EQ(line.substr(0, std::strlen(w.line)), w.line);
    std::string rest = line.substr(std::strlen(w.line));
    // If rest is all blanks, find_last_not_of returns npos; adding 1 wraps to 0 and the whole
    // string is erased.
    rest.erase(rest.find_last_not_of(' ') + 1);
    EXPECT_TRUE(rest.empty() || rest == " <ARC>") << "only attribute words follow: " << line;
    EXPECT_EQ(cell_colour(2, 22), 4) << "the line is green";
    // work_path is expected to hold the bare name, which is the text up to the first blank of the
    // line.
    EXPECT_EQ(std::string(work_path), std::string(w.line).substr(0, std::string(w.line).find(' ')));
    EXPECT_EQ(colour_code, 7);
  }
  EXPECT_STREQ(source_path, "A:\\NEW.TXT") << "the name is left behind the directory part";
}

TEST_F(RenderTest, InformationLineOfTheParentShowsTheCurrentDirectoryStamp) {
  make_dir("SUB");
  stamp("SUB", 2001, 5, 6, 7, 8, 10);
  std::strcpy(source_path, "A:\\SUB\\");
  // "A:\SUB\" has seven characters. The ".." entry is then described with the stamp of SUB itself,
  // not of its parent.
  source_len = 7;
  set_entry(0, "..", EF_PARENT | EF_DIR);
  entry_count = 1;
  ASSERT_EQ(show_entry_info(0, &find_records[0]), 0) << screen_dump();
  EXPECT_EQ(info_line().substr(0, 41), "..           <DIR>     101-05-06 07:08:10");
}

TEST_F(RenderTest, AttributeWordsInTheirOrder) {
  make_file("X.SYS", "abc");
  list_root();
  set_entry(0, "X.SYS");
  entry_count = 1;
  // The search mask has to admit hidden and system entries, or the lookup would not find the file
  // once those bits are set.
  find_attr = 0x17;
  if (!set_dos_attr("A:\\X.SYS", 0x27)) GTEST_SKIP() << "host cannot store DOS attributes";
  ASSERT_EQ(show_entry_info(0, &find_records[0]), 0) << screen_dump();
  std::string line = info_line();
  EXPECT_NE(line.find(" <ARC> <SYS> <HID> <RDO>"), std::string::npos) << line;
  // Leaves only hidden and read-only, so the two words must close up without a gap where <SYS>
  // stood.
  ASSERT_TRUE(set_dos_attr("A:\\X.SYS", 0x03));
  show_entry_info(0, &find_records[0]);
  line = info_line();
  EXPECT_EQ(line.find("<ARC>"), std::string::npos);
  EXPECT_NE(line.find(" <HID> <RDO>"), std::string::npos) << line;
}

// The longest lines a listing can give (a ten-digit size, a year past
// 1999 in three digits, all four attribute words), each followed by a short
// one: nothing of the long line may stay, and the closing bracket at column
// 67 is there again.
TEST_F(RenderTest, ShorterInformationLineLeavesNothingOfALongerOne) {
  make_file("HUGE.DAT");
  // Above the signed 32-bit limit of 2147483647 but within 32 unsigned bits, so a signed size
  // would show up as a wrong number.
  std::filesystem::resize_file(host("HUGE.DAT"), 4000000000LL);  // sparse
  make_dir("TOOLS.OLD");
  make_file("LONGNAME.TXT", "1234567");
  make_file("E");
  stamp("HUGE.DAT", 2026, 12, 21, 6, 49, 34);
  stamp("TOOLS.OLD", 2026, 12, 21, 6, 49, 34);
  stamp("LONGNAME.TXT", 2099, 1, 2, 3, 4, 6);
  stamp("E", 1980, 1, 1, 0, 0, 0);
  list_root();
  find_attr = 0x17;
  for (const char* name : {"HUGE.DAT", "TOOLS.OLD", "LONGNAME.TXT"}) {
    if (!set_dos_attr(std::string("A:\\") + name, 0x27)) GTEST_SKIP() << "host cannot store DOS attributes";
  }
  ASSERT_TRUE(set_dos_attr("A:\\E", 0));
  set_entry(0, "HUGE.DAT");
  set_entry(1, "TOOLS.OLD", EF_DIR);
  set_entry(2, "LONGNAME.TXT");
  set_entry(3, "E");
  entry_count = 4;
  // The ten-digit size pushes its line to 66 characters, columns 2 to 67, over the closing
  // bracket. The other two lines have 65 and end at column 66.
  struct Case {
    int index;
    const char* line;  // from column 2
  } longest[] = {
      {0, "HUGE.DAT     4000000000 126-12-21 06:49:34 <ARC> <SYS> <HID> <RDO>"},
      {1, "TOOLS.OLD    <DIR>     126-12-21 06:49:34 <ARC> <SYS> <HID> <RDO>"},
      {2, "LONGNAME.TXT         7 199-01-02 03:04:06 <ARC> <SYS> <HID> <RDO>"},
  };
  const std::string short_line = "E                    0 80-01-01 00:00:00";
  for (const Case& k : longest) {
    SCOPED_TRACE(k.line);
    ASSERT_EQ(show_entry_info(k.index, &find_records[0]), 0) << screen_dump();
    EXPECT_EQ(row_text(22, 2, static_cast<int>(std::strlen(k.line))), k.line);
    ASSERT_EQ(show_entry_info(3, &find_records[0]), 0) << screen_dump();
    EXPECT_EQ(row_text(22, 2, 65), short_line + std::string(65 - short_line.size(), ' '));
    EXPECT_EQ(row_text(22, 67, 1), "]");
    EXPECT_EQ(cell_colour(67, 22), 4) << "the bracket is the frame's green";
    EXPECT_EQ(colour_code, 7);
  }
}

TEST_F(RenderTest, GoneEntriesAreDescribedFromTheFlagsAndMissingOnesBeep) {
  list_root();
  set_entry(0, "OLD.TXT", EF_GONE | EF_DONE);
  set_entry(1, "OLDDIR", EF_GONE | EF_DIR);
  set_entry(2, "LOST.TXT");
  entry_count = 3;

  // No host file exists for this entry; the gone flag alone selects the message, and the call
  // still succeeds.
  ASSERT_EQ(show_entry_info(0, &find_records[0]), 0);
  EXPECT_EQ(info_line().substr(0, std::strlen("OLD.TXT は削除済みファイルです")),
            "OLD.TXT は削除済みファイルです");
  EXPECT_EQ(cell_colour(2, 22), 2);

  ASSERT_EQ(show_entry_info(1, &find_records[0]), 0);
  EXPECT_EQ(info_line().substr(0, std::strlen("OLDDIR は削除済みディレクトリです")),
            "OLDDIR は削除済みディレクトリです");
  EXPECT_EQ(output_of(CON_OUT).find('\a'), std::string::npos) << "gone entries never beep";

  take_output();
  // A missing file without the gone flag returns -1, yet the message is still drawn.
  EXPECT_EQ(show_entry_info(2, &find_records[0]), -1);
  std::string line = info_line();
  EXPECT_EQ(line.substr(0, std::strlen("LOST.TXT が見つかりません")), "LOST.TXT が見つかりません");
  EXPECT_EQ(line.find_first_not_of(' ', std::strlen("LOST.TXT が見つかりません")), std::string::npos)
      << "the old line is blanked first";
  EXPECT_EQ(cell_colour(2, 22), 3);
  EXPECT_NE(output_of(CON_OUT).find('\a'), std::string::npos);
}

}  // namespace
