// A marked tree moved with 階層下 gives one result wherever it goes: it is
// renamed (within one drive, between two drives of one host file system)
// only when the walk would have moved all of it, and the screen after the
// move is the one the walk leaves onto an image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fileops/batch_support.h"

using namespace batch_test;
using namespace veldo::testing;

class MoveTestHost;

namespace {

namespace fs = std::filesystem;

ino_t inode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

enum Where { ONE_DRIVE, TWO_DRIVES, IMAGE };

struct MoveCase {
  const char* what;
  // Builds the tree below SRC/TREE (host path given); false to skip.
  std::function<bool(MoveTestHost&)> build;
  int find_attr;
  int confirm;
  bool renamed;     // moved as one rename where the drives allow it
  const char* result;
  const char* stays;  // a path below SRC/TREE left in the source, or nullptr
};

}  // namespace

class MoveTestHost : public BatchTest {
 public:
  using BatchTest::make_file;
  using BatchTest::set_dos_attr;
  using BatchTest::host;

  // The screen rows the move leaves that do not depend on the destination
  // drive (the free space of row 21 does): the list, the result field and
  // the entry's information line, the message line.
  static std::string screen_rows() {
    std::string s;
    for (int row : {1, 2, 3, 22, 23}) s += row_text(row, 0, 80) + "\n";
    return s;
  }

  // Moves SRC/TREE to where; returns the rows of the screen.
  std::string move_tree(const MoveCase& c, Where where, bool* renamed, bool* built) {
    fresh_case();
    list_top = 0;
    page_size = 90;
    errno = 0;
    fs::remove_all(host("SRC"));
    fs::remove_all(host("DST"));
    make_dir("DST");
    make_dir("SRC/TREE");
    *built = c.build(*this);
    if (!*built) return "";
    // One stamp for every run: the information line shows it.
    struct timespec fixed[2] = {{946684800, 0}, {946684800, 0}};
    utimensat(AT_FDCWD, host("SRC/TREE").c_str(), fixed, 0);
    ino_t tree = inode_of(host("SRC/TREE"));
    std::string dst_tree;
    std::string dest;
    if (where == ONE_DRIVE) {
      dest = "A:\\DST\\";
      dst_tree = host("DST/TREE");
    } else if (where == TWO_DRIVES) {
      dst_tree = mount_drive('B') + "/TREE";
      dest = "B:\\";
    } else {
      image_ = mount_image('B');
      dest = "B:\\";
    }
    find_attr = c.find_attr;
    load("A:\\SRC\\", dest);
    mark({"TREE"});
    mode_flags = MF_TWO_PATH | MF_ALT_OP;
    opt_confirm_copy = c.confirm;
    opt_recurse = 1;
    // With 確認 on: yes to the run, no to going on after a failure.
    if (c.confirm) keys("yn");
    run();
    *renamed = where != IMAGE && inode_of(dst_tree) == tree;
    return screen_rows();
  }
  std::string image_;
};

