// Start-up through the real binary: the platform's options, refused mounts
// and host paths among the program's arguments.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/host_tree.h"
#include "support/command_output.h"

namespace veldo::testing {
namespace {

using Outcome = CommandResult;

// Runs the binary through the shell with input piped in; stderr joins
// stdout.
Outcome run(const std::string& args, const std::string& input = "", const std::string& dir = "/tmp") {
  std::string cmd = "cd '" + dir + "' && printf '" + input + "' | '" VELDO_BINARY_DIR "/veldo' " + args + " 2>&1";
  return run_command(cmd);
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(VELDO_BINARY_DIR "/veldo", X_OK) != 0) GTEST_SKIP() << "veldo not built";
  }
  HostTree tree;
};

TEST_F(StartupTest, VersionAndHelpExitZero) {
  Outcome v = run("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "VELDO  Version 3.91\n");
  Outcome h = run("--help");
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("--mount X:=DIR"), std::string::npos);
  EXPECT_NE(h.out.find("Page Down"), std::string::npos);
}

TEST_F(StartupTest, RefusedMountsNameTheFileAndTheReasonAndExitOne) {
  tree.file("notes.txt", "not a disk image at all");
  struct Case {
    std::string args;
    std::string expect;
  } cases[] = {
      {"--mount B:=" + tree.path("missing"), tree.path("missing") + ": No such file or directory"},
      {"--mount B:=" + tree.path("notes.txt"), tree.path("notes.txt")},
      {"--mount 1:=/tmp", "X:=PATH"},
      {"--mount", "X:=PATH"},
      {"--mount B:=" + tree.path("notes.txt") + "@99999999999", "no partition 99999999999"},
      {"--mount B:=" + tree.root() + " --mount b:=/tmp", "already mounted"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out.find("VELDO  Version"), std::string::npos) << "the program must not start";
  }
}

// IMAGE@0 is the bare volume, as IMAGE alone.
TEST_F(StartupTest, PartitionZeroIsTheBareVolume) {
  if (std::system("command -v mkfs.fat >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dosfstools";
  std::string img = tree.path("vol.img");
  ASSERT_EQ(std::system(("mkfs.fat -C " + img + " 1440 >/dev/null 2>&1").c_str()), 0);
  Outcome r = run("--mount B:=" + img + "@0 B:", "\\033");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("VELDO  Version"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("no partition"), std::string::npos) << r.out;
}

// --format makes the image and exits without starting the program; the
// image mounts; an existing file is never formatted over.
TEST_F(StartupTest, FormatMakesABlankImageThatMountsAndNeverReplacesAFile) {
  std::string img = tree.path("blank.fdi");
  Outcome made = run("--format " + img + ":1.44M");
  EXPECT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(made.out.find("VELDO  Version"), std::string::npos) << made.out;
  EXPECT_EQ(tree.read("blank.fdi").size(), 4096u + 1474560u);
  Outcome mounted = run("--mount B:=" + img + " B:", "\\033");
  EXPECT_EQ(mounted.status, 0) << mounted.out;
  EXPECT_NE(mounted.out.find("VELDO  Version"), std::string::npos) << mounted.out;
  tree.file("keep.hdm", "not to be formatted");
  for (const std::string& args : {"--format " + tree.path("keep.hdm"), "--format " + tree.path("new.hdm:9M"),
                                  std::string("--format")}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.out.find("veldo: --format"), std::string::npos) << args << "\n" << r.out;
  }
  EXPECT_EQ(tree.read("keep.hdm"), "not to be formatted");
  EXPECT_FALSE(tree.exists("new.hdm"));
}

TEST_F(StartupTest, HostPathArgumentsReachTheProgramAsDosPaths) {
  tree.file("Long Name.txt");
  // A file is no directory: the program names the path it was given.
  Outcome r = run("--mount B:=" + tree.root() + " './Long Name.txt'", " ", tree.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[ B:\\LONGNA~1.TXT ]"), std::string::npos) << r.out;
  // The platform's options are gone before the program reads its own.
  EXPECT_EQ(r.out.find("--mount"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace veldo::testing
