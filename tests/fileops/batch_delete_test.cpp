// Deleting marked entries: files, directories with and without their
// subtrees, read-only and vanished entries, the depth limit, links, the
// current directory, the progress line and the continue question.
#include <unistd.h>

#include "fileops/batch_support.h"

using namespace batch_test;
using namespace veldo::testing;

namespace {

// Adds nothing to BatchTest beyond a suite name. The tests build host files first, then load and
// mark the entries, and set options and queue keys before run(), because run() works from that
// state.
class DeleteTest : public BatchTest {};

TEST_F(DeleteTest, FilesGoAndTheirEntriesStayFlaggedGone) {
  make_file("SRC/README.TXT", "r");
  make_file("SRC/KEEP.TXT", "k");
  load("A:\\SRC\\");
  mark({"README.TXT"});
  opt_confirm_delete = 0;
  run();
  EXPECT_FALSE(exists(host("SRC/README.TXT")));
  EXPECT_TRUE(exists(host("SRC/KEEP.TXT")));
  // Masking three flags and comparing with one proves two things at once: EF_GONE is set, and both
  // EF_MARKED and EF_DONE are clear. Other bits are ignored.
  EXPECT_EQ(flags_of("README.TXT") & (EF_MARKED | EF_GONE | EF_DONE), EF_GONE);
  EXPECT_EQ(result_field(), "完了済");
  // README has six letters, so two blanks pad it to eight before .TXT in the expected text.
  EXPECT_NE(output().find("只今、[ README  .TXT ]を削除中です"), std::string::npos) << "the stored slot, blanks and all";
}

TEST_F(DeleteTest, ExecuteQuestionComesFirstWhileConfirmIsOn) {
  make_file("SRC/A.TXT", "a");
  load("A:\\SRC\\");
  mark({"A.TXT"});
  opt_confirm_delete = 1;
  // The check is registered ahead of the key, so it looks at the row while the question is still
  // waiting. Seven double-width characters, a blank and five ASCII characters fill exactly 20
  // columns.
  at_this_point([] { EXPECT_EQ(row_text(23, 0, 20), "実行しますか？ (y/n)"); });
  keys("n");
  run();
  EXPECT_TRUE(exists(host("SRC/A.TXT")));
  EXPECT_NE(flags_of("A.TXT") & EF_MARKED, 0);
}

// One round of the read-only test. confirm sets the option and also decides whether answers are
// queued; deleted is the expected outcome.
struct ReadOnlyCase {
  const char* what;
  int confirm;
  bool deleted;
};

TEST_F(DeleteTest, ReadOnlyFilesGoOnlyWhileConfirmIsOff) {
  const ReadOnlyCase cases[] = {{"confirm on: access denied", 1, false}, {"confirm off: deleted", 0, true}};
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc.what);
    fresh_case();
    make_file("RO/LOCKED.TXT", "x");
    // Hidden is set alongside read-only so the check after a failed delete can show that neither
    // bit was lost.
    ASSERT_TRUE(set_dos_attr("A:\\RO\\LOCKED.TXT", DOS_ATTR_READONLY | DOS_ATTR_HIDDEN));
    load("A:\\RO\\");
    mark({"LOCKED.TXT"});
    opt_confirm_delete = rc.confirm;
    if (rc.confirm) keys("y");  // 実行
    // Two answers are needed although only one entry is marked: the failure raises the continue
    // question even with nothing left to process.
    if (rc.confirm) keys("y");  // 続行 after the failure
    run();
    EXPECT_EQ(exists(host("RO/LOCKED.TXT")), !rc.deleted);
    if (!rc.deleted) {
      EXPECT_EQ(result_field(), "未完了");
      EXPECT_EQ(dos_get_attr("A:\\RO\\LOCKED.TXT") & 0x27, DOS_ATTR_READONLY | DOS_ATTR_HIDDEN)
          << "only read-only may ever be cleared, and not while confirm is on";
      EXPECT_NE(flags_of("LOCKED.TXT") & EF_MARKED, 0) << "a failed entry stays marked";
    }
    // The confirm-on round leaves LOCKED.TXT in place and read-only, so the tree is removed before
    // the next round builds it again.
    std::filesystem::remove_all(host("RO"));
  }
}

