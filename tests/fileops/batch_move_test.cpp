// Moves and copies of whole trees: the host names copied entries keep, what
// a move removes when its source changes between the copy and the removal,
// moves between host drives of one file system, sparse files and links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "fileops/batch_support.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "platform/host/host_drive.h"
#include "support/forwarding_drive.h"

using namespace batch_test;
using namespace veldo::testing;

namespace {

namespace fs = std::filesystem;

// Fixture for the batch tests below. A test builds host files, loads the two lists, marks entries,
// sets the mode and calls run(), then reads the outcome both from the screen fields and from the
// host directories behind the drives.
class MoveTest : public BatchTest {
 protected:
  void copy_mode(bool move = false) {
    // The flags are assigned whole, so MF_ALT_OP from an earlier move round does not linger in a
    // copy round. opt_recurse is not touched here; tests that mark a directory set it themselves.
    mode_flags = MF_TWO_PATH | (move ? MF_ALT_OP : 0);
    opt_confirm_copy = 0;
  }
  // The host names below dir, each with its path from dir ("a/B/c"), in
  // sorted order; directories end in '/'.
  static std::string tree_of(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string rel = fs::relative(e.path(), dir).string();
      // is_directory() follows links, so without the is_symlink() check a link to a directory
      // would be listed as if it were a real one.
      names.insert(rel + (e.is_directory() && !e.is_symlink() ? "/" : ""));
    }
    std::string out;
    // The last name gets its space too, so expected strings end in a space and an empty directory
    // gives an empty string.
    for (const auto& n : names) out += n + " ";
    return out;
  }
};

// A tree whose entries are named like their parents: the host paths made
// below SRC, the entry marked in SRC's list, and what arrives below the
// destination's root.
struct LikeParent {
  const char* what;
  // Paths below SRC; each file's path is also written as its contents, so a copy can be traced to
  // its source.
  std::vector<const char*> files;
  // The DOS name as the list shows it, which is the alias (LONGNA~1) where the host name is long.
  const char* marked;
  // Compared with the result of tree_of() as it stands, so it needs the same order, the '/' after
  // directories and the space after each name.
  const char* arrives;
};

TEST_F(MoveTest, CopiedEntriesKeepTheirOwnHostNamesWhateverTheirParentIsCalled) {
  // Parent and child share a DOS name in these cases, or end in the same component further down.
  // In the first, the host names name and NAME both answer to NAME, so the spelling that arrives
  // shows whether each level was matched to its own host entry.
  const LikeParent cases[] = {
      {"directory inside its upper-case namesake", {"name/NAME/a.txt"}, "NAME", "name/ name/NAME/ name/NAME/a.txt "},
      {"directory inside its lower-case namesake", {"NAME/name/a.txt"}, "NAME", "NAME/ NAME/name/ NAME/name/a.txt "},
      {"file inside its namesake", {"name/NAME"}, "NAME", "name/ name/NAME "},
      {"file inside its lower-case namesake", {"NAME/name"}, "NAME", "NAME/ NAME/name "},
      {"namesake two levels down", {"name/sub/NAME/a.txt"}, "NAME",
       "name/ name/sub/ name/sub/NAME/ name/sub/NAME/a.txt "},
      {"alias inside an alias of the same form", {"Long Name/long name/a.txt"}, "LONGNA~1",
       "Long Name/ Long Name/long name/ Long Name/long name/a.txt "},
      {"plain name equal to its parent's alias", {"Long Name/LONGNA~1/a.txt"}, "LONGNA~1",
       "Long Name/ Long Name/LONGNA~1/ Long Name/LONGNA~1/a.txt "},
      {"alias inside a plain name equal to it", {"LONGNA~1/Long Name/a.txt"}, "LONGNA~1",
       "LONGNA~1/ LONGNA~1/Long Name/ LONGNA~1/Long Name/a.txt "},
      {"file alias inside its namesake alias", {"Long Name/Long Name"}, "LONGNA~1",
       "Long Name/ Long Name/Long Name "},
  };
  for (bool move : {false, true}) {
    for (const LikeParent& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (move ? ", moved" : ", copied"));
      fresh_case();
      // A copy round leaves its source behind, and the next case may spell the same DOS name
      // differently, so SRC is rebuilt from nothing.
      fs::remove_all(host("SRC"));
      std::string dst = mount_drive('B');
      for (const char* f : c.files) make_file(std::string("SRC/") + f, f);
      load("A:\\SRC\\", "B:\\");
      mark({c.marked});
      copy_mode(move);
      opt_recurse = 1;
      run();
      EXPECT_EQ(result_field(), "完了済");
      EXPECT_EQ(tree_of(dst), c.arrives);
      for (const char* f : c.files) {
        std::string rel = std::string(f);
        // A missing file has already failed the tree comparison above; the guard only avoids
        // reading a path that is not there.
        if (exists(dst + "/" + rel)) {
          EXPECT_EQ(file_bytes(dst + "/" + rel), f);
        }
      }
      EXPECT_EQ(exists(host(std::string("SRC/") + c.files[0])), !move);
    }
  }
}

