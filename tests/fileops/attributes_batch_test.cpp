// The attribute mode run as a user runs it: marked entries, the menu driven
// by scripted keys, the batch over them with and without the subtree and
// confirmation toggles, on host directories and on a 2HD image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "fileops/batch_support.h"
#include "platform_fat/fat_fixture.h"

namespace {

using namespace veldo::testing;

constexpr int R = 0x01, H = 0x02, A = 0x20;
constexpr uint16_t kDate2050 = ((2050 - 1980) << 9) | (12 << 5) | 31;
constexpr uint16_t kTime123456 = (12 << 11) | (34 << 5) | (56 / 2);

class AttributeBatchTest : public batch_test::BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    mode_flags = MF_ALT_OP;
  }
  // The menu: read-only, hidden and system kept, archive set, the date
  // 2050-12-31 and the time 12:34:57 typed, then 確定.
  static void menu_set_archive_and_stamp() {
    keys("\r\r\r");
    press(SCAN_RIGHT);
    press(SCAN_RIGHT);
    keys("\r50-12-31\r12:34:57\r\r");
  }
  static DosFindRecord found(const std::string& path) {
    DosFindRecord r{};
    EXPECT_EQ(dos_find_first(path.c_str(), 0x17, &r), 0) << path;
    return r;
  }
  static bool has_xattrs(const std::string& dos_dir) {
    std::string p = dos_dir + "XATTR.TST";
    int h = dos_create(p.c_str(), 0);
    if (h < 0) return false;
    dos_close(h);
    bool ok = dos_set_attr(p.c_str(), H) == 0;
    dos_delete(p.c_str());
    return ok;
  }
};

struct TreeCase {
  const char* what;
  int confirm;
  int walked_read_only;  // what the read-only file below shows afterwards
};

class AttributeTreeTest : public AttributeBatchTest, public ::testing::WithParamInterface<TreeCase> {};

// With the subtree option the files below change and the marked directory
// keeps its own bits and stamp; with confirmation off each walked file
// first loses its read-only bit.
TEST_P(AttributeTreeTest, OnAHostTreeOnlyTheFilesBelowChange) {
  if (!has_xattrs("A:\\")) GTEST_SKIP() << "no extended attributes here";
  make_file("SRC/D/RO.TXT", "r");
  make_file("SRC/D/SUB/IN.TXT", "i");
  ASSERT_TRUE(set_dos_attr("A:\\SRC\\D\\RO.TXT", R));
  DosFindRecord dir_before = found("A:\\SRC\\D");
  load("A:\\SRC\\");
  mark({"D"});
  opt_recurse = 1;
  opt_confirm_delete = GetParam().confirm;
  menu_set_archive_and_stamp();
  if (GetParam().confirm) keys("y");
  run();
  EXPECT_EQ(result_field(), "属性済");
  EXPECT_EQ(flags_of("D") & (EF_MARKED | EF_DONE), 0);
  EXPECT_EQ(dos_get_attr("A:\\SRC\\D\\RO.TXT"), GetParam().walked_read_only | A);
  EXPECT_EQ(dos_get_attr("A:\\SRC\\D\\SUB\\IN.TXT"), A);
  DosFindRecord in = found("A:\\SRC\\D\\SUB\\IN.TXT");
  EXPECT_EQ(in.date, kDate2050);
  EXPECT_EQ(in.time, kTime123456);
  DosFindRecord dir_after = found("A:\\SRC\\D");
  EXPECT_EQ(dir_after.attrib, dir_before.attrib);
  EXPECT_EQ(dir_after.date, dir_before.date);
  EXPECT_EQ(dir_after.time, dir_before.time);
  EXPECT_NE(found("A:\\SRC\\D\\SUB").date, kDate2050) << "directories inside keep theirs";
}

INSTANTIATE_TEST_SUITE_P(Confirm, AttributeTreeTest,
                         ::testing::Values(TreeCase{"ConfirmOff", 0, 0}, TreeCase{"ConfirmOn", 1, R}),
                         [](const auto& test) { return std::string(test.param.what); });

