// Moves and copies of whole trees: the host names copied entries keep, what
// a move removes when its source changes between the copy and the removal,
// moves between host drives of one file system, sparse files and links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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

}  // namespace