// A sparse file: its size and the places of its data (offset, length).
struct Sparse {
  const char* name;
  off_t size;
  // Ranges not named here are never written and read as zeros; an empty list makes the whole file
  // a hole.
  std::vector<std::pair<off_t, size_t>> data;
};

TEST_F(MoveTest, HostToHostCopiesKeepHolesAndContents) {
  const off_t MB = 1 << 20;
  // The layouts put holes in different places: HOLES.BIN has them before, between and after its
  // two extents, LEAD.BIN before and after its data, TAIL.BIN only after it, and EMPTY.BIN has no
  // data at all.
  const Sparse files[] = {
      {"HOLES.BIN", 12 * MB, {{MB, 4096}, {7 * MB, 70000}}},
      {"LEAD.BIN", 8 * MB, {{6 * MB, 8192}}},
      {"TAIL.BIN", 6 * MB, {{0, 100000}}},
      {"EMPTY.BIN", 4 * MB, {}},
  };
  std::string dst = mount_drive('B');
  make_dir("SRC");
  for (const Sparse& f : files) {
    int fd = ::open(host(std::string("SRC/") + f.name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (auto [at, n] : f.data) {
      std::string bytes(n, '\0');
      // k * 13 alone repeats every 256 bytes; the k >> 8 term shifts each following block. Byte 0
      // is 1 and byte 256 is 3328 + 1 + 1, which is 2 in a char, so a block copied to the wrong
      // offset shows up.
      for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<char>(k * 13 + (k >> 8) + 1);
      ASSERT_EQ(pwrite(fd, bytes.data(), n, at), static_cast<ssize_t>(n));
    }
    // Extends the file past its last written byte without allocating data, which makes the
    // trailing hole. For EMPTY.BIN this is the only step that gives it a size.
    ASSERT_EQ(ftruncate(fd, f.size), 0);
    ::close(fd);
  }
  struct stat probe;
  // Nothing was written to EMPTY.BIN, so allocated blocks here mean that the file system fills
  // holes itself and the block counts below would prove nothing.
  ASSERT_EQ(::stat(host("SRC/EMPTY.BIN").c_str(), &probe), 0);
  if (probe.st_blocks != 0) GTEST_SKIP() << "this file system keeps no holes";
  // The destination on the same file system, and on another one (a tmpfs)
  // where the kernel cannot copy ranges between the two.
  std::vector<std::string> dests = {dst};
  char shm[] = "/dev/shm/veldo-sparse-XXXXXX";
  // mkdtemp replaces the X's in place, so shm has to be a writable array and holds the real path
  // only when have_shm is true.
  bool have_shm = fs::is_directory("/dev/shm") && mkdtemp(shm) != nullptr;
  if (have_shm) dests.push_back(shm);
  for (const std::string& dest : dests)
  for (bool move : {false, true}) {
    SCOPED_TRACE(std::string(move ? "moved" : "copied") + " to " + dest);
    fresh_case();
    mount_host('B', dest);
    fs::remove_all(dest + "/SRC");
    load("A:\\", "B:\\");
    mark({"SRC"});
    copy_mode(move);
    opt_recurse = 1;
    std::map<std::string, std::string> before;
    // Read before run(), because a move takes the source files away.
    for (const Sparse& f : files) before[f.name] = file_bytes(host(std::string("SRC/") + f.name));
    run();
    EXPECT_EQ(result_field(), "完了済");
    for (const Sparse& f : files) {
      SCOPED_TRACE(f.name);
      std::string copy = dest + "/SRC/" + f.name;
      struct stat st;
      ASSERT_EQ(::stat(copy.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, f.size);
      size_t data = 0;
      // Gives the base of the block limit below. For HOLES.BIN it is 4096 + 70000 = 74096, plus 2
      // extents * 2 * 65536, or 336240 bytes against a size of 12582912. For EMPTY.BIN the limit
      // is 0, so not one block may be allocated.
      for (auto [at, n] : f.data) data += n;
      // What the data needs, block-rounded per extent, and not the size.
      EXPECT_LE(st.st_blocks * 512, static_cast<off_t>(data + f.data.size() * 2 * 65536)) << "holes kept";
      // Compared as a bool so that a mismatch does not print files of several megabytes.
      EXPECT_TRUE(file_bytes(copy) == before[f.name]) << "identical contents";
    }
    if (move) {
      EXPECT_FALSE(exists(host("SRC")));
      // Back for the next round.
      ASSERT_EQ(std::system(("cp -a --sparse=always " + shell_quote(dest + "/SRC") + " " + shell_quote(root())).c_str()), 0);
    }
    fs::remove_all(dest + "/SRC");
  }
  if (have_shm) fs::remove_all(shm);
}

// A host drive whose disk cannot take what it holds back: every flush
// fails as fdatasync fails on a lost disk (EIO).
class UnflushableDrive : public ForwardingDrive {
 public:
  using ForwardingDrive::ForwardingDrive;
  // Both free space queries feed one counter, so the count does not depend on which of the two the
  // batch uses.
  DosError free_space(veldo::platform::FreeSpace& out) override {
    ++free_space_asked;
    return ForwardingDrive::free_space(out);
  }
  DosError free_space_at(const DosPath& dir, veldo::platform::FreeSpace& out) override {
    ++free_space_asked;
    return ForwardingDrive::free_space_at(dir, out);
  }
  // Reports the failure in both ways the test looks for: the DOS error as the return value and the
  // host error in errno. errno is set last so that no other call can overwrite it, and the wrapped
  // drive is not flushed.
  DosError flush() override {
    errno = EIO;
    return DOSERR_WRITE_FAULT;
  }

  int free_space_asked = 0;
};

// A source drive that makes change once, when a move first asks whether an
// entry it copied may go: the first time the drive is asked again for the
// version of an entry (the copy asked for it first), before it answers.
class ChangedBeforeRemoval : public ForwardingDrive {
 public:
  ChangedBeforeRemoval(std::unique_ptr<veldo::platform::Drive> inner, std::function<void()> change)
      : ForwardingDrive(std::move(inner)), change_(std::move(change)) {}
  // The first request for a path only records it; the first repeated request for a recorded path
  // fires the change. With A.TXT and B.TXT each asked once by the copy, the next question about
  // either one triggers it.
  DosError entry_version(const DosPath& path, std::string& out) override {
    std::string key;
    for (const std::string& c : path) key += c + "\\";
    // insert() reports false in second when the key was already there. Once change_ is empty the
    // test stops before the insert, so nothing more is recorded.
    if (change_ && !asked_.insert(key).second) {
      // The callback is taken out and the member cleared before the call, because the change may
      // itself use this drive and come back into entry_version(). Otherwise it could run twice.
      auto change = std::move(change_);
      change_ = nullptr;
      change();
    }
    // Asked after the change has run, so the answer describes the entry as it is now.
    return ForwardingDrive::entry_version(path, out);
  }

 private:
  std::function<void()> change_;
  std::set<std::string> asked_;
};

TEST_F(MoveTest, AFlushThatFailsAtTheEndOfABatchFailsTheBatchWithItsError) {
  std::string dst = mount_drive('B');
  auto drive = std::make_unique<UnflushableDrive>(veldo::platform::open_host_drive(dst));
  // The mount takes ownership below, so this pointer is kept for reading the counter and is used
  // only before B is mounted again.
  UnflushableDrive* b = drive.get();
  veldo::platform::dos_mount(1, std::move(drive));
  make_file("SRC/A.TXT", "a");
  make_file("SRC/B.TXT", "b");
  load("A:\\SRC\\", "B:\\");
  mark({"A.TXT", "B.TXT"});
  copy_mode();
  run();
  // The files were written; the disk did not take them.
  EXPECT_EQ(file_bytes(dst + "/B.TXT"), "b");
  EXPECT_EQ(result_field(), "未完了");
  // The bottom row is read in three parts: the message from column 0, the DOS error from column
  // 30, and the drive with the host's error text from column 50.
  EXPECT_EQ(row_text(23, 0, 26), "ディスクへの書き出しに失敗");
  EXPECT_EQ(row_text(23, 30, 20).substr(0, 17), "15:No such device") << "the write fault as the critical error";
  EXPECT_EQ(row_text(23, 50, 26).substr(0, 21), "B: Input/output error");
  EXPECT_EQ(b->free_space_asked, 2) << "once for each entry done, not again after the failure";
  // The same batch onto a disk that takes it ends as its entries did.
  fresh_case();
  mount_host('B', dst);
  load("A:\\SRC\\", "B:\\");
  mark({"A.TXT", "B.TXT"});
  copy_mode();
  run();
  EXPECT_EQ(result_field(), "完了済");
  EXPECT_EQ(row_text(23, 0, 26), std::string(26, ' '));
  // Flushing once more on the working disk must also succeed, so no error is left over from the
  // failed batch.
  EXPECT_EQ(dos_commit_disks(), 0);
}

// A change made to a moved tree between its copy and its removal (the tree
// SRC/TREE with A.TXT, B.TXT and SUB/C.TXT), and what must stay in the
// source afterwards.
struct SourceChange {
  const char* what;
  // Receives the host path of SRC and works on the host directly, behind the mounted drive.
  std::function<void(const std::string& src)> change;
  // An empty list means that nothing stays and the move must complete. Paths may lead out of SRC
  // through "..".
  std::vector<std::pair<const char*, const char*>> stays;  // path below SRC, contents ("" a directory or link)
};

void append_to(const std::string& path, const std::string& more) {
  std::ofstream(path, std::ios::app | std::ios::binary) << more;
}

TEST_F(MoveTest, AMoveRemovesOnlyWhatItCopiedAndWhatHasNotChangedSince) {
  const SourceChange changes[] = {
      {"nothing changed", [](const std::string&) {}, {}},
      {"a file added", [](const std::string& s) { std::ofstream(s + "/TREE/SUB/NEW.TXT") << "new"; },
       {{"TREE/SUB/NEW.TXT", "new"}}},
      {"a file added in the marked directory itself",
       [](const std::string& s) { std::ofstream(s + "/TREE/NEW.TXT") << "new"; }, {{"TREE/NEW.TXT", "new"}}},
      {"a file appended to", [](const std::string& s) { append_to(s + "/TREE/A.TXT", "+more"); },
       {{"TREE/A.TXT", "alpha+more"}}},
      {"a file replaced by another of its size",
       [](const std::string& s) {
         // BETA has the same four-byte length as beta and is given the old file's times below, so
         // size and modification time cannot tell the two apart. The rename puts a different inode
         // under the old name.
         std::ofstream(s + "/TREE/NEWB") << "BETA";
         struct stat st;
         ::stat((s + "/TREE/B.TXT").c_str(), &st);
         struct timespec ts[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, (s + "/TREE/NEWB").c_str(), ts, 0);
         ::rename((s + "/TREE/NEWB").c_str(), (s + "/TREE/B.TXT").c_str());
       },
       {{"TREE/B.TXT", "BETA"}}},
      {"a directory swapped for a link",
       [](const std::string& s) {
         // SUB is moved beside SRC and a link takes its place, so TREE/SUB/C.TXT still resolves to
         // the very file that was copied. A removal that followed the link would delete it outside
         // the tree.
         fs::create_directories(s + "/../OUTSIDE");
         fs::rename(s + "/TREE/SUB", s + "/../OUTSIDE/SUB");
         fs::create_directory_symlink(s + "/../OUTSIDE/SUB", s + "/TREE/SUB");
       },
       {{"TREE/SUB", ""}, {"../OUTSIDE/SUB/C.TXT", "gamma"}}},
  };
  for (const SourceChange& c : changes) {
    SCOPED_TRACE(c.what);
    fresh_case();
    fs::remove_all(host("SRC"));
    fs::remove_all(host("OUTSIDE"));
    make_file("SRC/TREE/A.TXT", "alpha");
    make_file("SRC/TREE/B.TXT", "beta");
    make_file("SRC/TREE/SUB/C.TXT", "gamma");
    std::string dst = mount_drive('B');
    // The destination already holds the directory: the move copies into it
    // and removes afterwards, on any file system.
    fs::create_directory(dst + "/TREE");
    load("A:\\SRC\\", "B:\\");
    mark({"TREE"});
    copy_mode(true);
    opt_recurse = 1;
    int hooked = 0;
    std::string src = host("SRC");
    // Mounted over A after load() and mark(), so requests made while listing are not recorded and
    // cannot be taken for the copy's first one.
    veldo::platform::dos_mount(0, std::make_unique<ChangedBeforeRemoval>(veldo::platform::open_host_drive(root()), [&] {
      ++hooked;
      c.change(src);
    }));
    run();
    EXPECT_EQ(hooked, 1) << "the change came between the copy and the removal";
    EXPECT_EQ(file_bytes(dst + "/TREE/A.TXT"), "alpha");
    EXPECT_EQ(file_bytes(dst + "/TREE/B.TXT"), "beta");
    EXPECT_EQ(file_bytes(dst + "/TREE/SUB/C.TXT"), "gamma");
    EXPECT_FALSE(exists(dst + "/TREE/SUB/NEW.TXT")) << "nothing made after the copy was copied";
    if (c.stays.empty()) {
      EXPECT_EQ(result_field(), "完了済");
      EXPECT_FALSE(exists(host("SRC/TREE")));
      // A completed move clears the mark and sets both other flags; when something stays, EF_GONE
      // is absent although the entry is done.
      EXPECT_EQ(flags_of("TREE") & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE | EF_GONE);
      continue;
    }
    EXPECT_EQ(result_field(), "未完了");
    EXPECT_EQ(row_text(23, 50, 30), "移動元に複写後の変更があります");
    EXPECT_EQ(flags_of("TREE") & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE) << "copied, not gone";
    std::set<std::string> kept;
    for (auto [path, contents] : c.stays) {
      kept.insert(path);
      EXPECT_TRUE(exists(host("SRC/") + path)) << path;
      // Directories and links are listed with empty contents and are checked for existence only.
      if (contents[0] != '\0') {
        EXPECT_EQ(file_bytes(host("SRC/") + path), contents) << path;
      }
    }
    // Everything else that was copied and stayed as it was is gone.
    for (const char* f : {"TREE/A.TXT", "TREE/B.TXT", "TREE/SUB/C.TXT"}) {
      bool under_kept = false;
      // rfind(k, 0) == 0 means that f begins with k. In the link case the kept TREE/SUB also
      // covers TREE/SUB/C.TXT, which is still reachable through the link, while A.TXT and B.TXT
      // must be gone.
      for (const auto& k : kept) under_kept = under_kept || std::string(f).rfind(k, 0) == 0;
      if (!under_kept) {
        EXPECT_FALSE(exists(host("SRC/") + f)) << f << " was copied and unchanged";
      }
    }
  }
}

TEST_F(MoveTest, AMovedFileWrittenToAfterItsCopyStays) {
  // The unchanged round is the control: the same setup with a callback that does nothing must
  // remove the source, so the file staying in the other round is due to the append.
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "appended to" : "unchanged");
    fresh_case();
    make_file("SRC/F.TXT", "first");
    std::string dst = mount_drive('B');
    std::ofstream(dst + "/F.TXT") << "old";  // taken: copied, then removed
    load("A:\\SRC\\", "B:\\");
    mark({"F.TXT"});
    copy_mode(true);
    std::string f = host("SRC/F.TXT");
    veldo::platform::dos_mount(0, std::make_unique<ChangedBeforeRemoval>(veldo::platform::open_host_drive(root()), [&] {
      if (changed) append_to(f, " and more");
    }));
    run();
    EXPECT_EQ(file_bytes(dst + "/F.TXT"), "first");
    EXPECT_EQ(exists(f), changed);
    EXPECT_EQ(result_field(), changed ? "未完了" : "完了済");
    if (changed) {
      EXPECT_EQ(file_bytes(f), "first and more");
    }
  }
}

TEST_F(MoveTest, AFileAddedToAnImageTreeDuringAMoveStaysAndTheImageIsClean) {
  std::string image = mount_image('C');
  make_file("stage/A.TXT", "alpha");
  ASSERT_EQ(run_peer("mmd -i " + shell_quote(image) + " ::/TREE ::/TREE/SUB").status, 0);
  mcopy_in(image, host("stage/A.TXT"), "/TREE/SUB/A.TXT");
  // The peer tools wrote to the image file itself, past the mounted drive, so C is mounted again
  // before it is listed.
  remount('C', image);
  std::string dst = mount_drive('B');
  load("C:\\", "B:\\");
  mark({"TREE"});
  copy_mode(true);
  opt_recurse = 1;
  std::string error;
  auto image_drive = veldo::platform::open_image_drive(image, 0, error);
  ASSERT_TRUE(image_drive) << error;
  // The callback creates its file through C:, which is this same wrapper, while entry_version() is
  // still running. A failed ASSERT inside it leaves only the callback, and the batch goes on.
  veldo::platform::dos_mount(2, std::make_unique<ChangedBeforeRemoval>(std::move(image_drive), [] {
    int h = dos_create("C:\\TREE\\SUB\\NEW.TXT", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "new", 3), 3);
    dos_close(h);
  }));
  run();
  EXPECT_EQ(file_bytes(dst + "/TREE/SUB/A.TXT"), "alpha");
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_EQ(mtype(image, "/TREE/SUB/NEW.TXT"), "new");
  std::string listing = run_peer("mdir -b -i " + shell_quote(image) + " ::/TREE/SUB").out;
  // NEW.TXT does not contain the text A.TXT, so a plain search is enough to show that the copied
  // file was removed.
  EXPECT_EQ(listing.find("A.TXT"), std::string::npos) << listing;
  std::string report;
  EXPECT_TRUE(fsck_clean(image, &report)) << report;
}

