// Attribute and date-time change: the stamp conversions, the menu's values
// merged into a stamp, and the change of files and directories on host
// drives (permissions, user.DOSATTRIB, modification time) and on images
// (checked with mattrib, mdir and fsck.fat).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "core/core.h"
#include "direntry/direntry.h"
#include "fileops/fileops.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "platform_fat/fat_fixture.h"
#include "program/program.h"
#include "shared/shared.h"
#include "support/program_fixture.h"
#include "support/test_console.h"

namespace {

using namespace veldo::testing;

constexpr int R = 0x01, H = 0x02, S = 0x04, A = 0x20;

// attr_change from the menu's four choices, each 'k' keep, 'c' clear,
// 's' set, in the order read-only, hidden, system, archive.
int change_of(const char* choices) {
  const int bits[4] = {R, H, S, A};
  int keep = 0, set = 0;
  for (int i = 0; i < 4; ++i) {
    if (choices[i] == 'k') keep |= bits[i];
    if (choices[i] == 's') set |= bits[i];
  }
  return (keep << 8) | set;
}

DosStamp stamp_of(int y, int mo, int d, int h, int mi, int s) {
  uint32_t date = ((y - 1980) << 9) | (mo << 5) | d;
  uint32_t time = (h << 11) | (mi << 5) | (s / 2);
  return static_cast<DosStamp>((date << 16) | time);
}

void menu_date(int y, int mo, int d) {
  menu_keep_date = 0;
  menu_date_time[0] = static_cast<int16_t>(y);
  menu_date_time[1] = static_cast<int16_t>(mo);
  menu_date_time[2] = static_cast<int16_t>(d);
}

void menu_time(int h, int mi, int s) {
  menu_keep_time = 0;
  menu_date_time[3] = static_cast<int16_t>(h);
  menu_date_time[4] = static_cast<int16_t>(mi);
  menu_date_time[5] = static_cast<int16_t>(s);
}

DosFindRecord found(const std::string& path) {
  DosFindRecord r{};
  EXPECT_EQ(dos_find_first(path.c_str(), 0x17, &r), 0) << path;
  return r;
}

// ---- Conversions and the merge -----------------------------------------

TEST(StampFields, UnpackAndPackAgreeAndOddSecondsGoDown) {
  struct Case {
    int y, mo, d, h, mi, s;
    int want_s;
  } cases[] = {
      {1980, 1, 1, 0, 0, 0, 0},      {2107, 12, 31, 23, 59, 58, 58}, {2050, 6, 15, 12, 34, 57, 56},
      {1998, 2, 28, 1, 2, 3, 2},     {2079, 1, 1, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    DateTimeFields f{static_cast<int8_t>(c.y - 1980), static_cast<int8_t>(c.mo), static_cast<int8_t>(c.d),
                     static_cast<int8_t>(c.h),        static_cast<int8_t>(c.mi), static_cast<int8_t>(c.s)};
    DosStamp s = pack_date_time(&f);
    EXPECT_EQ(s, stamp_of(c.y, c.mo, c.d, c.h, c.mi, c.want_s)) << c.y;
    DateTimeFields back{};
    unpack_date_time(s, &back);
    EXPECT_EQ(back.year, c.y - 1980);
    EXPECT_EQ(back.month, c.mo);
    EXPECT_EQ(back.day, c.d);
    EXPECT_EQ(back.hour, c.h);
    EXPECT_EQ(back.minute, c.mi);
    EXPECT_EQ(back.second, c.want_s);
  }
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_program_state(); }
  void TearDown() override { reset_program_state(); }
  DateTimeFields f{18, 5, 7, 10, 20, 30};
};

TEST_F(MergeTest, KeepingBothLeavesTheFieldsAlone) {
  EXPECT_EQ(merge_menu_date_time(&f), 1);
  EXPECT_EQ(f.year, 18);
  EXPECT_EQ(f.second, 30);
}

TEST_F(MergeTest, TheChosenHalfIsReplacedAndYearsCountFrom1980) {
  menu_date(2050, 12, 31);
  EXPECT_EQ(merge_menu_date_time(&f), 0);
  EXPECT_EQ(f.year, 70);
  EXPECT_EQ(f.month, 12);
  EXPECT_EQ(f.day, 31);
  EXPECT_EQ(f.hour, 10) << "the time is kept";
  EXPECT_EQ(f.minute, 20);

  menu_keep_date = 1;
  menu_time(23, 59, 59);
  EXPECT_EQ(merge_menu_date_time(&f), 0);
  EXPECT_EQ(f.hour, 23);
  EXPECT_EQ(f.second, 59);
  EXPECT_EQ(f.year, 70) << "the date is kept";

  for (int y : {1980, 1999, 2000, 2079}) {
    menu_date(y, 1, 1);
    merge_menu_date_time(&f);
    EXPECT_EQ(f.year, y - 1980) << y;
  }
}

// ---- Host drives ---------------------------------------------------------

class AttributesTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    find_attr = 0x13;
  }
  // Runs change_entry_attributes for one entry whose name is in
  // source_path behind the directory part.
  int change(const std::string& dir, const std::string& name, bool is_dir, int attr_change) {
    std::snprintf(source_path, sizeof source_path, "%s", dir.c_str());
    source_len = static_cast<int>(dir.size());
    std::snprintf(source_path + source_len, sizeof source_path - source_len, "%s", name.c_str());
    entry_count = 1;
    entry_flags[0] = static_cast<uint8_t>(EF_FOUND | EF_MARKED | (is_dir ? EF_DIR : 0));
    take_output();
    return change_entry_attributes(0, attr_change);
  }
  bool has_xattrs() {
    make_file("XATTR.TST");
    bool ok = set_dos_attr("A:\\XATTR.TST", H);
    std::remove(host("XATTR.TST").c_str());
    return ok;
  }
  struct tm mtime_of(const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(::stat(host(rel).c_str(), &st), 0) << rel;
    struct tm tm {};
    localtime_r(&st.st_mtime, &tm);
    return tm;
  }
};

