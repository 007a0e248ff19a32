// Rename of the cursor entry and make directory, on host drives and on FAT
// images: the prompts, what changes on disk (mdir and fsck.fat -n agree on
// images), the refusals that keep a rename inside the listed directory,
// the extended FCB of a directory rename and the drive's current directory
// around it, and the keys of both views.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fileops/fileops.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "support/listview_support.h"
#include "support/command_output.h"

using namespace listview_test;
using namespace veldo::testing;
namespace fs = std::filesystem;

namespace {

bool have_fat_tools() { return !command_output("command -v mkfs.fat mmd mcopy mdir fsck.fat").empty(); }

class RenameTest : public ListViewTest {
 protected:
  void TearDown() override {
    if (!image_.empty()) fs::remove(image_);
    ListViewTest::TearDown();
  }

  // The listing of a directory ("A:\\WORK\\") as the directory reader gives it.
  void read_listing(const std::string& dos_dir) {
    std::strcpy(source_path, dos_dir.c_str());
    source_len = static_cast<int>(dos_dir.size());
    entry_count = read_directory(&find_records[1]);
    ASSERT_GT(entry_count, 0);
  }
  // The index of the entry whose display slot is slot_of(name, dir).
  static int index_of(const std::string& name, bool dir = false) {
    std::string slot = slot_of(name, dir);
    for (int i = 0; i < entry_count; ++i) {
      if (slot == entry_names[i]) return i;
    }
    return -1;
  }
  // The host names in a directory below A:'s root.
  std::set<std::string> host_names(const std::string& rel = "") const {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(host(rel))) names.insert(e.path().filename().string());
    return names;
  }
  // Types the new name over the offered one.
  static void type_name(const std::string& name) {
    press(SCAN_HOME_CLR);
    keys(name + "\r");
  }
  // A fresh FAT12 floppy image as drive B:, filled by the shell commands
  // (mtools on "$IMG").
  void mount_image(const std::string& fill) {
    image_ = root() + "-rename.img";
    fs::remove(image_);
    std::string cmd = "IMG=" + image_ + "; export MTOOLS_SKIP_CHECK=1; mkfs.fat -C $IMG 1440 >/dev/null && " + fill;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_TRUE(ProgramTest::mount_image('B', image_));
  }
  std::string mdir(const std::string& dir = "::/") const {
    return command_output("MTOOLS_SKIP_CHECK=1 mdir -b -i " + image_ + " " + dir + " 2>&1");
  }
  bool fsck_clean() const { return std::system(("fsck.fat -n " + image_ + " >/dev/null 2>&1").c_str()) == 0; }
  // The result field and the message line after a failed rename.
  static void expect_failed(const std::string& error_number) {
    EXPECT_EQ(row_text(22, 72, 6), "未完了") << screen_dump();
    if (error_number.empty()) {
      EXPECT_EQ(row_text(23, 30, 10), std::string(10, ' ')) << "no error text";
    } else {
      EXPECT_EQ(row_text(23, 30, error_number.size() + 1), error_number + ":");
    }
  }

  std::string image_;
};

// ---- files and directories on host drives ----------------------------------