namespace {

bool plain(MoveTestHost& t) {
  t.make_file("SRC/TREE/A.TXT", "alpha");
  t.make_file("SRC/TREE/SUB/B.TXT", "beta");
  return true;
}

bool with_bits(MoveTestHost& t, const char* name, int attr) {
  plain(t);
  t.make_file(std::string("SRC/TREE/SUB/") + name, "bits");
  return t.set_dos_attr(std::string("A:\\SRC\\TREE\\SUB\\") + name, attr);
}

bool nine_levels(MoveTestHost& t) {
  std::string dir = "SRC/TREE";
  for (int k = 1; k <= 8; ++k) dir += "/L" + std::to_string(k);
  t.make_file(dir + "/LEAF.TXT", "leaf");
  return true;
}

bool read_only(MoveTestHost& t) {
  plain(t);
  t.make_file("SRC/TREE/RO.TXT", "ro");
  return ::chmod(t.host("SRC/TREE/RO.TXT").c_str(), 0444) == 0;
}

bool fifo(MoveTestHost& t) {
  plain(t);
  return ::mkfifo(t.host("SRC/TREE/SUB/PIPE").c_str(), 0644) == 0;
}

const MoveCase kCases[] = {
    {"a plain tree", plain, 0x13, 0, true, "完了済", nullptr},
    {"a hidden file without /A", [](MoveTestHost& t) { return with_bits(t, "H.TXT", 0x02); }, 0x13, 0, true,
     "完了済", nullptr},
    {"a hidden file with /A", [](MoveTestHost& t) { return with_bits(t, "H.TXT", 0x02); }, 0x17, 0, true, "完了済",
     nullptr},
    {"a system file without /A", [](MoveTestHost& t) { return with_bits(t, "S.SYS", 0x04); }, 0x13, 0, false,
     "未完了", "SUB/S.SYS"},
    {"a system file with /A", [](MoveTestHost& t) { return with_bits(t, "S.SYS", 0x04); }, 0x17, 0, true, "完了済",
     nullptr},
    {"nine levels", nine_levels, 0x13, 0, false, "未完了", "L1/L2/L3/L4/L5/L6/L7/L8/LEAF.TXT"},
    {"a read-only file while 確認 is on", read_only, 0x13, 1, false, "未完了", "RO.TXT"},
    {"a FIFO", fifo, 0x13, 0, false, "未完了", "SUB/PIPE"},
};

}  // namespace

TEST_F(MoveTestHost, ATreeIsRenamedOnlyWhereTheWalkWouldMoveItAllAndShowsTheSame) {
  if (command_output("command -v mkfs.fat fsck.fat").empty()) GTEST_SKIP() << "no dosfstools";
  std::string skipped;
  for (const MoveCase& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string onto_image;
    bool renamed = false;
    bool built = true;
    for (Where where : {IMAGE, ONE_DRIVE, TWO_DRIVES}) {
      SCOPED_TRACE(where == IMAGE ? "onto an image" : where == ONE_DRIVE ? "within one drive" : "onto a second drive");
      std::string rows = move_tree(c, where, &renamed, &built);
      if (!built) break;  // no stored attributes on this file system
      EXPECT_EQ(result_field(), c.result) << rows;
      EXPECT_EQ(exists(host("SRC/TREE")), c.stays != nullptr);
      if (c.stays) {
        EXPECT_TRUE(exists(host(std::string("SRC/TREE/") + c.stays))) << rows;
      }
      if (where == IMAGE) {
        onto_image = rows;
        std::string report;
        EXPECT_TRUE(fsck_clean(image_, &report)) << report;
      } else {
        EXPECT_EQ(renamed, c.renamed);
        EXPECT_EQ(rows, onto_image) << "the screen the walk leaves";
      }
    }
    if (!built) skipped += std::string(c.what) + "; ";
  }
  if (!skipped.empty()) GTEST_SKIP() << "not tried without stored attributes: " << skipped;
}

// A tree whose deepest paths do not fit the walk's 128-byte buffers is not
// renamed either: the walk stops where the path would not fit, as it does
// onto an image, and the source keeps what it did not reach.
TEST_F(MoveTestHost, ATreeWithPathsTooLongForTheWalkIsNotRenamed) {
  std::string base = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD";
  std::string deep = base + "/TOPLEVEL.DIR";
  for (int k = 1; k <= 6; ++k) deep += "/LEVEL" + std::to_string(k) + "AB.DIR";
  make_file(deep + "/LEAF.TXT", "x");
  make_dir(base + "/DST");
  ino_t tree = inode_of(host(base + "/TOPLEVEL.DIR"));
  load("A:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\", "A:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\DST\\");
  mark({"TOPLEVEL.DIR"});
  mode_flags = MF_TWO_PATH | MF_ALT_OP;
  opt_confirm_copy = 0;
  opt_recurse = 1;
  run();
  EXPECT_NE(inode_of(host(base + "/DST/TOPLEVEL.DIR")), tree) << "not renamed";
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_EQ(row_text(23, 30, 16), "3:Path not found") << screen_dump();
  EXPECT_TRUE(exists(host(deep + "/LEAF.TXT")));
}