// lstat looks at a link itself and not at its target; a path that cannot be read gives 0.
ino_t inode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(MoveTest, MovesBetweenDrivesOfOneHostFileSystemAreRenames) {
  std::string dst = mount_drive('B');
  make_file("SRC/Long File Name.text", "long");
  make_file("SRC/Tree Dir/Inner.txt", "inner");
  make_file("SRC/Tree Dir/Sub/deep.txt", "deep");
  // A rename within one file system keeps the inode and a copy makes a new one, so the numbers are
  // taken before the move and compared afterwards.
  ino_t file = inode_of(host("SRC/Long File Name.text"));
  ino_t tree = inode_of(host("SRC/Tree Dir"));
  load("A:\\SRC\\", "B:\\");
  mark({"LONGFI~1.TEX", "TREEDI~1"});
  copy_mode(true);
  opt_recurse = 1;
  run();
  EXPECT_EQ(result_field(), "完了済");
  EXPECT_EQ(inode_of(dst + "/Long File Name.text"), file) << "renamed, not copied";
  EXPECT_EQ(inode_of(dst + "/Tree Dir"), tree) << "the whole tree renamed";
  EXPECT_EQ(file_bytes(dst + "/Tree Dir/Sub/deep.txt"), "deep");
  EXPECT_FALSE(exists(host("SRC/Long File Name.text")));
  EXPECT_FALSE(exists(host("SRC/Tree Dir")));
  for (const char* n : {"LONGFI~1.TEX", "TREEDI~1"}) {
    EXPECT_EQ(flags_of(n) & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE | EF_GONE) << n;
  }
  // The moved entries list on the destination drive under their names.
  EXPECT_GE(dos_get_attr("B:\\TREEDI~1\\SUB\\DEEP.TXT"), 0);
}