TEST_F(RenameTest, FileGetsTheTypedNameAndItsCellIsRebuiltWithoutTheMark) {
  list("", {"README.TXT", "B.TXT"});
  entry_flags[0] |= EF_MARKED;
  at_this_point([] {
    EXPECT_EQ(row_text(23, 0, 11), "新・名前 = ");
    EXPECT_EQ(cell_colour(0, 23), 5);
    EXPECT_EQ(row_text(23, 11, 12), "README.TXT  ") << "the name as MS-DOS gives it";
    EXPECT_EQ(cursor_x(), 21);
  });
  type_name("NEW.TXT");
  EXPECT_EQ(rename_entry(0, &find_records[0]), 0);
  EXPECT_EQ(host_names(), (std::set<std::string>{"NEW.TXT", "B.TXT"}));
  EXPECT_STREQ(entry_names[0], "NEW     .TXT");
  EXPECT_EQ(entry_flags[0], 0) << "flags rebuilt from the disk: the mark is gone";
  EXPECT_EQ(row_text(1, 2, 12), "NEW     .TXT");
  EXPECT_EQ(cell_colour(2, 1), -7) << "drawn with the cursor";
  EXPECT_EQ(row_text(23, 0, 30), std::string(30, ' ')) << "the prompt is gone";
  EXPECT_EQ(row_text(22, 72, 6), "      ");

  // A Shift_JIS name becomes the host's UTF-8 name.
  type_name("漢字.TXT");
  rename_entry(0, &find_records[0]);
  EXPECT_EQ(host_names(), (std::set<std::string>{"\xE6\xBC\xA2\xE5\xAD\x97.TXT", "B.TXT"}));  // 漢字.TXT
  EXPECT_STREQ(entry_names[0], "漢字    .TXT");
}

TEST_F(RenameTest, RefusedNamesChangeNothing) {
  struct Case {
    const char* typed;
    const char* error;  // the error number shown, "" for none
  };
  const Case cases[] = {
      {"B.TXT", "5"},        // exists
      {"A+B.TXT", "5"},      // a character MS-DOS forbids
      {"A.B.C", "5"},        // two dots
      {"SUB\\X.TXT", ""},    // would move it into SUB
      {"..\\X.TXT", ""},     // or out of the directory
      {"/X.TXT", ""},        //
      {"C:X.TXT", ""},       // a drive
      {"*.TXT", ""},         // wildcards
      {"R?ADME.TXT", ""},    //
      {"..", ""},            // the parent
      {".", ""},             //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    fresh_case();
    list("WORK", {"README.TXT", "B.TXT", "SUB\\"});
    int i = 1;
    ASSERT_STREQ(entry_names[i], "README  .TXT");
    entry_flags[i] |= EF_MARKED;
    errno = 0;
    type_name(c.typed);
    EXPECT_EQ(rename_entry(i, &find_records[0]), i);
    expect_failed(c.error);
    EXPECT_EQ(host_names("WORK"), (std::set<std::string>{"README.TXT", "B.TXT", "SUB"}));
    EXPECT_TRUE(host_names("WORK/SUB").empty());
    EXPECT_EQ(host_names(), (std::set<std::string>{"WORK"}));
    EXPECT_STREQ(entry_names[i], "README  .TXT");
    EXPECT_EQ(entry_flags[i], EF_MARKED) << "the entry stays as it was";
  }
}

TEST_F(RenameTest, EscEmptyTextAndAVanishedEntryDoNothing) {
  list("", {"README.TXT"});
  keys("X");
  keys("\x1b");
  EXPECT_EQ(rename_entry(0, &find_records[0]), 0);
  press(SCAN_HOME_CLR);
  keys("\r");
  EXPECT_EQ(rename_entry(0, &find_records[0]), 0);
  EXPECT_EQ(host_names(), (std::set<std::string>{"README.TXT"}));
  EXPECT_EQ(row_text(22, 72, 6), "      ");

  fs::remove(host("README.TXT"));
  take();
  EXPECT_EQ(rename_entry(0, &find_records[0]), 0);
  EXPECT_EQ(bells(take()), 1);
  EXPECT_EQ(row_text(23, 0, 11), std::string(11, ' ')) << "nothing asked";

  // The ".." entry is the parent, not an entry to rename here.
  fresh_case();
  list("TOP/WORK", {"A.TXT"});
  ASSERT_EQ(entry_flags[0], EF_PARENT | EF_DIR);
  EXPECT_EQ(rename_entry(0, &find_records[0]), 0);
  EXPECT_EQ(bells(take()), 1);
  EXPECT_EQ(row_text(23, 0, 11), std::string(11, ' ')) << "nothing asked";
  EXPECT_EQ(host_names("TOP"), (std::set<std::string>{"WORK"}));
}

