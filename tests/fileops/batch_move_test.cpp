// Moves and copies of whole trees: the host names copied entries keep, what
// a move removes when its source changes between the copy and the removal,
// moves between host drives of one file system, sparse files and links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "fileops/batch_support.h"

using namespace batch_test;
using namespace veldo::testing;

namespace {

namespace fs = std::filesystem;

class MoveTest : public BatchTest {
 protected:
  void copy_mode(bool move = false) {
    mode_flags = MF_TWO_PATH | (move ? MF_ALT_OP : 0);
    opt_confirm_copy = 0;
  }
  // The host names below dir, each with its path from dir ("a/B/c"), in
  // sorted order; directories end in '/'.
  static std::string tree_of(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string rel = fs::relative(e.path(), dir).string();
      names.insert(rel + (e.is_directory() && !e.is_symlink() ? "/" : ""));
    }
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
  }
};

// A tree whose entries are named like their parents: the host paths made
// below SRC, the entry marked in SRC's list, and what arrives below the
// destination's root.
struct LikeParent {
  const char* what;
  std::vector<const char*> files;
  const char* marked;
  const char* arrives;
};

TEST_F(MoveTest, CopiedEntriesKeepTheirOwnHostNamesWhateverTheirParentIsCalled) {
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
  std::vector<std::pair<off_t, size_t>> data;
};

TEST_F(MoveTest, HostToHostCopiesKeepHolesAndContents) {
  const off_t MB = 1 << 20;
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
      for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<char>(k * 13 + (k >> 8) + 1);
      ASSERT_EQ(pwrite(fd, bytes.data(), n, at), static_cast<ssize_t>(n));
    }
    ASSERT_EQ(ftruncate(fd, f.size), 0);
    ::close(fd);
  }
  struct stat probe;
  ASSERT_EQ(::stat(host("SRC/EMPTY.BIN").c_str(), &probe), 0);
  if (probe.st_blocks != 0) GTEST_SKIP() << "this file system keeps no holes";
  // The destination on the same file system, and on another one (a tmpfs)
  // where the kernel cannot copy ranges between the two.
  std::vector<std::string> dests = {dst};
  char shm[] = "/dev/shm/veldo-sparse-XXXXXX";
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
      for (auto [at, n] : f.data) data += n;
      // What the data needs, block-rounded per extent, and not the size.
      EXPECT_LE(st.st_blocks * 512, static_cast<off_t>(data + f.data.size() * 2 * 65536)) << "holes kept";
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
class UnflushableDrive : public veldo::platform::Drive {
 public:
  explicit UnflushableDrive(std::unique_ptr<veldo::platform::Drive> inner) : d_(std::move(inner)) {}
  using DosError = veldo::platform::DosError;
  using DosPath = veldo::platform::DosPath;
  using DirEntry = veldo::platform::DirEntry;
  DosError find(const DosPath& dir, const char* pattern, std::vector<DirEntry>& out) override {
    return d_->find(dir, pattern, out);
  }
  DosError search(const DosPath& dir, const char* pattern, std::unique_ptr<veldo::platform::DriveSearch>& out) override {
    return d_->search(dir, pattern, out);
  }
  DosError search_admitted(const DosPath& dir, const char* pattern, int attr,
                           std::unique_ptr<veldo::platform::DriveSearch>& out) override {
    return d_->search_admitted(dir, pattern, attr, out);
  }
  DosError stat(const DosPath& path, DirEntry& out) override { return d_->stat(path, out); }
  bool is_directory(const DosPath& path) override { return d_->is_directory(path); }
  DosError open(const DosPath& path, int mode, std::unique_ptr<veldo::platform::DriveFile>& out) override {
    return d_->open(path, mode, out);
  }
  DosError create(const DosPath& path, uint8_t attr, std::unique_ptr<veldo::platform::DriveFile>& out) override {
    return d_->create(path, attr, out);
  }
  DosError remove(const DosPath& path) override { return d_->remove(path); }
  DosError rename(const DosPath& from, const DosPath& to) override { return d_->rename(from, to); }
  DosError make_dir(const DosPath& path) override { return d_->make_dir(path); }
  DosError remove_dir(const DosPath& path) override { return d_->remove_dir(path); }
  DosError set_attributes(const DosPath& path, uint8_t attr) override { return d_->set_attributes(path, attr); }
  DosError free_space(veldo::platform::FreeSpace& out) override {
    ++free_space_asked;
    return d_->free_space(out);
  }
  void reset() override { d_->reset(); }
  DosError set_dir_time(const DosPath& path, uint16_t time, uint16_t date) override {
    return d_->set_dir_time(path, time, date);
  }
  bool is_link(const DosPath& path) override { return d_->is_link(path); }
  DosError identity_chain(const DosPath& path, std::vector<std::string>& ids) override {
    return d_->identity_chain(path, ids);
  }
  DosError replace(const DosPath& from, const DosPath& to) override { return d_->replace(from, to); }
  DosError flush() override {
    errno = EIO;
    return DOSERR_WRITE_FAULT;
  }
  std::string host_path(const DosPath& path) override { return d_->host_path(path); }

  int free_space_asked = 0;

 private:
  std::unique_ptr<veldo::platform::Drive> d_;
};

TEST_F(MoveTest, AFlushThatFailsAtTheEndOfABatchFailsTheBatchWithItsError) {
  std::string dst = mount_drive('B');
  auto drive = std::make_unique<UnflushableDrive>(veldo::platform::open_host_drive(dst));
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
  EXPECT_EQ(dos_commit_disks(), 0);
}

}  // namespace