TEST_F(DeleteTest, VanishedEntryFailsWithFileNotFound) {
  make_file("SRC/GONE.TXT", "g");
  load("A:\\SRC\\");
  mark({"GONE.TXT"});
  // The file must vanish after load() and mark(), so that the list still holds a marked entry with
  // nothing behind it.
  unlink(host("SRC/GONE.TXT").c_str());
  opt_confirm_delete = 0;
  run();
  EXPECT_EQ(result_field(), "未完了");
  // The code, the colon and the message make 27 characters; text after them is not compared.
  EXPECT_EQ(error_text().substr(0, 27), "2:No such file or directory");
}

TEST_F(DeleteTest, DirectoriesGoWithTheirSubtreeOnlyWhenRecurseIsOn) {
  struct Case {
    const char* what;
    int recurse;
    bool gone;
  } cases[] = {{"recurse on: the whole tree", 1, true}, {"recurse off: a full directory stays", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    make_file("TOP/TREE/A.TXT", "a");
    make_file("TOP/TREE/SUB/B.TXT", "b");
    // A leftover dot file would keep SUB from being removed, so the walk has to find this one too.
    make_file("TOP/TREE/SUB/.hidden", "h");
    make_dir("TOP/EMPTY");
    // Puts a read-only file two levels down, so the recursive round succeeds only if the bit is
    // dealt with inside the tree as well as on marked entries.
    ASSERT_TRUE(set_dos_attr("A:\\TOP\\TREE\\SUB\\B.TXT", DOS_ATTR_READONLY));
    load("A:\\TOP\\");
    mark({"TREE", "EMPTY"});
    opt_recurse = c.recurse;
    opt_confirm_delete = 0;
    run();
    EXPECT_EQ(!exists(host("TOP/TREE")), c.gone);
    // This also holds in the round where TREE fails: with confirm off, one failure does not keep
    // the other marked entry from going.
    EXPECT_FALSE(exists(host("TOP/EMPTY"))) << "an empty directory always goes";
    if (!c.gone) {
      EXPECT_TRUE(exists(host("TOP/TREE/SUB/B.TXT"))) << "nothing inside is touched";
    }
    std::filesystem::remove_all(host("TOP"));
  }
}

TEST_F(DeleteTest, TreeDeeperThanSevenLevelsStopsAtTheSeventh) {
  std::string deep = "D/L0";
  // Gives L0 to L7, eight nested directories counting the marked L0, which is one more than seven.
  for (int k = 1; k <= 7; ++k) deep += "/L" + std::to_string(k);
  make_file(deep + "/LEAF.TXT", "x");
  load("A:\\D\\");
  mark({"L0"});
  opt_recurse = 1;
  opt_confirm_delete = 0;
  run();
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_TRUE(exists(host(deep + "/LEAF.TXT")));
  EXPECT_TRUE(exists(host("D/L0/L1/L2/L3/L4/L5/L6/L7")));
}

TEST_F(DeleteTest, LevelPathThatWouldNotFitStopsTheWalk) {
  // 4 names of 8 and a 7-level tree of 12-byte names: deeper than 128 bytes.
  std::string base = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD";
  // The drive prefix and four base names take 38 characters, and TOPLEVEL.DIR with its separator
  // brings that to 51. Six more levels of 13 each give 129, just over 128. There are only seven
  // directories, so length stops the walk and not depth.
  std::string deep = base + "/TOPLEVEL.DIR";
  for (int k = 1; k <= 6; ++k) deep += "/LEVEL" + std::to_string(k) + "AB.DIR";
  make_file(deep + "/LEAF.TXT", "x");
  load("A:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\");
  mark({"TOPLEVEL.DIR"});
  opt_recurse = 1;
  opt_confirm_delete = 0;
  run();
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_EQ(error_text().substr(0, 16), "3:Path not found");
  EXPECT_TRUE(exists(host(deep + "/LEAF.TXT"))) << "nothing named by a cut path is touched";
}

TEST_F(DeleteTest, LinkToDirectoryGoesAloneWithItsTargetWhole) {
  make_file("OUTSIDE/PRECIOUS.TXT", "p");
  make_dir("SRC");
  ASSERT_EQ(symlink(host("OUTSIDE").c_str(), host("SRC/LINKDIR").c_str()), 0);
  make_dir("SRC/TREE");
  // LINKDIR is a marked link, while INNER is one met during the walk. Following either would reach
  // PRECIOUS.TXT.
  ASSERT_EQ(symlink(host("OUTSIDE").c_str(), host("SRC/TREE/INNER").c_str()), 0);
  // Makes a wrongly followed link visible: clearing read-only through it would change OUTSIDE even
  // if no file were deleted.
  ASSERT_TRUE(set_dos_attr("A:\\OUTSIDE", DOS_ATTR_READONLY));
  load("A:\\SRC\\");
  mark({"LINKDIR", "TREE"});
  opt_recurse = 1;
  opt_confirm_delete = 0;
  run();
  EXPECT_FALSE(exists(host("SRC/LINKDIR")));
  EXPECT_FALSE(exists(host("SRC/TREE")));
  EXPECT_TRUE(exists(host("OUTSIDE/PRECIOUS.TXT")));
  EXPECT_EQ(dos_get_attr("A:\\OUTSIDE") & DOS_ATTR_READONLY, DOS_ATTR_READONLY)
      << "not even the attributes behind a link change";
}

TEST_F(DeleteTest, CurrentDirectoryOfTheDriveMovesToTheParentFirst) {
  make_dir("P/CUR/INNER");
  // The current directory lies below the marked one instead of being it, so comparing for equality
  // alone would miss the case.
  set_current_dir('A', "P\\CUR\\INNER");
  load("A:\\P\\");
  mark({"CUR"});
  opt_recurse = 1;
  opt_confirm_delete = 0;
  run();
  EXPECT_FALSE(exists(host("P/CUR")));
  // The expected place is the parent of the marked CUR, not the parent of INNER, which disappears
  // with the tree.
  EXPECT_EQ(current_dir('A'), "A:\\P");
}

TEST_F(DeleteTest, ContinueQuestionAfterAFailureStopsOnNo) {
  make_file("SRC/A.TXT", "a");
  make_file("SRC/B.TXT", "b");
  load("A:\\SRC\\");
  mark({"A.TXT", "B.TXT"});
  // A.TXT fails first, so B.TXT is still waiting when the question is answered.
  unlink(host("SRC/A.TXT").c_str());
  opt_confirm_delete = 1;
  keys("y");  // 実行
  keys("n");
  run();
  EXPECT_NE(output().find("続行しますか？ (y/n)"), std::string::npos);
  EXPECT_TRUE(exists(host("SRC/B.TXT")));
  // An entry the batch never reached keeps its mark.
  EXPECT_NE(flags_of("B.TXT") & EF_MARKED, 0);
}

TEST_F(DeleteTest, EscBetweenEntriesAsksWhetherToGoOn) {
  struct Case {
    const char* answer;
    bool deleted;
  } cases[] = {{"y", true}, {"n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fresh_case();
    make_file("A.TXT", "a");
    make_file("B.TXT", "b");
    load("A:\\");
    mark({"A.TXT", "B.TXT"});
    opt_confirm_delete = 0;
    at_this_point([] { key(SCAN_ESC, 0x1B); });  // the poll before the first entry
    // Confirm is off, so no execute question uses up this key; it answers the one raised by Esc.
    keys(c.answer);
    run();
    EXPECT_NE(output().find("続行しますか？ (y/n)"), std::string::npos);
    EXPECT_EQ(!exists(host("A.TXT")), c.deleted) << "yes goes on with the same entry";
    // Esc comes before the first entry, so no spares both files and yes deletes both.
    EXPECT_EQ(!exists(host("B.TXT")), c.deleted);
  }
}

TEST_F(DeleteTest, NothingMarkedOpensTheDirectoryOrDoesNothing) {
  make_file("SRC/F.TXT", "f");
  make_dir("SRC/SUB");
  load("A:\\SRC\\");
  int f = index_of("F.TXT");
  // With nothing marked, run_batch() gets a plain file's index and must hand the same index back.
  EXPECT_EQ(run_batch(f), f);
  EXPECT_TRUE(exists(host("SRC/F.TXT")));
  EXPECT_EQ(output().find('\a'), std::string::npos) << "no beep";
}

}  // namespace

namespace {

TEST_F(DeleteTest, TreeOnAnImageGoesAndTheImageStaysClean) {
  std::string image = mount_image('B');
  make_file("stage/A.TXT", "a");
  ASSERT_EQ(run_peer("mmd -i " + shell_quote(image) + " ::/TREE ::/TREE/SUB ::/KEEP").status, 0);
  mcopy_in(image, host("stage/A.TXT"), "/TREE/A.TXT");
  mcopy_in(image, host("stage/A.TXT"), "/TREE/SUB/B.TXT");
  mcopy_in(image, host("stage/A.TXT"), "/KEEP/C.TXT");
  // The read-only bit is set inside the image itself, so the recursive delete has to cope with it
  // there as well as on host files.
  ASSERT_EQ(run_peer("mattrib -i " + shell_quote(image) + " +r ::/TREE/SUB/B.TXT").status, 0);
  // The peer tools changed the image after it was mounted, so it is mounted again before the
  // directory is loaded.
  remount('B', image);
  load("B:\\");
  mark({"TREE"});
  opt_recurse = 1;
  opt_confirm_delete = 0;
  run();
  EXPECT_EQ(result_field(), "完了済");
  // The result is read back with the peer tools, so it does not rest on the code under test
  // reading its own writes.
  std::string listing = run_peer("mdir -b -i " + shell_quote(image) + " ::/").out;
  EXPECT_EQ(listing.find("TREE"), std::string::npos) << listing;
  EXPECT_EQ(mtype(image, "/KEEP/C.TXT"), "a");
  std::string report;
  EXPECT_TRUE(fsck_clean(image, &report)) << report;
}

}  // namespace

namespace {

// A link to a read-only target, the target's host path (made read-only when
// it is below the test's root).
struct ReadOnlyTarget {
  const char* what;
  std::string target;
};

TEST_F(DeleteTest, LinkToAReadOnlyFileShowsItsOwnAttributesAndGoesAlone) {
  make_file("OUTSIDE/RO.TXT", "kept");
  ASSERT_EQ(chmod(host("OUTSIDE/RO.TXT").c_str(), 0444), 0);
  const ReadOnlyTarget targets[] = {
      {"a file of /proc", "/proc/cpuinfo"},
      {"a read-only file of the tree", host("OUTSIDE/RO.TXT")},
  };
  for (const ReadOnlyTarget& t : targets) {
    SCOPED_TRACE(t.what);
    // OUTSIDE/RO.TXT is made once before the loop and checked after it, so it has to survive this
    // call. SRC/LINK.TXT must be gone by the second round, since symlink() fails on an existing
    // name.
    fresh_case();
    make_dir("SRC");
    ASSERT_EQ(symlink(t.target.c_str(), host("SRC/LINK.TXT").c_str()), 0);
    int attr = dos_get_attr("A:\\SRC\\LINK.TXT");
    EXPECT_EQ(attr & (DOS_ATTR_READONLY | DOS_ATTR_DIRECTORY), 0) << "the link's own attributes show";
    // Changing the bits a link shows would change its target: refused.
    EXPECT_NE(dos_set_attr("A:\\SRC\\LINK.TXT", attr | DOS_ATTR_READONLY), 0);
    EXPECT_EQ(dos_set_attr("A:\\SRC\\LINK.TXT", attr), 0) << "the bits it shows are no change";
    // Successful calls do not reset errno, so a value left by the refused change is cleared before
    // the deletion starts.
    errno = 0;
    load("A:\\SRC\\");
    mark({"LINK.TXT"});
    // With 確認 on no read-only bit is cleared first: the link goes because
    // it is not read-only itself.
    opt_confirm_delete = 1;
    // A single answer is enough because no failure is expected, and so no continue question.
    keys("y");
    run();
    EXPECT_EQ(result_field(), "完了済");
    EXPECT_FALSE(exists(host("SRC/LINK.TXT")));
    EXPECT_TRUE(exists(t.target)) << "only the link goes";
  }
  // Checked after both rounds: mode and contents together show that the target was neither made
  // writable nor rewritten.
  struct stat st;
  ASSERT_EQ(::stat(host("OUTSIDE/RO.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u) << "the target keeps its permissions";
  EXPECT_EQ(file_bytes(host("OUTSIDE/RO.TXT")), "kept");
}

}  // namespace
