// End-to-end batches of the real binary in an 80x25 tmux pane: a tree
// copied between host drives keeping its long names, a tree copied into a
// 2HD floppy image (fsck-clean afterwards), and a tree deleted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/tmux_pane.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using e2e::quote;
using e2e::run;

// Batches take longer than a list move: waits allow 8 seconds.
class BatchPane : public e2e::Pane {
 public:
  using e2e::Pane::Pane;
  bool wait_for(const std::string& text, int ms = 8000) { return e2e::Pane::wait_for(text, ms); }
  // Sends a key and waits until the screen shows its effect (colours
  // included: a toggle only changes a label's colour).
  bool key(const std::string& k) {
    std::string before = coloured();
    send(k);
    return e2e::wait_until([&] { return coloured() != before; }, 3000);
  }
};

class BatchTmux : public e2e::PaneTest {
 protected:
  BatchTmux() : PaneTest("veldo-batch-e2e-") {}
  static std::string bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Marks everything (SHIFT+f1 through the F11 latch), turns 階層下 on
  // (f6), runs CR and answers 実行 with y; waits for the outcome.
  void mark_all_and_run(BatchPane& pane) {
    ASSERT_TRUE(pane.wait_for("どれかキーを押して下さい")) << pane.screen();
    pane.send("Space");
    ASSERT_TRUE(pane.wait_for("送パス")) << pane.screen();
    ASSERT_TRUE(pane.key("F11"));
    ASSERT_TRUE(pane.key("F1"));
    ASSERT_TRUE(pane.key("F6"));
    pane.send("Enter");
    ASSERT_TRUE(pane.wait_for("実行しますか？ (y/n)")) << pane.screen();
    pane.send("y");
    ASSERT_TRUE(pane.wait_for("完了済")) << pane.screen();
  }
};

TEST_F(BatchTmux, TreeCopiedBetweenHostDrivesKeepsItsLongNames) {
  file("SRC/Project Notes/Meeting Minutes.txt", "minutes");
  file("SRC/Project Notes/todo.txt", "todo");
  file("SRC/ReadMe.md", "readme");
  fs::create_directories(dir_ + "/DST");
  BatchPane pane(dir_, "SRC DST");
  mark_all_and_run(pane);
  ASSERT_TRUE(pane.quit(8000));
  EXPECT_EQ(bytes(dir_ + "/DST/Project Notes/Meeting Minutes.txt"), "minutes");
  EXPECT_EQ(bytes(dir_ + "/DST/Project Notes/todo.txt"), "todo");
  EXPECT_EQ(bytes(dir_ + "/DST/ReadMe.md"), "readme");
  EXPECT_EQ(bytes(dir_ + "/SRC/ReadMe.md"), "readme");
}

TEST_F(BatchTmux, TreeCopiedIntoAFloppyImageIsCleanForFsck) {
  file("SRC/TREE/A.TXT", "alpha");
  file("SRC/TREE/SUB/B.TXT", "beta");
  file("SRC/TOP.TXT", "top");
  std::string image = dir_ + "/floppy.hdm";
  ASSERT_EQ(std::system(("mkfs.fat -C -a -F 12 -S 1024 -s 1 -r 192 -M 0xFE -g 2/8 --invariant " + quote(image) +
                         " 1232 > /dev/null")
                            .c_str()),
            0);
  BatchPane pane(dir_, "--mount B:=" + quote(image) + " SRC 'B:\\'");
  mark_all_and_run(pane);
  ASSERT_TRUE(pane.quit(8000));
  EXPECT_EQ(run("MTOOLS_SKIP_CHECK=1 mtype -i " + quote(image) + " ::/TREE/SUB/B.TXT"), "beta");
  EXPECT_EQ(run("MTOOLS_SKIP_CHECK=1 mtype -i " + quote(image) + " ::/TOP.TXT"), "top");
  EXPECT_EQ(std::system(("fsck.fat -n " + quote(image) + " > /dev/null").c_str()), 0);
}

TEST_F(BatchTmux, TreeDeletedWithItsSubtree) {
  file("WORK/OLD/DEEP/X.TXT", "x");
  file("WORK/OLD/Y.TXT", "y");
  file("WORK/GONE.TXT", "g");
  BatchPane pane(dir_, "WORK");
  mark_all_and_run(pane);
  ASSERT_TRUE(pane.quit(8000));
  EXPECT_FALSE(fs::exists(dir_ + "/WORK/OLD"));
  EXPECT_FALSE(fs::exists(dir_ + "/WORK/GONE.TXT"));
  EXPECT_TRUE(fs::exists(dir_ + "/WORK"));
}

}  // namespace
