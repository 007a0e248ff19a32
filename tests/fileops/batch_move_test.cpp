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

}  // namespace