TEST_F(RenameTest, DirectoryThroughTheExtendedFcbInItsParent) {
  struct Case {
    const char* typed;
    const char* fcb_name;  // the 11 bytes of the new-name field
    const char* host_name;
    const char* slot;
  };
  const Case cases[] = {
      {"NEWDIR.X", "NEWDIR  X  ", "NEWDIR.X", "NEWDIR  \\X  "},
      {"ABCDEFGHIJ", "ABCDEFGHIJ ", "ABCDEFGH.IJ", "ABCDEFGH\\IJ "},
      {"ABCDEFGHIJK.LMN", "ABCDEFGH   ", "ABCDEFGH", "ABCDEFGH\\   "},  // the field takes 12
      {"lower", "lower      ", "LOWER", "LOWER   \\   "},
      // ソ ends in 5Ch, which inside a pair is no separator
      {"ソフト", "ソフト     ", "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88", "ソフト  \\   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    fresh_case();
    fs::remove_all(host("WORK"));
    list("WORK", {"OLDDIR\\", "F.TXT"});
    make_file("WORK/OLDDIR/IN.TXT", "x");
    mount_drive('B');
    set_current_dir('B', "", true);  // the current drive is another one
    type_name(c.typed);
    EXPECT_EQ(rename_entry(1, &find_records[0]), 1);
    EXPECT_EQ(row_text(22, 72, 6), "      ") << screen_dump();
    EXPECT_EQ(host_names("WORK"), (std::set<std::string>{c.host_name, "F.TXT"}));
    EXPECT_EQ(host_names(std::string("WORK/") + c.host_name), (std::set<std::string>{"IN.TXT"}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rename_fcb + 24), 11), c.fcb_name);
    EXPECT_EQ(rename_fcb[0], 0xFF);
    EXPECT_EQ(rename_fcb[7], 1) << "drive A:";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rename_fcb + 8), 11), "OLDDIR     ");
    EXPECT_EQ(rename_fcb[35], 0);
    EXPECT_STREQ(entry_names[1], c.slot);
    EXPECT_EQ(entry_flags[1], EF_DIR);
    EXPECT_EQ(current_dir('A'), "A:\\") << "the drive's current directory is given back";
    EXPECT_EQ(dos_get_current_drive(), 1);
    EXPECT_EQ(std::string(source_path, 8), "A:\\WORK\\") << "the source path is given back";
    EXPECT_EQ(source_len, 8);
  }
}

TEST_F(RenameTest, DirectoryRenamesKeepTheCurrentDirectoryUnlessItWasInside) {
  // Inside the renamed directory: changing back fails and the drive stays in
  // the listed directory.
  list("WORK", {"OLDDIR\\"});
  make_dir("WORK/OLDDIR/IN");
  set_current_dir('A', "WORK\\OLDDIR\\IN", true);
  type_name("NEWDIR");
  rename_entry(1, &find_records[0]);
  EXPECT_EQ(host_names("WORK"), (std::set<std::string>{"NEWDIR"}));
  EXPECT_EQ(current_dir('A'), "A:\\WORK");

  // Elsewhere: given back.
  fresh_case();
  list("TOP", {"D1\\"});
  make_dir("ELSE");
  set_current_dir('A', "ELSE", true);
  type_name("D2");
  rename_entry(1, &find_records[0]);
  EXPECT_EQ(host_names("TOP"), (std::set<std::string>{"D2"}));
  EXPECT_EQ(current_dir('A'), "A:\\ELSE");

  // A directory in the root of the drive.
  fresh_case();
  list("", {"RD\\"});
  type_name("RD2");
  rename_entry(0, &find_records[0]);
  EXPECT_TRUE(fs::is_directory(host("RD2")));
  EXPECT_EQ(std::string(source_path, 3), "A:\\");
  EXPECT_EQ(source_len, 3);
}