TEST_F(AttributeBatchTest, OnAnImageFilesAndADirectoryAgreeWithMtoolsAndFsck) {
  std::string img = mount_image('B');
  make_file("HOST/F.TXT", "f");
  make_file("HOST/G.TXT", "g");
  mcopy_in(img, host("HOST/F.TXT"), "/F.TXT");
  mcopy_in(img, host("HOST/G.TXT"), "/G.TXT");
  ASSERT_EQ(dos_mkdir("B:\\D"), 0);
  int h = dos_create("B:\\D\\IN.TXT", 0);
  ASSERT_GE(h, 0);
  dos_close(h);
  ASSERT_EQ(dos_set_attr("B:\\F.TXT", R), 0);
  load("B:\\");
  mark({"F.TXT", "D"});
  opt_recurse = 0;
  opt_confirm_delete = 0;
  menu_set_archive_and_stamp();
  run();
  EXPECT_EQ(flags_of("F.TXT") & EF_MARKED, 0);
  EXPECT_EQ(flags_of("D") & EF_MARKED, 0);
  dos_disk_reset();
  auto bits = fat_test::mattrib(img, "/");
  EXPECT_EQ(bits["F.TXT"], R | A) << "a marked file outside a walk keeps read-only under □";
  EXPECT_EQ(bits["D"], A);
  for (const char* path : {"B:\\F.TXT", "B:\\D"}) {
    DosFindRecord r = found(path);
    EXPECT_EQ(r.date, kDate2050) << path;
    EXPECT_EQ(r.time, kTime123456) << path;
  }
  DosFindRecord dot{};
  ASSERT_EQ(dos_find_first("B:\\D\\*.*", 0x17, &dot), 0);
  EXPECT_EQ(dot.date, kDate2050) << "\".\" carries the directory's new stamp";
  EXPECT_NE(found("B:\\D\\IN.TXT").date, kDate2050) << "without the subtree option nothing below changes";
  EXPECT_NE(found("B:\\G.TXT").date, kDate2050) << "unmarked";
  for (const auto& l : fat_test::mdir(img, "/")) {
    if (l.name == "F.TXT" || l.name == "D") {
      EXPECT_EQ(l.year, 2050) << l.name;
      EXPECT_EQ(l.minute, 34) << l.name;
    }
  }
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

TEST_F(AttributeBatchTest, OnAnImageTreeOnlyTheFilesBelowChange) {
  std::string img = mount_image('B');
  ASSERT_EQ(dos_mkdir("B:\\D"), 0);
  ASSERT_EQ(dos_mkdir("B:\\D\\SUB"), 0);
  for (const char* f : {"B:\\D\\RO.TXT", "B:\\D\\SUB\\IN.TXT"}) {
    int h = dos_create(f, 0);
    ASSERT_GE(h, 0) << f;
    dos_close(h);
  }
  ASSERT_EQ(dos_set_attr("B:\\D\\RO.TXT", R), 0);
  DosFindRecord dir_before = found("B:\\D");
  load("B:\\");
  mark({"D"});
  opt_recurse = 1;
  opt_confirm_delete = 0;
  menu_set_archive_and_stamp();
  run();
  EXPECT_EQ(result_field(), "属性済");
  dos_disk_reset();
  EXPECT_EQ(fat_test::mattrib(img, "/D")["RO.TXT"], A) << "read-only cleared first with confirmation off";
  EXPECT_EQ(found("B:\\D\\SUB\\IN.TXT").date, kDate2050);
  DosFindRecord dir_after = found("B:\\D");
  EXPECT_EQ(dir_after.date, dir_before.date);
  EXPECT_EQ(dir_after.attrib, dir_before.attrib);
  EXPECT_NE(found("B:\\D\\SUB").date, kDate2050);
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

TEST_F(AttributeBatchTest, ACancelledMenuChangesNothingAndAsksNothing) {
  make_file("SRC/F.TXT", "f");
  load("A:\\SRC\\");
  mark({"F.TXT"});
  opt_confirm_delete = 1;
  int before = dos_get_attr("A:\\SRC\\F.TXT");
  keys("\x1b");
  run();
  EXPECT_EQ(dos_get_attr("A:\\SRC\\F.TXT"), before);
  EXPECT_NE(flags_of("F.TXT") & EF_MARKED, 0);
  EXPECT_EQ(output().find("実行"), std::string::npos);
}

}  // namespace
