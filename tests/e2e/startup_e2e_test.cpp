// The real binary at start-up and between cycles, as a user meets it in a
// shell: the usage and the bad option through pipes, the disk prompt and the
// parameter prompt with input piped in and typed in a tmux pane.
#include <gtest/gtest.h>

#include "e2e/tmux_pane.h"
#include "support/temp_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using e2e::quote;
inline std::string capture(const std::string& cmd) { return e2e::run(cmd); }

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class StartupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = veldo::testing::make_temp_dir("veldo-e2e-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs veldo in the temp directory with stdin from the text, stdout and
  // stderr into files (pipes and files: the plain line form, in UTF-8, with
  // no escape sequences and no bell: those only reach a terminal).
  RunResult run(const std::string& args, const std::string& input) {
    std::ofstream(dir_ / "in.txt", std::ios::binary) << input;
    std::string cmd = "cd " + quote(dir_.string()) + " && " + quote(VELDO_BINARY_DIR "/veldo") + " " + args +
                      " <in.txt >out.txt 2>err.txt";
    int raw = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir_ / "out.txt");
    r.err = slurp(dir_ / "err.txt");
    return r;
  }

  fs::path dir_;
};

const char* const USAGE =
    "\n\t書式 : VELDO [/A] [<パス名>]\n"
    "\n\t\tファイル・ディレクトリの削除や属性変更 .....\n"
    "\n\t書式 : VELDO [/A] <ソース・パス名> <デスティネーション・パス名>\n"
    "\n\t\tファイル・ディレクトリの複写や移動 .....\n"
    "\n\tオプション /A ：システムファイル属性も対象\n";

TEST_F(StartupE2E, UsagePrintsLikeAnyCommandAndExitsZero) {
  RunResult r = run("/?", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("\nVELDO  Version 3.91\n") + USAGE);
}

// The console says what MS-DOS users read; standard error names --help.
TEST_F(StartupE2E, BadOptionRingsExitsOneAndPointsToHelp) {
  for (const char* option : {"-x", "-h", "--bogus"}) {
    SCOPED_TRACE(option);
    RunResult r = run(option, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nVELDO  Version 3.91\n\n\tオプションの指定が違います\n");
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(option), std::string::npos) << r.err;
  }
  RunResult a = run("-A " + quote(dir_.string()), "");
  EXPECT_EQ(a.err.find("--help"), std::string::npos) << "-A is the program's own";
}

TEST_F(StartupE2E, EmptyDriveThenEmptyParameterLineEndsWithStatusZero) {
  fs::create_directories(dir_ / "empty");
  RunResult r = run("--mount B:=" + quote((dir_ / "empty").string()) + " B:\\\\", " \n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nVELDO  Version 3.91\n"
            "\nディスクの準備が出来たら、どれかキーを押して下さい"
            "\n\t少々お待ち下さい"
            "\n\t[ B:\\ ]に、ファイルがありません\n"
            "\nパラメータ = "
            "\n");  // the shell's prompt gets a line of its own
}

TEST_F(StartupE2E, EndOfInputAtTheParameterPromptIsAnAbnormalEnd) {
  RunResult r = run("A:\\\\NO\\\\SUCH\\\\DIR", " ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nVELDO  Version 3.91\n"
            "\nディスクの準備が出来たら、どれかキーを押して下さい"
            "\n\t少々お待ち下さい"
            "\n\tディレクトリ[ A:\\NO\\SUCH\\DIR ]が見つかりません\n"
            "\nパラメータ = "
            "\n\t異常終了しました！\n");
}

// A '/' with another '/' after it is a host path, never the /A option: a
// missing one is a directory not found, under its DOS path.
TEST_F(StartupE2E, AMissingHostPathStartingWithSlashAIsNoOption) {
  RunResult r = run("/archive-veldo-missing/old", " ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("システムファイル属性も対象とします"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ディレクトリ[ A:\\ARCHIVE-VELDO-MISSING\\OLD ]が見つかりません"), std::string::npos) << r.out;
}