TEST_F(RenameTest, HiddenDirectoryIsRenamedToo) {
  list("", {"SECRET\\"});
  if (!set_dos_attr("A:\\SECRET", DOS_ATTR_HIDDEN)) GTEST_SKIP() << "no extended attributes here";
  type_name("OPEN");
  rename_entry(0, &find_records[0]);
  EXPECT_EQ(row_text(22, 72, 6), "      ") << screen_dump();
  EXPECT_TRUE(fs::is_directory(host("OPEN")));
}

TEST_F(RenameTest, CaseOnlyRenameOnAHostDriveChangesTheHostName) {
  make_file("readme.txt", "text");
  make_dir("docs");
  make_file("Long Name.txt", "long");
  read_listing("A:\\");
  int file = index_of("README.TXT");
  int dir = index_of("DOCS", true);
  int alias = index_of("LONGNA~1.TXT");
  ASSERT_GE(file, 0);
  ASSERT_GE(dir, 0);
  ASSERT_GE(alias, 0);

  type_name("ReadMe.Txt");
  rename_entry(file, &find_records[0]);
  type_name("Docs");
  rename_entry(dir, &find_records[0]);
  // An alias stands for a host name of its own, which stays.
  type_name("longna~1.txt");
  rename_entry(alias, &find_records[0]);
  EXPECT_EQ(row_text(22, 72, 6), "      ") << screen_dump();
  EXPECT_EQ(host_names(), (std::set<std::string>{"ReadMe.Txt", "Docs", "Long Name.txt"}));
  EXPECT_STREQ(entry_names[file], "README  .TXT");
  EXPECT_STREQ(entry_names[dir], "DOCS    \\   ");

  // The same name typed as it is changes nothing.
  type_name("README.TXT");
  rename_entry(file, &find_records[0]);
  EXPECT_EQ(host_names().count("ReadMe.Txt"), 1u);
}

TEST_F(RenameTest, CaseOnlyRenameNeverReplacesAnotherHostEntryOfThatName) {
  make_file("README.TXT", "upper");
  make_file("readme.txt", "lower");  // shows under an alias
  read_listing("A:\\");
  int i = index_of("README.TXT");
  ASSERT_GE(i, 0);
  type_name("readme.txt");
  rename_entry(i, &find_records[0]);
  expect_failed("5");
  EXPECT_EQ(host_names(), (std::set<std::string>{"README.TXT", "readme.txt"}));
  std::ifstream upper(host("README.TXT")), lower(host("readme.txt"));
  std::string a, b;
  upper >> a;
  lower >> b;
  EXPECT_EQ(a, "upper");
  EXPECT_EQ(b, "lower");
}

// ---- FAT images -------------------------------------------------------------

