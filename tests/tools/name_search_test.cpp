// The file-name search over the tree: depth first in directory order, seven
// levels and not eight, the list moved to the directory of the first match.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tools/search_support.h"

using namespace listview_test;
using namespace search_test;
using namespace veldo::testing;

namespace {

// Types a file name at the prompt of name_search and checks which directory the list shows
// afterwards. Each test builds a tree, lists its starting directory with read_source and runs the
// search from there. A match below moves the list to the directory that holds it; without one the
// list and the cursor stay and the message line names what was not found. After a search that
// moved the list, fresh_case and a new read_source are needed before the next search.
class NameSearchTest : public SearchToolTest {
 protected:
  // Takes source_len bytes and does not look for the terminator, so a path cut short by a stray
  // zero byte would still show up as a difference.
  std::string source() { return std::string(source_path, source_len); }
  // Types the name at the prompt and runs the search from cursor c.
  int search(const std::string& typed, int c = 0) {
    // The keys are queued first, because name_search reads its prompt before it returns.
    keys(typed + "\r");
    return name_search(c);
  }
};

TEST_F(NameSearchTest, AMatchInTheListedDirectoryChangesNothing) {
  make_file("T/HERE.TXT");
  // A second match one level down: the listed directory is searched first, so this one must not
  // move the list.
  make_file("T/SUB/HERE.TXT");
  read_source("A:\\T\\");
  int n = entry_count;
  int c = index_of("HERE.TXT");
  draw_main_screen();
  take_output();
  // The name is typed in lower case and still matches HERE.TXT. The cursor comes back as it was
  // passed in.
  EXPECT_EQ(search("here.txt", c), c);
  EXPECT_EQ(source(), "A:\\T\\");
  EXPECT_EQ(entry_count, n);
  // MF_REDRAW is not set either, since the list did not move.
  EXPECT_EQ(mode_flags, 0);
  EXPECT_EQ(message_line(), "");
  EXPECT_EQ(bells(take_output()), 0);
  // A negative colour marks the cell under the cursor.
  EXPECT_LT(cell_colour(cell_column(c) + 1, cell_row(c)), 0) << "the cursor is drawn again";
}

TEST_F(NameSearchTest, SevenLevelsDownIsFoundEightIsNot) {
  // T is the listed directory and does not count as a level: L1 is the first below it and L7 the
  // seventh.
  std::string seven = "T/L1/L2/L3/L4/L5/L6/L7";
  make_file(seven + "/SEVEN.TXT");
  make_file(seven + "/L8/EIGHT.TXT");
  read_source("A:\\T\\");
  EXPECT_EQ(search("SEVEN.TXT"), 0);
  EXPECT_EQ(source(), "A:\\T\\L1\\L2\\L3\\L4\\L5\\L6\\L7\\");
  EXPECT_NE(mode_flags & MF_REDRAW, 0);
  EXPECT_GE(index_of("SEVEN.TXT"), 0) << "the new directory is listed";

  // The first search left the list in L7, so the second one has to start again from T. The files
  // on A: stay.
  fresh_case();
  read_source("A:\\T\\");
  take_output();
  EXPECT_EQ(search("EIGHT.TXT", 1), 1);
  EXPECT_EQ(source(), "A:\\T\\");
  EXPECT_EQ(message_line(), "[ EIGHT.TXT ]は見つかりません");
  EXPECT_EQ(cell_colour(0, 23), 2);
  EXPECT_EQ(colour_code, 7);
  EXPECT_EQ(source_path[source_len], '\0') << "the listed path is whole again";
}

TEST_F(NameSearchTest, AMatchingDirectoryNameCountsAndTheListShowsItsParent) {
  make_dir("T/A/TARGET");
  make_file("T/A/TARGET/IN.TXT");
  read_source("A:\\T\\");
  // TARGET is matched as an entry of T\A, so the list stops at A and does not go into TARGET
  // itself.
  search("TARGET");
  EXPECT_EQ(source(), "A:\\T\\A\\");
  EXPECT_GE(index_of("TARGET"), 0);
}

TEST_F(NameSearchTest, WhileTheSearchRunsTheNameIsShown) {
  make_file("T/X.TXT");
  read_source("A:\\T\\");
  take_output();
  search("NONE.*");
  std::string out = take_output();
  EXPECT_NE(out.find("探索ファイル名 = "), std::string::npos);
  // The progress text is looked for in the output and not on the message line, because the result
  // has replaced it there by the time the search returns.
  EXPECT_NE(out.find("只今、 NONE.* を探索中です"), std::string::npos);
  EXPECT_EQ(message_line(), "[ NONE.* ]は見つかりません");
}

TEST_F(NameSearchTest, EscOrAnEmptyLineSearchesNothing) {
  make_file("T/X.TXT");
  read_source("A:\\T\\");
  // No Enter is added to these keys: each string ends the prompt by itself. The last one shows
  // that ESC also drops text already typed.
  for (const char* typed : {"\x1b", "\r", "AB\x1b"}) {
    SCOPED_TRACE(visible(typed));
    take_output();
    keys(typed);
    EXPECT_EQ(name_search(1), 1);
    std::string out = take_output();
    EXPECT_EQ(out.find("探索中"), std::string::npos);
    EXPECT_EQ(message_line(), "");
    EXPECT_EQ(source(), "A:\\T\\");
  }
}

TEST_F(NameSearchTest, HiddenFilesMatchSystemFilesOnlyWithTheToggle) {
  make_file("T/S1/HID.DAT");
  make_file("T/S2/SYS.DAT");
  if (!set_dos_attr("A:\\T\\S1\\HID.DAT", DOS_ATTR_HIDDEN) || !set_dos_attr("A:\\T\\S2\\SYS.DAT", DOS_ATTR_SYSTEM))
    GTEST_SKIP() << "no extended attributes here";
  read_source("A:\\T\\");
  search("HID.DAT");
  EXPECT_EQ(source(), "A:\\T\\S1\\");

  for (int attr : {0x13, 0x17}) {
    fresh_case();
    find_attr = attr;
    read_source("A:\\T\\");
    // SYS.DAT itself is the system file here, in an ordinary directory. Without the toggle the
    // walk enters S2 but does not see it.
    search("SYS.DAT");
    EXPECT_EQ(source(), attr == 0x17 ? "A:\\T\\S2\\" : "A:\\T\\");
  }
}

// What the walk enters on a host drive: a link to a directory is one; a
// hidden directory always, a system directory only with the system-file
// toggle; a drive whose root holds files alone is searched and reports no
// match.
TEST_F(NameSearchTest, TheWalkEntersLinkedHiddenAndWithTheToggleSystemDirectories) {
  // Lies outside T1, so the search from T1 can reach it only through LINK. The list then shows the
  // path by the name of the link.
  make_file("OUT/IN/X1.DAT");
  make_file("T1/FILE.TXT");
  ASSERT_EQ(symlink(host("OUT/IN").c_str(), host("T1/LINK").c_str()), 0);
  // A link to a file, which the walk must not take for a directory.
  ASSERT_EQ(symlink(host("T1/FILE.TXT").c_str(), host("T1/FLINK").c_str()), 0);
  make_file("T2/SYS/X2.DAT");
  make_file("T3/HID/X3.DAT");
  if (!set_dos_attr("A:\\T2\\SYS", DOS_ATTR_DIRECTORY | DOS_ATTR_SYSTEM) ||
      !set_dos_attr("A:\\T3\\HID", DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN))
    GTEST_SKIP() << "no extended attributes here";
  std::string files_only = mount_drive('B');
  std::ofstream(files_only + "/ONE.TXT") << "1";
  std::ofstream(files_only + "/X5.DAT") << "5";
  // The message is compared only where the list stays in place; in the other rows it is left
  // empty.
  struct Case {
    const char* listed;
    int attr;
    const char* typed;
    const char* listed_after;
    const char* message;
  } cases[] = {
      {"A:\\T1\\", FIND_ATTR_LISTED, "X1.DAT", "A:\\T1\\LINK\\", ""},
      {"A:\\T2\\", FIND_ATTR_LISTED, "X2.DAT", "A:\\T2\\", "[ X2.DAT ]は見つかりません"},
      {"A:\\T2\\", FIND_ATTR_WITH_SYSTEM, "X2.DAT", "A:\\T2\\SYS\\", ""},
      {"A:\\T3\\", FIND_ATTR_LISTED, "X3.DAT", "A:\\T3\\HID\\", ""},
      {"B:\\", FIND_ATTR_LISTED, "NONE.DAT", "B:\\", "[ NONE.DAT ]は見つかりません"},
      {"B:\\", FIND_ATTR_LISTED, "X5.DAT", "B:\\", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.listed) + " " + k.typed);
    fresh_case();
    find_attr = k.attr;
    read_source(k.listed);
    search(k.typed);
    EXPECT_EQ(source(), k.listed_after);
    if (std::string(k.listed_after) != k.listed) continue;  // the new list is on the screen
    EXPECT_EQ(message_line(), k.message);
  }
}

