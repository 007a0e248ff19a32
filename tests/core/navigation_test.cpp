// Opening directories and the parent, reloading, exchanging source and
// destination, typed path changes and the switch between the views.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fileops/fileops.h"
#include "platform/common/command_boundary.h"
#include "support/listview_support.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

class NavigationTest : public ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    page_size = 90;
  }
  std::string source() { return std::string(source_path, source_len); }
  std::string dest() { return std::string(dest_path, dest_len); }
  // Replaces the text of the path prompt's field and accepts it.
  void type_path(const std::string& text) {
    keys("\x0c");  // HOME/CLR empties the field
    keys(text + "\r");
  }
};

TEST_F(NavigationTest, CrOpensSubdirectoriesAndTheParent) {
  make_dir("X/Y");
  make_dir("X/SUB");
  make_file("X/SUB/IN.TXT");
  make_file("X/Y/F.TXT");
  read_source("A:\\X\\Y\\");
  int parent = index_of("..");
  ASSERT_EQ(parent, 0);
  saved_cursor = 5;
  int c = run_batch(parent);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(source(), "A:\\X\\");
  EXPECT_EQ(mode_flags, MF_REDRAW);
  EXPECT_GE(index_of("SUB"), 0);

  int sub = index_of("SUB");
  mode_flags = 0;
  c = run_batch(sub);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(source(), "A:\\X\\SUB\\");
  EXPECT_GE(index_of("IN.TXT"), 0);
  EXPECT_EQ(row_text(23), std::string(80, ' '));
}

TEST_F(NavigationTest, CrOnAFileOrAGoneDirectoryDoesNothing) {
  make_dir("X/SUB");
  make_file("X/F.TXT");
  read_source("A:\\X\\");
  take_output();
  int f = index_of("F.TXT");
  EXPECT_EQ(run_batch(f), f);
  int sub = index_of("SUB");
  entry_flags[sub] |= EF_GONE;
  EXPECT_EQ(run_batch(sub), sub);
  EXPECT_EQ(source(), "A:\\X\\");
  EXPECT_EQ(mode_flags, 0);
  EXPECT_EQ(take_output(), "") << "no beep, no message";
}

TEST_F(NavigationTest, OpeningResetsTheOperationAndTheToggles) {
  make_dir("SRC/SUB");
  make_file("SRC/SUB/A");
  mount_drive('B');
  read_source("A:\\SRC\\");
  set_dest("B:\\");
  mode_flags = MF_TWO_PATH | MF_ALT_OP;
  opt_recurse = 1;
  opt_confirm_copy = 0;
  opt_confirm_delete = 0;
  copy_opt_newer = 1;
  list_top = 5;
  navigate(index_of("SUB"), NAV_OPEN);
  EXPECT_EQ(mode_flags, MF_TWO_PATH | MF_REDRAW) << "back to copy";
  EXPECT_EQ(opt_recurse, 0);
  EXPECT_EQ(opt_confirm_copy, 1);
  EXPECT_EQ(opt_confirm_delete, 1);
  EXPECT_EQ(copy_opt_newer, 1) << "copy options are kept";
  EXPECT_EQ(list_top, 0);
  EXPECT_EQ(dest(), "B:\\");
}

TEST_F(NavigationTest, OpeningAPathOverSixtyFourBytesChangesNothing) {
  // A:\ + 6 levels of 8 + '\' = 57 bytes; one more level would be 66.
  std::string rel = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF";
  make_dir(rel + "/GGGGGGGG");
  std::string dos = "A:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\";
  read_source(dos);
  int n = entry_count;
  int g = index_of("GGGGGGGG");
  ASSERT_GE(g, 0);
  EXPECT_EQ(navigate(g, NAV_OPEN), g);
  EXPECT_EQ(source(), dos);
  EXPECT_STREQ(source_path, dos.c_str());
  EXPECT_EQ(entry_count, n);
  EXPECT_EQ(mode_flags, 0);
  EXPECT_EQ(row_text(23, 0, 18), "パス名が長過ぎます");
  EXPECT_EQ(cell_colour(0, 23), 2);
  EXPECT_EQ(colour_code, 7);
}