TEST_F(AttributesTest, ChoicesKeepClearAndSetEachBit) {
  if (!has_xattrs()) GTEST_SKIP() << "no extended attributes here";
  struct Case {
    int before;
    const char* choices;
    int after;
  } cases[] = {
      {R | H, "ckks", H | A},      // read-only cleared, archive set
      {A, "kkkk", A},              // nothing to change
      {0, "ssss", R | H | S | A},  // everything set
      {R | H | S | A, "cccc", 0},  // everything cleared
      {S | A, "kksc", S},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "F" + std::to_string(n++) + ".TXT";
    make_file(name, "x");
    ASSERT_TRUE(set_dos_attr("A:\\" + name, c.before));
    find_attr = 0x17;  // system files too, or the date-time step cannot see them
    EXPECT_EQ(change("A:\\", name, false, change_of(c.choices)), 0) << c.choices;
    EXPECT_EQ(dos_get_attr(("A:\\" + name).c_str()), c.after) << c.choices;
    struct stat st {};
    ASSERT_EQ(::stat(host(name).c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & S_IWUSR) == 0, (c.after & R) != 0) << "read-only is the owner's write bit";
    EXPECT_EQ(row_text(22, 72, 6), "属性済");
    EXPECT_EQ(cell_colour(72, 22), 5);
    EXPECT_EQ(entry_flags[0] & (EF_MARKED | EF_DONE), 0) << "unmarked, not flagged done";
  }
  // A second run of the program reads the same bits back.
  veldo::platform::dos_mount(0, veldo::platform::open_host_drive(root()));
  EXPECT_EQ(dos_get_attr("A:\\F0.TXT"), H | A);
  char raw[32] = {};
  ASSERT_GT(getxattr(host("F0.TXT").c_str(), "user.DOSATTRIB", raw, sizeof raw), 0);
  EXPECT_STREQ(raw, "0x22");
}

TEST_F(AttributesTest, TheTimeAloneChangesAndSecondsAreHalved) {
  make_file("T.TXT", "x");
  struct utimbuf ut {};
  struct tm old {};
  old.tm_year = 2001 - 1900;
  old.tm_mon = 2;
  old.tm_mday = 4;
  old.tm_hour = 5;
  old.tm_isdst = -1;
  ut.actime = ut.modtime = mktime(&old);
  ASSERT_EQ(utime(host("T.TXT").c_str(), &ut), 0);
  menu_time(12, 34, 57);
  EXPECT_EQ(change("A:\\", "T.TXT", false, change_of("kkkk")), 0);
  struct tm tm = mtime_of("T.TXT");
  EXPECT_EQ(tm.tm_year + 1900, 2001);
  EXPECT_EQ(tm.tm_mon + 1, 3);
  EXPECT_EQ(tm.tm_mday, 4);
  EXPECT_EQ(tm.tm_hour, 12);
  EXPECT_EQ(tm.tm_min, 34);
  EXPECT_EQ(tm.tm_sec, 56);
}