// When a move between two host drives cannot be one rename: what makes it
// copy and remove instead, and what it then leaves.
struct NoRename {
  const char* what;
  // Runs after B is mounted and before the lists are loaded, so what it creates is already there
  // when the batch starts.
  std::function<void(const std::string& dst)> setup;
  // Copied into copy_opt_newer and copy_opt_time in each round, so one case's options do not carry
  // over to the next.
  int newer, time_only;
  bool other_file_system;
  // Whether SRC/TREE is still there after the batch, which in these cases counts as completed
  // either way.
  bool source_stays;
};

TEST_F(MoveTest, MovesThatCannotBeARenameCopyAndRemoveOrKeepTheSource) {
  char shm[] = "/dev/shm/veldo-move-XXXXXX";
  bool have_shm = fs::is_directory("/dev/shm") && mkdtemp(shm) != nullptr;
  const NoRename cases[] = {
      {"name taken", [](const std::string& d) { fs::create_directories(d + "/TREE"); }, 0, 0, false, false},
      {"最新", [](const std::string&) {}, 1, 0, false, false},
      {"日時",
       [](const std::string& d) {
         fs::create_directories(d + "/TREE/SUB");
         std::ofstream(d + "/TREE/A.TXT") << "old a";
         std::ofstream(d + "/TREE/SUB/B.TXT") << "old b";
       },
       0, 1, false, true},
      {"another file system", [](const std::string&) {}, 0, 0, true, false},
  };
  for (const NoRename& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_file_system && !have_shm) continue;
    fresh_case();
    fs::remove_all(host("SRC"));
    make_file("SRC/TREE/A.TXT", "alpha");
    make_file("SRC/TREE/SUB/B.TXT", "beta");
    ino_t tree = inode_of(host("SRC/TREE"));
    std::string dst;
    if (c.other_file_system) {
      dst = shm;
      // This directory is given by path and not by mount_drive(), so an old TREE is cleared by
      // hand to leave the name free.
      fs::remove_all(dst + "/TREE");
      mount_host('B', dst);
    } else {
      dst = mount_drive('B');
    }
    c.setup(dst);
    load("A:\\SRC\\", "B:\\");
    mark({"TREE"});
    copy_mode(true);
    opt_recurse = 1;
    copy_opt_newer = c.newer;
    copy_opt_time = c.time_only;
    run();
    EXPECT_EQ(result_field(), "完了済") << visible(row_text(23, 0, 80));
    EXPECT_NE(inode_of(dst + "/TREE"), tree) << "not renamed";
    EXPECT_EQ(exists(host("SRC/TREE")), c.source_stays);
    // The time-only case starts with other contents at the destination and keeps its source, so
    // its file contents are not compared with the source's.
    if (!c.time_only) {
      EXPECT_EQ(file_bytes(dst + "/TREE/SUB/B.TXT"), "beta");
    }
  }
  if (have_shm) fs::remove_all(shm);
}

TEST_F(MoveTest, AMoveIntoItselfThroughAnotherDriveIsRefusedAsBefore) {
  make_file("SRC/TREE/A.TXT", "alpha");
  make_dir("SRC/TREE/INNER");
  mount_host('B', host("SRC/TREE/INNER"));
  load("A:\\SRC\\", "B:\\");
  mark({"TREE"});
  copy_mode(true);
  opt_recurse = 1;
  run();
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_EQ(row_text(23, 50, 28), "複写先が複写元の中にあります");
  EXPECT_EQ(file_bytes(host("SRC/TREE/A.TXT")), "alpha");
}

}  // namespace