TEST_F(NavigationTest, ExchangeSwapsThePairAndBackUnlessTheDestinationIsEmpty) {
  make_dir("SRC");
  make_file("SRC/S.TXT");
  std::string b = mount_drive('B');
  std::filesystem::create_directory(b + "/DST");
  std::ofstream(b + "/DST/D.TXT") << "d";
  read_source("A:\\SRC\\");
  set_dest("B:\\DST\\");
  mode_flags = MF_TWO_PATH;
  navigate(0, NAV_SWAP);
  EXPECT_EQ(source(), "B:\\DST\\");
  EXPECT_EQ(dest(), "A:\\SRC\\");
  EXPECT_GE(index_of("D.TXT"), 0);
  EXPECT_EQ(mode_flags, MF_TWO_PATH | MF_REDRAW);
  mode_flags = MF_TWO_PATH;
  navigate(0, NAV_SWAP);
  EXPECT_EQ(source(), "A:\\SRC\\");
  EXPECT_EQ(dest(), "B:\\DST\\");
  EXPECT_GE(index_of("S.TXT"), 0);

  // an empty destination root gives no entry: the message, nothing else
  std::filesystem::remove_all(b + "/DST");
  set_dest("B:\\");
  mode_flags = MF_TWO_PATH;
  int n = entry_count;
  EXPECT_EQ(navigate(3, NAV_SWAP), 3);
  EXPECT_EQ(source(), "A:\\SRC\\");
  EXPECT_EQ(dest(), "B:\\");
  EXPECT_EQ(entry_count, n);
  EXPECT_EQ(mode_flags, MF_TWO_PATH);
  std::string msg = "[ B:\\ ]に、ファイルがありません";
  EXPECT_EQ(row_text(23, 0, msg.size()), msg) << screen_dump();
  EXPECT_EQ(cell_colour(0, 23), 2);

  // the source vanished too: the listing stays, and so do the paths it was
  // read from, not the root the lookup fell back to
  make_dir("GONE");
  make_file("GONE/G.TXT");
  read_source("A:\\GONE\\");
  std::filesystem::remove_all(host("GONE"));
  mode_flags = MF_TWO_PATH;
  EXPECT_EQ(navigate(1, NAV_SWAP), 1);
  EXPECT_EQ(source(), "A:\\GONE\\");
  EXPECT_EQ(source_path[source_len], '\0');
  EXPECT_EQ(dest(), "B:\\");
  EXPECT_GE(index_of("G.TXT"), 0);
  EXPECT_EQ(mode_flags, MF_TWO_PATH);
}

TEST_F(NavigationTest, ReloadOfAVanishedDirectoryListsTheRootOfItsDrive) {
  make_dir("GONE");
  make_file("GONE/A.TXT");
  make_file("TOP.TXT");
  read_source("A:\\GONE\\");
  std::filesystem::remove_all(host("GONE"));
  navigate(0, NAV_RELOAD);
  EXPECT_EQ(source(), "A:\\");
  EXPECT_GE(index_of("TOP.TXT"), 0);
  EXPECT_EQ(mode_flags & MF_REDRAW, MF_REDRAW);
}

TEST_F(NavigationTest, ReloadOfAnEmptyListingAsksForTheDiskUntilItGivesEntriesOrEsc) {
  std::string b = mount_drive('B');
  std::ofstream(b + "/ONE.TXT") << "1";
  read_source("B:\\");
  std::filesystem::remove(b + "/ONE.TXT");

  // first prompt: a key after the disk is back lists it again
  at_this_point([&] {
    EXPECT_NE(output().find("ディスクの準備が出来たら、どれかキーを押して下さい"), std::string::npos);
    std::ofstream(b + "/TWO.TXT") << "2";
  });
  keys("x");
  EXPECT_EQ(navigate(0, NAV_RELOAD), 0);
  EXPECT_EQ(mode_flags & MF_REDRAW, MF_REDRAW);
  EXPECT_GE(index_of("TWO.TXT"), 0);
  EXPECT_NE(output().find("]に、ファイルがありません"), std::string::npos);

  // ESC at the prompt leaves the work cycle
  std::filesystem::remove(b + "/TWO.TXT");
  mode_flags = 0;
  take_output();
  keys("x");
  press(SCAN_ESC);
  navigate(0, NAV_RELOAD);
  EXPECT_EQ(mode_flags & MF_LEAVE, MF_LEAVE);
  std::string out = take_output();
  size_t first = out.find("ディスクの準備");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("ディスクの準備", first + 1), std::string::npos) << "asked twice";
  EXPECT_EQ(out.substr(out.size() - 4), "\033[2J");
}

