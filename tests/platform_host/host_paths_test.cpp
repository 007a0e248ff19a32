// Host paths on the command line turned into DOS paths.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/host_tree.h"

namespace veldo::testing {
namespace {

using veldo::platform::dos_argument;
using veldo::platform::host_path_to_dos;
using veldo::platform::is_host_path_argument;

class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    veldo::platform::dos_reset_machine();
    tree.dir("work");
    tree.dir("work/Long Directory");
    tree.dir("work/Long Directory/sub");
    tree.dir("mnt");
    tree.dir("mnt/usb");
    tree.file("mnt/usb/readme.txt");
    // A: is the tree (standing in for the host root), E: a drive inside it.
    veldo::platform::dos_mount(0, veldo::platform::open_host_drive(tree.root()));
    veldo::platform::dos_mount(4, veldo::platform::open_host_drive(tree.path("mnt/usb")));
    char buf[4096];
    saved_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
  }
  void TearDown() override {
    if (chdir(saved_cwd_.c_str()) != 0) {
    }
    veldo::platform::dos_reset_machine();
  }

  HostTree tree;
  std::string saved_cwd_;
};

TEST(HostPathArgument, WhichArgumentsAreHostPaths) {
  struct Case {
    const char* arg;
    bool host;
  } cases[] = {
      {"/A", false},  {"/?", false},       {"/x", false},    {"/tmp", true}, {"~/src", true}, {"~", true},
      {"./docs", true}, {"..", true},      {".", true},      {"A:\\DOS", false}, {"\\TMP", false},
      {"B:", false},   {"SUB", false},     {"a/b", true},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_host_path_argument(c.arg), c.host) << c.arg;
}

TEST_F(HostPathTest, LongestRootWinsAndComponentsShowTheirAliases) {
  EXPECT_EQ(host_path_to_dos(tree.path("work/Long Directory/sub")), "A:\\WORK\\LONGDI~1\\SUB");
  EXPECT_EQ(host_path_to_dos(tree.path("mnt/usb/readme.txt")), "E:\\README.TXT");
  EXPECT_EQ(host_path_to_dos(tree.path("mnt/usb")), "E:\\");
  EXPECT_EQ(host_path_to_dos(tree.path("mnt")), "A:\\MNT");
  EXPECT_EQ(host_path_to_dos(tree.path("work//./x/../Long Directory/")), "A:\\WORK\\LONGDI~1");
  EXPECT_EQ(host_path_to_dos(tree.path("work/nothing")), "");
  EXPECT_EQ(host_path_to_dos("/proc"), "");  // on no drive: A: is the tree here
}

// A host path on the command line to a directory that is not there must
// still reach the program as a path on its drive: given as typed, an
// absolute one would be read as a switch ("/tmp/gone" as /t...) and refused
// as a bad option, not as a missing directory.
TEST_F(HostPathTest, APathToNothingKeepsItsDriveAndItsMissingPartAsTyped) {
  struct Case {
    const char* host;
    const char* dos;
  } cases[] = {
      {"work/nothing", "A:\\WORK\\NOTHING"},
      {"work/Long Directory/gone/deeper", "A:\\WORK\\LONGDI~1\\GONE\\DEEPER"},
      {"work/gone/../Long Directory", "A:\\WORK\\LONGDI~1"},
      {"mnt/usb/gone", "E:\\GONE"},
      {"work/\xe6\x97\xa5\xe6\x9c\xac", "A:\\WORK\\\x93\xfa\x96\x7b"},  // a Japanese name
      {"nope/x", "A:\\NOPE\\X"},
  };
  for (const auto& c : cases) EXPECT_EQ(dos_argument(tree.path(c.host)), c.dos) << c.host;
  ASSERT_EQ(chdir(tree.path("work").c_str()), 0);
  EXPECT_EQ(dos_argument("./gone"), "A:\\WORK\\GONE");
  EXPECT_EQ(dos_argument("../gone/x"), "A:\\GONE\\X");
  // What leads to nothing and may be meant otherwise stays as typed: options
  // of which only the letter counts, a DOS path written with slashes, a
  // relative name that the program resolves itself.
  for (const char* typed : {"/AA", "/?x", "B:/SUB/X", "gone/x", "-a/b"}) {
    EXPECT_EQ(dos_argument(typed), typed);
  }
  // A '/' and another '/' make a host path, never an option: /archive/old is
  // no /A.
  EXPECT_EQ(dos_argument(tree.path("archive/old")), "A:\\ARCHIVE\\OLD");
}

// A plain name's DOS path is told without reading its directory, unless a
// case variant sorting before it takes the plain name: either way it is the
// name the directory's listing shows.
TEST_F(HostPathTest, PlainNamesGetTheNameTheirListingShows) {
  struct Case {
    std::vector<std::string> names;
    std::string asked;
    std::string dos;
  } cases[] = {
      {{"child"}, "child", "CHILD"},
      {{"child", "CHILD"}, "child", "CHILD~1"},
      {{"child", "CHILD"}, "CHILD", "CHILD"},
      {{"Child", "child"}, "child", "CHILD~1"},
      {{"Child", "child"}, "Child", "CHILD"},
      {{"readme.txt", "README.TXT"}, "readme.txt", "README~1.TXT"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string dir = "case" + std::to_string(n++);
    tree.dir(dir);
    for (const auto& name : c.names) tree.dir(dir + "/" + name);
    veldo::platform::dos_reset_machine();
    veldo::platform::dos_mount(0, veldo::platform::open_host_drive(tree.root()));
    EXPECT_EQ(host_path_to_dos(tree.path(dir + "/" + c.asked)), "A:\\" + std::string("CASE") + dir.substr(4) + "\\" + c.dos)
        << c.asked;
  }
}

TEST_F(HostPathTest, LinksAreFollowedToTheRealPlace) {
  ASSERT_EQ(symlink("work/Long Directory", tree.path("shortcut").c_str()), 0);
  EXPECT_EQ(host_path_to_dos(tree.path("shortcut/sub")), "A:\\WORK\\LONGDI~1\\SUB");
  ASSERT_EQ(symlink("mnt/usb", tree.path("usb").c_str()), 0);
  EXPECT_EQ(host_path_to_dos(tree.path("usb/readme.txt")), "E:\\README.TXT");
}

TEST_F(HostPathTest, RelativeAndHomePathsAreExpanded) {
  ASSERT_EQ(chdir(tree.path("work").c_str()), 0);
  EXPECT_EQ(dos_argument("./Long Directory"), "A:\\WORK\\LONGDI~1");
  EXPECT_EQ(dos_argument(".."), "A:\\");
  EXPECT_EQ(dos_argument("../mnt/usb/readme.txt"), "E:\\README.TXT");
  const char* home = getenv("HOME");
  std::string saved = home ? home : "";
  setenv("HOME", tree.path("mnt").c_str(), 1);
  EXPECT_EQ(dos_argument("~/usb"), "E:\\");
  EXPECT_EQ(dos_argument("~"), "A:\\MNT");
  if (home) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");
}

TEST_F(HostPathTest, OtherArgumentsPassAsShiftJisText) {
  EXPECT_EQ(dos_argument("/A"), "/A");
  EXPECT_EQ(dos_argument("B:\\SUB"), "B:\\SUB");

  EXPECT_EQ(dos_argument("./\xe6\x97\xa5\xe6\x9c\xac"), "./\x93\xfa\x96\x7b");
}

}  // namespace
}  // namespace veldo::testing
