// The depth limit of the subtree walk said on screen: a marked tree with
// contents below its seventh level ends 未完了, stays marked and shows the
// depth-limit line, for copy, move, attribute change and delete alike; a
// tree that ends at the seventh level is done.
#include <string>

#include "fileops/batch_support.h"
#include "fileops/walk_support.h"

using namespace batch_test;
using namespace veldo::testing;

namespace {

constexpr const char* kCutLine = "7階層より下は処理していません";

class WalkDepthTest : public BatchTest {
 protected:
  // L0 holding L1 ... L<levels-1> nested, a file at each level, LEAF.TXT in
  // the deepest.
  void make_tree(const std::string& top, int levels) {
    std::string dir = top + "/L0";
    for (int k = 0; k < levels; ++k) {
      if (k > 0) dir += "/L" + std::to_string(k);
      make_file(dir + "/F" + std::to_string(k) + ".TXT", "level " + std::to_string(k));
    }
    make_file(dir + "/LEAF.TXT", "leaf");
  }
  static std::string cut_line() { return row_text(23, 50, 29); }
  void two_path(bool move) {
    mode_flags = MF_TWO_PATH | (move ? MF_ALT_OP : 0);
    opt_confirm_copy = 0;
    opt_recurse = 1;
  }
  static std::string nested(int levels) {
    std::string p = "L0";
    for (int k = 1; k < levels; ++k) p += "/L" + std::to_string(k);
    return p;
  }
};

// Copy and move of a nine-level tree, to a host drive and to an image: the
// seven levels the walk enters arrive, the entry fails with the line and
// stays marked; a move removes what it copied and keeps the rest.
TEST_F(WalkDepthTest, CopyAndMoveBelowTheSeventhLevelFailWithTheLine) {
  if (command_output("command -v mkfs.fat mtype fsck.fat").empty()) GTEST_SKIP() << "no dosfstools/mtools";
  for (bool move : {false, true}) {
    for (bool image : {false, true}) {
      SCOPED_TRACE(std::string(move ? "move" : "copy") + (image ? " onto an image" : " onto a host drive"));
      std::string top = std::string("T") + (move ? "M" : "C") + (image ? "I" : "H");
      make_tree(top, 9);
      std::string img;
      std::string dst;
      if (image) {
        img = mount_image('B');
      } else {
        dst = mount_drive('B');
      }
      load("A:\\" + top + "\\", "B:\\");
      mark({"L0"});
      two_path(move);
      run();
      EXPECT_EQ(result_field(), "未完了") << screen_dump();
      EXPECT_EQ(cut_line(), kCutLine) << screen_dump();
      EXPECT_TRUE(flags_of("L0") & EF_MARKED) << "a failed entry stays marked";
      EXPECT_FALSE(flags_of("L0") & (EF_DONE | EF_GONE));
      std::string at7 = nested(7) + "/F6.TXT";
      if (image) {
        EXPECT_EQ(mtype(img, "/" + at7), "level 6");
        EXPECT_NE(mtype(img, "/" + nested(8) + "/F7.TXT"), "level 7");
        std::string report;
        EXPECT_TRUE(fsck_clean(img, &report)) << report;
      } else {
        EXPECT_EQ(file_bytes(dst + "/" + at7), "level 6");
        EXPECT_FALSE(exists(dst + "/" + nested(8) + "/F7.TXT"));
      }
      // A move removes what it copied, and keeps what lies below the limit.
      EXPECT_EQ(exists(host(top + "/" + at7)), !move);
      EXPECT_TRUE(exists(host(top + "/" + nested(9) + "/LEAF.TXT")));
      mode_flags = 0;
    }
  }
}

TEST_F(WalkDepthTest, ATreeEndingAtTheSeventhLevelIsDone) {
  make_tree("T", 7);
  make_dir("T/" + nested(8));  // an empty eighth level: nothing left out
  std::string dst = mount_drive('B');
  load("A:\\T\\", "B:\\");
  mark({"L0"});
  two_path(false);
  run();
  EXPECT_EQ(result_field(), "完了済") << screen_dump();
  EXPECT_EQ(cut_line(), std::string(29, ' '));
  EXPECT_EQ(file_bytes(dst + "/" + nested(7) + "/LEAF.TXT"), "leaf");
}

// The attribute change leaves the files below the limit as they were: the
// entry fails with the line; delete fails at the unentered directory (not
// empty) with its error and the same line.
TEST_F(WalkDepthTest, AttributesAndDeleteBelowTheSeventhLevelShowTheLine) {
  make_tree("T", 9);
  load("A:\\T\\");
  int i = index_of("L0");
  ASSERT_GE(i, 0);
  entry_flags[i] |= EF_MARKED;
  opt_recurse = 1;
  opt_confirm_delete = 0;
  mode_flags = MF_ALT_OP;
  std::strcpy(source_path + source_len, "L0");
  take_output();
  // Keep every bit, archive set; keep the stamp.
  EXPECT_NE(change_entry_attributes(i, (0x07 << 8) | 0x20), 0);
  EXPECT_EQ(result_field(), "未完了") << screen_dump();
  EXPECT_EQ(cut_line(), kCutLine) << screen_dump();
  EXPECT_TRUE(entry_flags[i] & EF_MARKED);

  mode_flags = 0;
  load("A:\\T\\");
  mark({"L0"});
  run();
  EXPECT_EQ(result_field(), "未完了") << screen_dump();
  EXPECT_EQ(row_text(23, 30, 2), "5:") << screen_dump();
  EXPECT_EQ(cut_line(), kCutLine) << screen_dump();
  EXPECT_TRUE(exists(host("T/" + nested(9) + "/LEAF.TXT")));
}

}  // namespace