TEST_F(NavigationTest, TypedSourcePathChangesTheListingOrGivesItsMessage) {
  make_dir("NEW");
  make_file("NEW/N.TXT");
  make_dir("OLD");
  make_file("OLD/O.TXT");
  read_source("A:\\OLD\\");

  struct Case {
    const char* what;
    std::string typed;
    std::string message;  // on the message line; "" for none
  } refused[] = {
      {"a directory that does not exist", "A:\\NOPE", "ディレクトリ[ A:\\NOPE ]が見つかりません"},
      {"a missing drive: no message", "Q:\\", ""},
      {"a relative name whose normal form is over 64 bytes", "GGGGGGGG", "パス名が長過ぎます"},
  };
  // 57 bytes of current directory; one more level makes the normal form 66
  make_dir("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG");
  set_current_dir('A', "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF", true);
  for (const Case& cs : refused) {
    SCOPED_TRACE(cs.what);
    fresh_console();
    mode_flags = 0;
    type_path(cs.typed);
    EXPECT_EQ(change_source_path(2), 2);
    EXPECT_EQ(source(), "A:\\OLD\\");
    EXPECT_EQ(mode_flags, 0);
    if (cs.message.empty()) {
      EXPECT_EQ(row_text(23), std::string(80, ' '));
    } else {
      EXPECT_EQ(row_text(23, 8, cs.message.size()), cs.message) << screen_dump();
      EXPECT_EQ(cell_colour(8, 23), 2);
    }
  }

  fresh_console();
  at_this_point([&] {
    EXPECT_EQ(row_text(23, 0, 15), "送り側パス名 = ");
    EXPECT_EQ(cell_colour(0, 23), 5);
    EXPECT_EQ(row_text(23, 15, 7), "A:\\OLD\\") << "the current path to edit";
  });
  type_path("a:\\new");
  EXPECT_EQ(change_source_path(2), 0);
  EXPECT_EQ(source(), "A:\\NEW\\");
  EXPECT_GE(index_of("N.TXT"), 0);

  // ESC and an empty line change nothing
  fresh_console();
  mode_flags = 0;
  keys("\x1b");
  EXPECT_EQ(change_source_path(1), 1);
  type_path("");
  EXPECT_EQ(change_source_path(1), 1);
  EXPECT_EQ(source(), "A:\\NEW\\");
  EXPECT_EQ(mode_flags, 0);
}

TEST_F(NavigationTest, TypedPathsEqualToTheOtherSideGiveTheSamePathMessage) {
  make_dir("SRC");
  make_file("SRC/S.TXT");
  make_dir("DST");
  read_source("A:\\SRC\\");
  set_dest("A:\\DST\\");
  mode_flags = MF_TWO_PATH;
  const std::string msg = "送り側と受け側は同じパス名にできません";

  type_path("A:\\DST");
  EXPECT_EQ(change_source_path(1), 1);
  EXPECT_EQ(source(), "A:\\SRC\\");
  EXPECT_EQ(row_text(23, 8, msg.size()), msg) << screen_dump();
  EXPECT_EQ(cell_colour(8, 23), 2);
  EXPECT_NE(output_of(CON_OUT).find('\a'), std::string::npos);

  fresh_console();
  type_path("\\SRC\\");
  EXPECT_EQ(change_dest_path(), -1);
  EXPECT_EQ(dest(), "A:\\DST\\");
  EXPECT_EQ(mode_flags, MF_TWO_PATH);
  EXPECT_EQ(row_text(23, 8, msg.size()), msg) << screen_dump();
}

TEST_F(NavigationTest, DestinationChangesSwitchTheViewWithoutReadingTheListing) {
  make_dir("SRC");
  make_file("SRC/A.TXT");
  make_dir("DST");
  make_dir("OTHER");
  read_source("A:\\SRC\\");
  entry_flags[0] |= EF_MARKED;
  set_dest("A:\\DST\\");

  // two-path, an empty line: a plain one-path cycle on the same listing
  mode_flags = MF_TWO_PATH | MF_ALT_OP;
  type_path("");
  EXPECT_EQ(change_dest_path(), 0);
  EXPECT_EQ(mode_flags, MF_SWITCH);
  EXPECT_EQ(dest_len, 0);
  EXPECT_EQ(row_text(20), std::string(80, ' '));
  switch_view();
  EXPECT_EQ(mode_flags, MF_SWITCH) << "DEL does nothing without a destination";

  // one-path, a path: the two-path view (copy), marks kept
  mode_flags = 0;
  type_path("A:\\OTHER");
  EXPECT_EQ(change_dest_path(), 0);
  EXPECT_EQ(mode_flags, MF_TWO_PATH | MF_SWITCH);
  EXPECT_EQ(dest(), "A:\\OTHER\\");
  EXPECT_TRUE(entry_flags[0] & EF_MARKED);

  // two-path, a path: the operation stays
  mode_flags = MF_TWO_PATH | MF_ALT_OP;
  type_path("A:\\DST\\");
  EXPECT_EQ(change_dest_path(), 0);
  EXPECT_EQ(mode_flags, MF_TWO_PATH | MF_ALT_OP | MF_SWITCH);
  EXPECT_EQ(dest(), "A:\\DST\\");
  EXPECT_TRUE(script_empty());
}