// Started in a directory that was removed: the nearest existing parent is
// listed, never the root of the host, and a line says so.
TEST_F(StartupE2E, ARemovedWorkingDirectoryStartsInItsNearestParent) {
  fs::create_directories(dir_ / "keep" / "gone" / "deeper");
  std::ofstream(dir_ / "keep" / "MARKER.TXT") << "x";
  std::ofstream(dir_ / "in.txt", std::ios::binary) << "x\033[21~y";
  std::string deeper = (dir_ / "keep" / "gone" / "deeper").string();
  std::string cmd = "cd " + quote(deeper) + " && rm -r " + quote((dir_ / "keep" / "gone").string()) +
                    " && PWD=" + quote(deeper) + " " + quote(VELDO_BINARY_DIR "/veldo") + " <" +
                    quote((dir_ / "in.txt").string()) + " >" + quote((dir_ / "out.txt").string()) + " 2>" +
                    quote((dir_ / "err.txt").string());
  int raw = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  std::string err = slurp(dir_ / "err.txt");
  EXPECT_NE(err.find("no longer exists; starting in " + (dir_ / "keep").string()), std::string::npos) << err;
  std::string out = slurp(dir_ / "out.txt");
  EXPECT_EQ(out.find("ファイルがありません"), std::string::npos) << out;
}

TEST_F(StartupE2E, HostPathArgumentsAreListedUnderTheirDosPaths) {
  fs::create_directories(dir_ / "src" / "sub");
  RunResult r = run("--mount D:=" + quote(dir_.string()) + " ./src ./src", " \n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n\t送り側と受け側は同じパス名にできません\n"), std::string::npos) << r.out;
}

// --cd-file FILE (or VELDO_CD_FILE) gets, at the end, the host path of the
// directory listed last, here after RETURN opened SUB; an image drive leaves
// the file empty.
TEST_F(StartupE2E, TheCdFileGetsTheHostPathOfTheDirectoryListedLast) {
  fs::create_directories(dir_ / "start" / "sub");
  std::string cd_file = (dir_ / "cd.txt").string();
  const std::string open_sub_and_quit = "x\033[C\r\033[21~y";
  struct Case {
    const char* what;
    std::string args;
    std::string env;
    std::string want;
  } cases[] = {
      {"the option", "--cd-file " + quote(cd_file) + " start", "", (dir_ / "start" / "sub").string()},
      {"the option with =", "--cd-file=" + quote(cd_file) + " start", "", (dir_ / "start" / "sub").string()},
      {"the environment", "start", "VELDO_CD_FILE=" + quote(cd_file) + " ", (dir_ / "start" / "sub").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(cd_file);
    std::ofstream(dir_ / "in.txt", std::ios::binary) << open_sub_and_quit;
    std::string cmd = "cd " + quote(dir_.string()) + " && " + c.env + quote(VELDO_BINARY_DIR "/veldo") + " " + c.args +
                      " <in.txt >out.txt 2>err.txt";
    int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << slurp(dir_ / "err.txt");
    EXPECT_EQ(slurp(cd_file), c.want) << slurp(dir_ / "out.txt");
  }
  if (std::system("command -v mkfs.fat mmd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dosfstools/mtools";
  std::string img = (dir_ / "fd.img").string();
  ASSERT_EQ(std::system(("mkfs.fat -C " + quote(img) + " 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 mmd -i " + quote(img) +
                         " ::/SUB").c_str()),
            0);
  std::ofstream(cd_file) << "/old";
  RunResult r = run("--cd-file " + quote(cd_file) + " --mount B:=" + quote(img) + " B:\\", open_sub_and_quit);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(cd_file), "") << "an image drive has no host path";
}

// On a terminal: the disk prompt takes one key without echo, the parameter
// prompt reads a typed line.
TEST_F(StartupE2E, PromptsReadKeysAndLinesOnATerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::create_directories(dir_ / "empty");
  e2e::Pane pane(dir_.string(), "--mount B:=" + quote((dir_ / "empty").string()) + " B:");
  auto screen = [&] { return pane.screen(); };
  auto wait_for = [&](const std::string& text) { return pane.wait_for(text); };

  EXPECT_TRUE(wait_for("どれかキーを押して下さい")) << screen();
  pane.send("x");
  EXPECT_TRUE(wait_for("パラメータ =")) << screen();
  std::string s = screen();
  EXPECT_NE(s.find("[ B:\\ ]に、ファイルがありません"), std::string::npos) << s;
  EXPECT_EQ(s.find("下さいx"), std::string::npos) << "the disk prompt's key is not echoed\n" << s;

  pane.send(quote("b:") + " Enter");
  // A second cycle on the same drive: a second disk prompt after the line.
  EXPECT_TRUE(wait_for("パラメータ = b:")) << screen();
  pane.send("Escape");
  EXPECT_TRUE(wait_for("EXIT=0")) << screen();
}

}  // namespace