TEST_F(RenameTest, ImageFilesAndDirectoriesAsMtoolsAndFsckSeeThem) {
  if (!have_fat_tools()) GTEST_SKIP() << "no dosfstools/mtools";
  mount_image(
      "printf 'readme\\r\\n' > $IMG.r && mcopy -i $IMG $IMG.r ::/README.TXT && mcopy -i $IMG $IMG.r ::/B.TXT && "
      "mmd -i $IMG ::/OLDDIR ::/SECOND ::/OLDDIR/IN && rm $IMG.r");
  read_listing("B:\\");
  int file = index_of("README.TXT");
  int dir = index_of("OLDDIR", true);
  int second = index_of("SECOND", true);
  int other = index_of("B.TXT");
  ASSERT_GE(file, 0);
  ASSERT_GE(dir, 0);
  ASSERT_GE(second, 0);

  type_name("NEW.TXT");
  rename_entry(file, &find_records[0]);
  type_name("NEWDIR.X");
  rename_entry(dir, &find_records[0]);
  type_name("ABCDEFGHIJ");
  rename_entry(second, &find_records[0]);
  EXPECT_EQ(row_text(22, 72, 6), "      ") << screen_dump();
  EXPECT_STREQ(entry_names[file], "NEW     .TXT");
  EXPECT_STREQ(entry_names[dir], "NEWDIR  \\X  ");
  EXPECT_STREQ(entry_names[second], "ABCDEFGH\\IJ ");

  // Refused: an existing name, a forbidden one; a case change has nothing to
  // change on an image.
  type_name("B.TXT");
  rename_entry(file, &find_records[0]);
  expect_failed("5");
  type_name("A;B");
  rename_entry(other, &find_records[0]);
  expect_failed("5");
  // MS-DOS device names, which no program could open as files there.
  for (const char* device : {"CON", "nul.txt", "AUX", "PRN.DAT", "COM1", "LPT3.X", "CLOCK$"}) {
    SCOPED_TRACE(device);
    type_name(device);
    rename_entry(other, &find_records[0]);
    expect_failed("5");
    type_name(device);
    rename_entry(dir, &find_records[0]);
    expect_failed("5");
  }
  type_name("new.txt");
  rename_entry(file, &find_records[0]);

  dos_disk_reset();
  std::string listing = mdir();
  EXPECT_NE(listing.find("::/NEW.TXT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("::/B.TXT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("::/NEWDIR.X/"), std::string::npos) << listing;
  EXPECT_NE(listing.find("::/ABCDEFGH.IJ/"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("README"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("OLDDIR"), std::string::npos) << listing;
  EXPECT_NE(mdir("::/NEWDIR.X").find("::/NEWDIR.X/IN/"), std::string::npos) << mdir("::/NEWDIR.X");
  EXPECT_TRUE(fsck_clean()) << command_output("fsck.fat -n " + image_ + " 2>&1");
}

// An image nobody may write (chmod 444; also to root) is a write-protected
// disk: a rename and a new directory fail through the critical-error path
// (15:No such device) with the reason line beside it, and the image keeps
// every byte.
TEST_F(RenameTest, AReadOnlyImageFailsAsAWriteProtectedDisk) {
  if (!have_fat_tools()) GTEST_SKIP() << "no dosfstools/mtools";
  mount_image("printf 'x' > $IMG.r && mcopy -i $IMG $IMG.r ::/A.TXT && rm $IMG.r");
  ASSERT_EQ(chmod(image_.c_str(), 0444), 0);
  std::string before = command_output("sha256sum < " + image_);
  dos_set_critical_handler(critical_error_handler);
  read_listing("B:\\");
  int file = index_of("A.TXT");
  ASSERT_GE(file, 0);
  type_name("B.TXT");
  rename_entry(file, &find_records[0]);
  expect_failed("15");
  EXPECT_EQ(row_text(23, 30, 20), "15:No such device   ") << screen_dump();
  EXPECT_EQ(row_text(23, 50, 27), "write-protected (file mode)") << screen_dump();
  keys("NEWDIR\r");
  ::make_dir(0);
  EXPECT_EQ(row_text(23, 30, 17), "15:No such device") << screen_dump();
  EXPECT_EQ(row_text(23, 50, 27), "write-protected (file mode)") << screen_dump();
  dos_set_critical_handler(nullptr);
  EXPECT_EQ(command_output("sha256sum < " + image_), before);
  chmod(image_.c_str(), 0644);
}

// ---- make directory -----------------------------------------------------------

TEST_F(RenameTest, MakeDirectoryInTheOnePathViewRereadsTheListing) {
  list("WORK", {"A.TXT"});
  at_this_point([] {
    EXPECT_EQ(row_text(23, 0, 21), "作成ディレクトリ名 = ");
    EXPECT_EQ(cell_colour(0, 23), 5);
    EXPECT_EQ(row_text(23, 21, 9), "A:\\WORK\\ ") << "the shown directory, to type behind";
    EXPECT_EQ(cursor_x(), 29);
  });
  keys("NEWSUB\r");
  EXPECT_EQ(::make_dir(1), 0) << "the cursor goes to the first entry";
  EXPECT_TRUE(fs::is_directory(host("WORK/NEWSUB")));
  EXPECT_GE(index_of("NEWSUB", true), 0) << "listed at once";
  EXPECT_EQ(mode_flags & MF_SWITCH, 0);
}

TEST_F(RenameTest, MakeDirectoryInTheTwoPathViewWorksTowardsTheDestination) {
  list("SRC", {"A.TXT"});
  make_dir("DST");
  mode_flags = MF_TWO_PATH;
  set_dest("A:\\DST\\");
  at_this_point([] { EXPECT_EQ(row_text(23, 21, 8), "A:\\DST\\ "); });
  keys("NEW\r");
  EXPECT_EQ(::make_dir(1), 1);
  EXPECT_TRUE(fs::is_directory(host("DST/NEW")));
  EXPECT_NE(mode_flags & MF_SWITCH, 0) << "the view is entered again";
}

TEST_F(RenameTest, MakeDirectoryFailuresAndCancels) {
  list("WORK", {"A.TXT", "OLD\\"});
  keys("OLD\r");
  EXPECT_EQ(::make_dir(1), 1);
  expect_failed("5");
  keys("X\x1b");
  EXPECT_EQ(::make_dir(2), 2);
  press(SCAN_HOME_CLR);
  keys("\r");
  EXPECT_EQ(::make_dir(2), 2);
  EXPECT_EQ(host_names("WORK"), (std::set<std::string>{"A.TXT", "OLD"}));
}

TEST_F(RenameTest, MakeDirectoryOnAnImage) {
  if (!have_fat_tools()) GTEST_SKIP() << "no dosfstools/mtools";
  mount_image("mmd -i $IMG ::/SUB");
  read_listing("B:\\SUB\\");
  keys("NEW\r");
  ::make_dir(0);
  press(SCAN_HOME_CLR);
  keys("B:\\TOP\r");
  ::make_dir(0);
  EXPECT_GE(index_of("NEW", true), 0);
  for (const char* device : {"CON", "AUX.DIR", "LPT1"}) {
    SCOPED_TRACE(device);
    keys(std::string(device) + "\r");
    ::make_dir(0);
    expect_failed("5");
  }
  dos_disk_reset();
  EXPECT_NE(mdir("::/SUB").find("::/SUB/NEW/"), std::string::npos) << mdir("::/SUB");
  EXPECT_NE(mdir().find("::/TOP/"), std::string::npos) << mdir();
  EXPECT_EQ(mdir("::/SUB").find("CON"), std::string::npos) << mdir("::/SUB");
  EXPECT_TRUE(fsck_clean()) << command_output("fsck.fat -n " + image_ + " 2>&1");
}

// ---- the keys of both views -------------------------------------------------

TEST_F(RenameTest, KeysOfBothViewsReachRenameAndMakeDirectory) {
  list("", {"A.TXT"});
  press_f(9);  // one-path view: rename
  type_name("B.TXT");
  press_shift_f(7);  // make directory
  keys("M1\r");
  then_quit();
  EXPECT_EQ(run_view(), 0) << "the new listing asks for a redraw";
  EXPECT_EQ(run_view(), 1);
  EXPECT_TRUE(fs::exists(host("B.TXT")));
  EXPECT_TRUE(fs::is_directory(host("M1")));

  fresh_case();
  list("", {"C.TXT"});
  mode_flags = MF_TWO_PATH;
  make_dir("DST");
  set_dest("A:\\DST\\");
  press_ctrl_f(7);  // two-path view: rename
  type_name("D.TXT");
  press_f(8);  // the copy options: 照合 set to 有, then 確定
  press(SCAN_RIGHT);
  press(SCAN_UP);
  keys("\r");
  then_quit();
  EXPECT_EQ(run_view(), 1);
  EXPECT_TRUE(fs::exists(host("D.TXT")));
  EXPECT_EQ(dos_get_verify(), 1);
}

}  // namespace