TEST_F(NavigationTest, DelSwitchesBackAndForthAndF2IsInertInBetween) {
  make_dir("SRC");
  make_file("SRC/A.TXT");
  make_dir("DST");
  read_source("A:\\SRC\\");
  entry_flags[0] |= EF_MARKED;
  set_dest("A:\\DST\\");
  mode_flags = MF_TWO_PATH | MF_ALT_OP;

  switch_view();
  EXPECT_EQ(mode_flags, MF_SWITCHABLE | MF_SWITCH);
  EXPECT_EQ(dest(), "A:\\DST\\");
  mode_flags &= ~MF_SWITCH;  // the loop clears it on entry
  take_output();
  EXPECT_EQ(change_dest_path(), 0);
  EXPECT_EQ(take_output(), "") << "f2 asks nothing in a switchable one-path view";
  switch_view();
  EXPECT_EQ(mode_flags, MF_TWO_PATH | MF_SWITCH);
  EXPECT_EQ(dest(), "A:\\DST\\");
  EXPECT_TRUE(entry_flags[0] & EF_MARKED);

  // a plain one-path view: DEL does nothing
  mode_flags = 0;
  switch_view();
  EXPECT_EQ(mode_flags, 0);
}

TEST_F(NavigationTest, DestinationFromSourceTakesTheSameDirectoryOnTheDestinationDrive) {
  make_dir("DOCS");
  make_file("DOCS/D.TXT");
  std::string b = mount_drive('B');
  read_source("A:\\DOCS\\");
  mode_flags = MF_TWO_PATH;

  set_dest("B:\\");
  EXPECT_EQ(dest_from_source(), -1) << "B has no DOCS";
  EXPECT_EQ(dest(), "B:\\");
  std::string msg = "ディレクトリ[ B:\\DOCS ]が見つかりません";
  EXPECT_EQ(row_text(23, 8, msg.size()), msg) << screen_dump();

  std::filesystem::create_directory(b + "/DOCS");
  veldo::platform::note_command_boundary();  // made by another program: seen at the next command
  EXPECT_EQ(dest_from_source(), 0);
  EXPECT_EQ(dest(), "B:\\DOCS\\");
  EXPECT_EQ(mode_flags, MF_TWO_PATH | MF_SWITCH);

  mode_flags = MF_TWO_PATH;
  set_dest("A:\\");
  fresh_console();
  EXPECT_EQ(dest_from_source(), -1);
  EXPECT_EQ(dest(), "A:\\");
  EXPECT_NE(row_text(23).find("送り側と受け側は同じパス名にできません"), std::string::npos);

  mode_flags = 0;
  EXPECT_EQ(dest_from_source(), 0) << "nothing outside the two-path view";
}

TEST_F(NavigationTest, SystemFileToggleRelistsAndShowsTheIndicator) {
  make_dir("D");
  make_file("D/PLAIN.TXT");
  make_file("D/IO.SYS");
  if (!set_dos_attr("A:\\D\\IO.SYS", 0x04)) GTEST_SKIP() << "host cannot store DOS attributes";
  read_source("A:\\D\\");
  EXPECT_LT(index_of("IO.SYS"), 0);
  press(SCAN_RIGHT);
  press_shift_f(4);
  EXPECT_EQ(run_view(), 0);
  EXPECT_EQ(find_attr, 0x17);
  EXPECT_GE(index_of("IO.SYS"), 0);
  EXPECT_EQ(saved_cursor, 0);
  then_quit();
  EXPECT_EQ(run_view(), 1);  // the work cycle draws the view again
  EXPECT_EQ(cell_text(0, 24), "a");
  EXPECT_EQ(cell_colour(2, 1), -7);

  press_shift_f(4);
  EXPECT_EQ(run_view(), 0);
  EXPECT_EQ(find_attr, 0x13) << "twice gives the start value back";
  EXPECT_LT(index_of("IO.SYS"), 0);
}

// Copy or move onto the directory itself is refused before anything runs:
// the copy would create each destination file over its own source.
TEST_F(NavigationTest, BatchIntoTheSourceDirectoryIsRefusedWithTheSamePathMessage) {
  make_dir("X/SUB");
  make_file("X/A.TXT");
  read_source("A:\\X\\");
  set_dest("A:\\X\\SUB\\");
  mode_flags = MF_TWO_PATH;
  // CR into the destination makes the two equal
  navigate(index_of("SUB"), NAV_OPEN);
  ASSERT_EQ(source(), dest());
  entry_flags[0] |= EF_MARKED;
  take_output();
  EXPECT_EQ(run_batch(0), 0);
  EXPECT_NE(row_text(23).find("送り側と受け側は同じパス名にできません"), std::string::npos) << screen_dump();
  EXPECT_NE(output_of(CON_OUT).find('\a'), std::string::npos);
  EXPECT_EQ(refuse_same_directory(), -1);
  mode_flags = 0;
  EXPECT_EQ(refuse_same_directory(), 0) << "a delete has no destination";
}

}  // namespace