TEST_F(AttributesTest, ADirectoryGetsItsOwnStampWithoutTheSubtreeOption) {
  make_dir("D/SUB");
  make_file("D/IN.TXT", "x");
  struct tm before = mtime_of("D/IN.TXT");
  menu_date(2050, 6, 7);
  menu_time(8, 9, 10);
  EXPECT_EQ(change("A:\\", "D", true, change_of("kkkk")), 0);
  struct tm tm = mtime_of("D");
  EXPECT_EQ(tm.tm_year + 1900, 2050);
  EXPECT_EQ(tm.tm_mon + 1, 6);
  EXPECT_EQ(tm.tm_mday, 7);
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_sec, 10);
  struct tm inner = mtime_of("D/IN.TXT");
  EXPECT_EQ(inner.tm_year, before.tm_year) << "files below keep theirs";
}

// A read-only host directory is read-only as MS-DOS knows it: the bit is
// kept, files are still made in it, and it is not removed while it has it.
TEST_F(AttributesTest, AReadOnlyHostDirectoryStillTakesNewFiles) {
  if (!has_xattrs()) GTEST_SKIP() << "no extended attributes here";
  make_dir("RO");
  EXPECT_EQ(change("A:\\", "RO", true, change_of("skkk")), 0);
  EXPECT_EQ(dos_get_attr("A:\\RO"), 0x10 | R);
  struct stat st {};
  ASSERT_EQ(::stat(host("RO").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR) << "the permissions stay";
  int h = dos_create("A:\\RO\\NEW.TXT", 0);
  EXPECT_GE(h, 0);
  dos_close(h);
  EXPECT_EQ(dos_delete("A:\\RO\\NEW.TXT"), 0);
  EXPECT_EQ(dos_rmdir("A:\\RO"), -1);
  EXPECT_EQ(errno, 5);
  veldo::platform::dos_mount(0, veldo::platform::open_host_drive(root()));
  EXPECT_EQ(dos_get_attr("A:\\RO"), 0x10 | R) << "kept for the next run";
  EXPECT_EQ(change("A:\\", "RO", true, change_of("ckkk")), 0);
  EXPECT_EQ(dos_get_attr("A:\\RO"), 0x10);
  EXPECT_EQ(dos_rmdir("A:\\RO"), 0);
}

TEST_F(AttributesTest, AVanishedEntryFailsAndStaysMarked) {
  errno = 0;
  EXPECT_NE(change("A:\\", "GONE.TXT", false, change_of("kkkk")), 0);
  EXPECT_EQ(row_text(22, 72, 6), "未完了");
  EXPECT_TRUE(entry_flags[0] & EF_MARKED);
  EXPECT_EQ(errno, 0) << "report_failed cleared it";
}

// Setting the system bit while system files are not searched (no /A): the
// bits and the stamp change and the entry shows 属性済; the next read of
// the directory leaves the file out, as every system file without /A.
TEST_F(AttributesTest, AFileMadeSystemWithoutSystemFilesShowsDone) {
  if (!has_xattrs()) GTEST_SKIP() << "no extended attributes here";
  make_file("SYS.TXT", "x");
  menu_date(2031, 3, 4);
  errno = 0;
  EXPECT_EQ(change("A:\\", "SYS.TXT", false, change_of("kksk")), 0);
  EXPECT_EQ(row_text(22, 72, 6), "属性済") << screen_dump();
  EXPECT_EQ(row_text(23, 30, 10), "          ") << "no error text";
  EXPECT_FALSE(entry_flags[0] & EF_MARKED);
  EXPECT_EQ(dos_get_attr("A:\\SYS.TXT"), S | A);
  EXPECT_EQ(mtime_of("SYS.TXT").tm_year + 1900, 2031);
  DosFindRecord r{};
  EXPECT_NE(dos_find_first("A:\\SYS.TXT", 0x13, &r), 0) << "left out of the next listing";
}

TEST_F(AttributesTest, TheLastAccessDateFollowsOnlyWhereOneIsKept) {
  make_file("ACC.TXT", "x");
  menu_date(2030, 1, 2);
  EXPECT_EQ(change("A:\\", "ACC.TXT", false, change_of("kkkk")), 0);
  struct stat st {};
  ASSERT_EQ(::stat(host("ACC.TXT").c_str(), &st), 0);
  struct tm tm {};
  localtime_r(&st.st_atime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2030);
  EXPECT_EQ(tm.tm_mon + 1, 1);
  EXPECT_EQ(tm.tm_mday, 2);
  EXPECT_EQ(tm.tm_hour, 0);
}

// ---- Image drives --------------------------------------------------------

class ImageAttributesTest : public AttributesTest {
 protected:
  void SetUp() override {
    AttributesTest::SetUp();
    img = fat_test::fresh_copy("fd2hd.hdm");
    auto d = fat_test::mount(img);
    ASSERT_TRUE(d);
    veldo::platform::dos_mount(1, std::move(d));
  }
  void expect_clean() {
    dos_disk_reset();
    std::string report;
    EXPECT_TRUE(fat_test::fsck_clean(img, &report)) << report;
  }
  std::string img;
};

TEST_F(ImageAttributesTest, FileBitsAndStampAgreeWithMtools) {
  // HELLO.TXT is read-only on the fixture.
  menu_date(2050, 12, 31);
  menu_time(12, 34, 57);
  EXPECT_EQ(change("B:\\", "HELLO.TXT", false, change_of("cskk")), 0);
  dos_disk_reset();
  auto bits = fat_test::mattrib(img, "/");
  EXPECT_EQ(bits["HELLO.TXT"], H | A);
  DosFindRecord r = found("B:\\HELLO.TXT");
  EXPECT_EQ(r.date, ((2050 - 1980) << 9) | (12 << 5) | 31);
  EXPECT_EQ(r.time, (12 << 11) | (34 << 5) | 28);
  bool seen = false;
  for (const auto& l : fat_test::mdir(img, "/")) {
    if (l.name != "HELLO.TXT") continue;
    seen = true;
    EXPECT_EQ(l.year, 2050);
    EXPECT_EQ(l.hour, 12);
    EXPECT_EQ(l.minute, 34);
  }
  EXPECT_TRUE(seen);
  expect_clean();
}

TEST_F(ImageAttributesTest, ADirectoryGetsBitsAndStampInAllThreeEntries) {
  menu_date(1999, 9, 9);
  EXPECT_EQ(change("B:\\", "SUB", true, change_of("kskk")), 0);
  dos_disk_reset();
  EXPECT_EQ(fat_test::mattrib(img, "/")["SUB"], H);
  DosFindRecord r = found("B:\\SUB");
  uint16_t want_date = ((1999 - 1980) << 9) | (9 << 5) | 9;
  EXPECT_EQ(r.date, want_date);
  DosFindRecord dot{};
  ASSERT_EQ(dos_find_first("B:\\SUB\\*.*", 0x17, &dot), 0);
  EXPECT_STREQ(dot.name, ".");
  EXPECT_EQ(dot.date, want_date);
  ASSERT_EQ(dos_find_next(&dot), 0);
  EXPECT_EQ(dot.date, want_date);
  EXPECT_EQ(found("B:\\SUB\\INNER.DAT").date, ((2010 - 1980) << 9) | (10 << 5) | 10) << "files below keep theirs";
  expect_clean();
}

// In a walk (階層下) every file made a system file is changed and the walk
// goes on to the next; the marked directory shows 属性済.
TEST_F(ImageAttributesTest, AWalkMakingFilesSystemGoesOnAndShowsDone) {
  opt_recurse = 1;
  EXPECT_EQ(change("B:\\", "SUB", true, change_of("kksk")), 0);
  EXPECT_EQ(row_text(22, 72, 6), "属性済") << screen_dump();
  dos_disk_reset();
  auto bits = fat_test::mattrib(img, "/SUB");
  ASSERT_FALSE(bits.empty());
  int files = 0;
  for (const auto& [name, attr] : bits) {
    if (name.find('.') == std::string::npos) continue;  // a directory keeps its bits in a walk
    ++files;
    EXPECT_EQ(attr & S, S) << name;
  }
  EXPECT_GT(files, 0);
  expect_clean();
}

TEST_F(ImageAttributesTest, AFileMadeSystemWithoutSystemFilesShowsDone) {
  menu_date(2031, 3, 4);
  EXPECT_EQ(change("B:\\", "NUMBERS.DAT", false, change_of("kksk")), 0);
  EXPECT_EQ(row_text(22, 72, 6), "属性済") << screen_dump();
  EXPECT_FALSE(entry_flags[0] & EF_MARKED);
  dos_disk_reset();
  EXPECT_EQ(fat_test::mattrib(img, "/")["NUMBERS.DAT"] & S, S);
  EXPECT_EQ(found("B:\\NUMBERS.DAT").date, ((2031 - 1980) << 9) | (3 << 5) | 4);
  DosFindRecord r{};
  EXPECT_NE(dos_find_first("B:\\NUMBERS.DAT", 0x13, &r), 0) << "left out of the next listing";
  expect_clean();
}

TEST_F(ImageAttributesTest, NothingChosenWritesNothingYetReportsDone) {
  std::string before = fat_test::file_bytes(img);
  EXPECT_EQ(change("B:\\", "NUMBERS.DAT", false, change_of("kkkk")), 0);
  EXPECT_EQ(change("B:\\", "SUB", true, change_of("kkkk")), 0);
  EXPECT_EQ(row_text(22, 72, 6), "属性済");
  dos_disk_reset();
  EXPECT_EQ(fat_test::file_bytes(img), before);
}

}  // namespace