// Directory order decides on an image drive, where it is the order the
// entries were made in: a match deep in an early directory beats one in a
// later sibling.
struct OrderCase {
  // The script runs with $IMG as the image and $SRC as a host directory. The order of its mmd and
  // mcopy commands fixes the order of the directory entries.
  const char* what;
  const char* script;
  const char* typed;
  const char* listed_after;
};

TEST_F(NameSearchTest, DepthFirstInDirectoryOrderOnAnImage) {
  // In "deep in A beats B" the walk finishes A with its SUB before it looks at B, so A\SUB wins;
  // going level by level would give B. In the row after it, Y.BAK in A wins over X.BAK in SUB,
  // although SUB was made earlier.
  const OrderCase cases[] = {
      {"A before B", "mmd -i \"$IMG\" ::/A ::/B; mcopy -i \"$IMG\" \"$SRC/F\" ::/A/X.BAK; mcopy -i \"$IMG\" \"$SRC/F\" ::/B/Y.BAK",
       "*.BAK", "C:\\A\\"},
      {"B made first", "mmd -i \"$IMG\" ::/B ::/A; mcopy -i \"$IMG\" \"$SRC/F\" ::/A/X.BAK; mcopy -i \"$IMG\" \"$SRC/F\" ::/B/Y.BAK",
       "*.BAK", "C:\\B\\"},
      {"deep in A beats B", "mmd -i \"$IMG\" ::/A ::/B ::/A/SUB; mcopy -i \"$IMG\" \"$SRC/F\" ::/A/SUB/X.BAK; mcopy -i \"$IMG\" \"$SRC/F\" ::/B/Y.BAK",
       "*.bak", "C:\\A\\SUB\\"},
      {"a directory looks at itself first", "mmd -i \"$IMG\" ::/A ::/A/SUB; mcopy -i \"$IMG\" \"$SRC/F\" ::/A/SUB/X.BAK; mcopy -i \"$IMG\" \"$SRC/F\" ::/A/Y.BAK",
       "?.BAK", "C:\\A\\"},
      {"none", "mmd -i \"$IMG\" ::/A", "*.BAK", "C:\\"},
  };
  for (const OrderCase& k : cases) {
    SCOPED_TRACE(k.what);
    fresh_case();
    // TOP.TXT matches none of the patterns. It puts a plain file ahead of the directories in the
    // root, which the walk has to pass over.
    ASSERT_TRUE(mount_image('C', std::string("printf x > \"$SRC/F\"; mcopy -i \"$IMG\" \"$SRC/F\" ::/TOP.TXT; ") + k.script));
    read_source("C:\\");
    search(k.typed);
    EXPECT_EQ(source(), k.listed_after);
  }
}

TEST_F(NameSearchTest, TooDeepForTheNormalPathFormIsNotEntered) {
  // A:\ + 6 names of 8 and their separators = 57 bytes; a seventh would
  // make the directory path 66.
  std::string rel = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF";
  make_file(rel + "/IN6.TXT");
  // GGGGGGGG is the seventh level, which the depth limit still allows, so it is the length of the
  // path alone that keeps this file from being found.
  make_file(rel + "/GGGGGGGG/IN7.TXT");
  read_source("A:\\");
  search("IN6.TXT");
  EXPECT_EQ(source(), "A:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\");
  fresh_case();
  read_source("A:\\");
  search("IN7.TXT");
  EXPECT_EQ(source(), "A:\\");
  // A directory left out for its length is not an error: the search ends like any other without a
  // match.
  EXPECT_EQ(message_line(), "[ IN7.TXT ]は見つかりません");
}

}  // namespace
