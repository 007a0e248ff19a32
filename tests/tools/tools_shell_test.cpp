// The command processor: the command line prefilled from the cursor entry,
// the hand-over around the host shell (terminal state, f10's definition),
// DOS paths made into quoted host paths, and the refusal of image paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/common/host_process.h"
#include "platform/dos/host_command_line.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "platform/host/host_drive.h"
#include "support/listview_support.h"
#include "tools/tools.h"

using namespace listview_test;
using namespace veldo::testing;
using veldo::platform::HostCommand;

namespace {

// What the command processor was given, and the console as it stood while
// it ran.
struct Recorded {
  int calls = 0;
  HostCommand cmd;
  uint8_t f10[16] = {};
  bool key_line_shown = false;
  bool cursor_was_shown = false;
  int status = 0;  // what the run gives back
};
Recorded g_rec;

int record_run(const HostCommand& cmd) {
  ++g_rec.calls;
  g_rec.cmd = cmd;
  keydef_read(KEYDEF_F10, g_rec.f10);
  g_rec.key_line_shown = function_key_line_shown();
  g_rec.cursor_was_shown = cursor_shown();
  return g_rec.status;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShellTest : public ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    page_size = 90;
    g_rec = Recorded{};
    // The host's own shell as the command processor, on a drive of its own.
    veldo::platform::dos_mount(25, veldo::platform::open_host_drive("/bin"));
    veldo::platform::dos_setenv("COMSPEC", "Z:\\SH");
  }
  void TearDown() override {
    veldo::platform::dos_set_host_runner(nullptr);
    ListViewTest::TearDown();
  }
  void record() { veldo::platform::dos_set_host_runner(record_run); }

  // The DOS name the host drive gave a host name in dir ("" = A:'s root).
  std::string alias_of(const std::string& dos_dir, const std::string& pattern) {
    DosFindRecord r;
    if (dos_find_first((dos_dir + pattern).c_str(), 0x07, &r) != 0) return "";
    return r.name;
  }
  // The command prompt's row as the editor first shows it, then ESC.
  std::string prefilled(int c) {
    std::string seen;
    at_this_point([&] { seen = row_text(23); });
    press(SCAN_ESC);
    EXPECT_EQ(run_command(c, &find_records[0]), 0);
    seen.erase(seen.find_last_not_of(' ') + 1);
    return seen;
  }
};

TEST_F(ShellTest, CommandLineIsPrefilledWithTheCursorFileAndItsDestination) {
  list("SUB", {"X.TXT", "D\\"});
  int parent = 0, file = 1, dir = 2;
  EXPECT_EQ(prefilled(file), "コマンド = A:\\SUB\\X.TXT");
  EXPECT_EQ(prefilled(dir), "コマンド =");
  EXPECT_EQ(prefilled(parent), "コマンド =");
  entry_flags[file] |= EF_GONE;
  EXPECT_EQ(prefilled(file), "コマンド =");
  entry_flags[file] &= ~EF_GONE;

  // Two-path view: the namesake in the destination, else the directory.
  mode_flags = MF_TWO_PATH;
  std::string b = mount_drive('B');
  std::filesystem::create_directory(b + "/WORK");
  set_dest("B:\\WORK\\");
  EXPECT_EQ(prefilled(file), "コマンド = A:\\SUB\\X.TXT B:\\WORK");
  std::ofstream(b + "/WORK/X.TXT") << "old";
  EXPECT_EQ(prefilled(file), "コマンド = A:\\SUB\\X.TXT B:\\WORK\\X.TXT");
  set_dest("B:\\");
  EXPECT_EQ(prefilled(file), "コマンド = A:\\SUB\\X.TXT B:\\");
  EXPECT_EQ(std::string(dest_path), "B:\\") << "the destination keeps its final backslash";

  // The file gone from the disk since the listing: nothing to prefill.
  std::filesystem::remove(host("SUB/X.TXT"));
  EXPECT_EQ(prefilled(file), "コマンド =");
}

// A name on a damaged image with a control byte in it: MS-DOS cannot search
// for it, so the line starts empty and the byte never reaches the console.
TEST_F(ShellTest, PrefilledNameNeverActsOnTheConsole) {
  if (std::system("command -v mkfs.fat mcopy >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dosfstools/mtools";
  std::string img = root() + "/disk.img";
  std::string file = root() + "/ab.txt";
  std::ofstream(file) << "x";
  ASSERT_EQ(std::system(("mkfs.fat -C " + img + " 1440 >/dev/null 2>&1 && mcopy -i " + img + " " + file +
                         " ::AB.TXT").c_str()), 0);
  std::string bytes = file_text(img);
  size_t at = bytes.find("AB      TXT");
  ASSERT_NE(at, std::string::npos);
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at + 1));
    f.put('\x01');
  }
  ASSERT_TRUE(mount_image('C', img));
  std::strcpy(source_path, "C:\\");
  source_len = 3;
  entry_count = read_directory(&find_records[0]);
  ASSERT_EQ(entry_count, 1) << screen_dump();
  take_output();
  EXPECT_EQ(prefilled(0), "コマンド =");
  EXPECT_EQ(take_output().find('\x01'), std::string::npos);
}

TEST_F(ShellTest, EscOrAnEmptyLineRunsNothingAndLeavesTheScreen) {
  record();
  list("SUB", {"X.TXT"});
  press(SCAN_ESC);
  EXPECT_EQ(run_command(1, &find_records[0]), 0);
  keys("\x0c\r");  // HOME/CLR empties the line, RETURN
  EXPECT_EQ(run_command(1, &find_records[0]), 0);
  EXPECT_EQ(g_rec.calls, 0);
  EXPECT_EQ(mode_flags & MF_REDRAW, 0);
  EXPECT_EQ(take_output().find("\033[2J"), std::string::npos);
  EXPECT_EQ(row_text(23), std::string(80, ' '));
}

TEST_F(ShellTest, InteractiveShellGetsTheConsoleAndF10AndGivesThemBack) {
  record();
  set_current_dir('A', "SUB", true);
  make_dir("SUB");
  uint8_t f10_before[16];
  keydef_read(KEYDEF_F10, f10_before);
  EXPECT_EQ(run_shell(""), 0);
  ASSERT_EQ(g_rec.calls, 1);
  ASSERT_EQ(g_rec.cmd.argv.size(), 1u) << "no arguments: interactive";
  EXPECT_EQ(std::filesystem::canonical(g_rec.cmd.argv[0]), std::filesystem::canonical("/bin/sh"));
  EXPECT_EQ(g_rec.cmd.dir, host("SUB"));
  EXPECT_FALSE(g_rec.cmd.keeps_output);
  EXPECT_EQ(std::memcmp(g_rec.f10, shell_key_definition, 16), 0) << "f10 types exit while the shell runs";
  EXPECT_TRUE(g_rec.key_line_shown);
  EXPECT_TRUE(g_rec.cursor_was_shown);

  uint8_t f10_after[16];
  keydef_read(KEYDEF_F10, f10_after);
  EXPECT_EQ(std::memcmp(f10_after, f10_before, 16), 0);
  EXPECT_FALSE(function_key_line_shown());
  EXPECT_FALSE(cursor_shown());
  EXPECT_NE(mode_flags & MF_REDRAW, 0);
  std::string out = take_output();
  EXPECT_NE(out.find("\n元の状態に戻る場合は、EXITとコマンド入力して下さい\n"), std::string::npos) << visible(out);
  EXPECT_EQ(row_text(0), std::string(80, ' ')) << "cleared for the redraw";
  // No key was waited for: the script is empty and nothing failed.
}

TEST_F(ShellTest, CommandRunsThroughDashCAndWaitsForAKey) {
  record();
  g_rec.status = 3;  // the command's own failure is not the program's
  list("SUB", {"X.TXT"});
  keys(" rest\r");
  key(0, 'q');  // the key after the output
  EXPECT_EQ(run_command(1, &find_records[0]), 0);
  ASSERT_EQ(g_rec.calls, 1);
  ASSERT_EQ(g_rec.cmd.argv.size(), 3u);
  EXPECT_EQ(g_rec.cmd.argv[1], "-c");
  EXPECT_EQ(g_rec.cmd.argv[2], "'" + host("SUB/X.TXT") + "' rest");
  EXPECT_TRUE(g_rec.cmd.keeps_output);
  EXPECT_NE(output().find("どれかキーを押して下さい"), std::string::npos);
  EXPECT_NE(mode_flags & MF_REDRAW, 0);
}

// A line the command tail cannot hold is refused as the command processor
// refuses it: a message in red with the bell, nothing handed over, the
// screen left as it is and no key waited for.
TEST_F(ShellTest, LineTooLongForTheTailIsRefusedOnTheMessageLine) {
  record();
  std::string line(124, 'x');
  take_output();
  EXPECT_EQ(run_shell(line.c_str()), -1);
  EXPECT_EQ(g_rec.calls, 0);
  std::string out = take_output();
  std::string message = "コマンドラインが長過ぎます";
  EXPECT_EQ(row_text(23, 0, static_cast<int>(message.size())), message);
  EXPECT_EQ(cell_colour(0, 23), 2);
  EXPECT_EQ(bells(out), 1);
  EXPECT_EQ(out.find("\033[2J"), std::string::npos) << "the screen stays";
  EXPECT_EQ(out.find("どれかキーを押して下さい"), std::string::npos);
  EXPECT_EQ(mode_flags & MF_REDRAW, 0);
  EXPECT_FALSE(function_key_line_shown()) << "the console was never given away";
  key(0, 'q');
  line.pop_back();
  EXPECT_EQ(run_shell(line.c_str()), 0);
  EXPECT_EQ(g_rec.calls, 1);
}

// A command processor that is there but cannot be run (no execute bit, as
// a SHELL pointing at a script someone forgot to chmod): the message names
// it, nothing is handed over.
TEST_F(ShellTest, CommandProcessorWithoutExecuteBitIsNamedInTheMessage) {
  record();
  std::string y = mount_drive('Y');
  std::ofstream(y + "/MYSH") << "#!/bin/sh\n";
  chmod((y + "/MYSH").c_str(), 0644);
  if (access((y + "/MYSH").c_str(), X_OK) == 0) GTEST_SKIP() << "running as a user who may execute anything";
  veldo::platform::dos_setenv("COMSPEC", "Y:\\MYSH");
  for (const char* line : {"", "echo"}) {
    take_output();
    EXPECT_EQ(run_shell(line), -1);
    std::string out = take_output();
    std::string message = "コマンドプロセッサ[ Y:\\MYSH ]を起動出来ません";
    EXPECT_EQ(row_text(23, 0, static_cast<int>(message.size())), message);
    EXPECT_EQ(cell_colour(0, 23), 2);
    EXPECT_EQ(bells(out), 1);
    EXPECT_EQ(out.find("\033[2J"), std::string::npos) << "the screen stays";
    EXPECT_EQ(mode_flags & MF_REDRAW, 0);
  }
  EXPECT_EQ(g_rec.calls, 0);
  // A directory is no program either.
  std::filesystem::create_directory(y + "/DIR");
  veldo::platform::dos_setenv("COMSPEC", "Y:\\DIR");
  EXPECT_EQ(run_shell("echo"), -1);
  EXPECT_EQ(g_rec.calls, 0);
}

TEST_F(ShellTest, MissingCommandProcessorIsReportedInRed) {
  record();
  for (const char* comspec : {"", "Z:\\NO-SUCH"}) {
    veldo::platform::dos_setenv("COMSPEC", comspec);
    take_output();
    EXPECT_EQ(run_shell("echo"), -1);
    std::string out = take_output();
    EXPECT_EQ(bells(out), 1);
    std::string message = "コマンドプロセッサ[ COMMAND.COM ]を起動出来ません";
    EXPECT_EQ(row_text(23, 0, static_cast<int>(message.size())), message);
    EXPECT_EQ(cell_colour(0, 23), 2);
    EXPECT_EQ(out.find("\033[2J"), std::string::npos) << "the screen stays";
  }
  EXPECT_EQ(g_rec.calls, 0);
}

// A real shell: a name with the shell's metacharacters is one argument, and
// a command writes through a translated path.
TEST_F(ShellTest, PrefilledNameWithMetacharactersStaysOneArgument) {
  if (access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh";
  make_dir("SRC");
  make_file("SRC/a;rm -rf x", "payload");
  make_file("x", "canary");  // what "rm -rf x" would take, in the shell's directory
  std::string b = mount_drive('B');
  std::filesystem::create_directory(b + "/WORK");
  std::string alias = alias_of("A:\\SRC\\", "A*");
  ASSERT_FALSE(alias.empty());
  std::strcpy(source_path, "A:\\SRC\\");
  source_len = 7;
  entry_count = read_directory(&find_records[0]);
  int c = -1;
  for (int i = 0; i < entry_count; ++i) {
    if (std::string(entry_names[i]).rfind(alias.substr(0, 6), 0) == 0) c = i;
  }
  ASSERT_GE(c, 0);
  mode_flags = MF_TWO_PATH;
  set_dest("B:\\WORK\\");
  // The prefilled "A:\SRC\<alias> B:\WORK": "cp " typed in front of it.
  std::string line = "A:\\SRC\\" + alias + " B:\\WORK";
  for (size_t i = 0; i < line.size(); ++i) press(SCAN_LEFT);
  keys("cp \r");
  key(0, 'q');
  EXPECT_EQ(run_command(c, &find_records[0]), 0);
  EXPECT_EQ(file_text(b + "/WORK/a;rm -rf x"), "payload");
  EXPECT_EQ(file_text(host("x")), "canary");
}

// MS-DOS allows & ( ) ' ` $ in names, and the shell ends or reads a word
// at them: a prefilled path holding one comes in double quotes, so the line
// as prefilled still names the file, and a command typed in front of it
// runs on it.
TEST_F(ShellTest, PrefilledPathsWithShellCharactersAreQuoted) {
  if (access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh";
  struct Case {
    const char* name;
    bool quoted;
  } cases[] = {{"A&B.TXT", true}, {"COPY(1).TXT", true}, {"IT'S.TXT", true},
               {"$HOME.TXT", true}, {"A`B`.TXT", true}, {"PLAIN.TXT", false}};
  make_dir("SRC");
  std::string b = mount_drive('B');
  std::filesystem::create_directory(b + "/WORK");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    make_file(std::string("SRC/") + k.name, k.name);
    std::strcpy(source_path, "A:\\SRC\\");
    source_len = 7;
    entry_count = read_directory(&find_records[0]);
    int c = -1;
    std::string base = k.name, ext = base.substr(base.find('.') + 1);
    base.resize(base.find('.'));
    for (int i = 0; i < entry_count; ++i) {
      std::string slot = entry_names[i];  // "NAME    .EXT"
      if (slot.rfind(base + std::string(8 - base.size(), ' ') + "." + ext, 0) == 0) c = i;
    }
    ASSERT_GE(c, 0);
    mode_flags = MF_TWO_PATH;
    set_dest("B:\\WORK\\");
    std::string src = std::string("A:\\SRC\\") + k.name;
    if (k.quoted) src = "\"" + src + "\"";
    std::string line = src + " B:\\WORK";
    EXPECT_EQ(prefilled(c), "コマンド = " + line);
    for (size_t i = 0; i < line.size(); ++i) press(SCAN_LEFT);
    keys("cp \r");
    key(0, 'q');
    EXPECT_EQ(run_command(c, &find_records[0]), 0);
    EXPECT_EQ(file_text(b + "/WORK/" + k.name), k.name);
    std::filesystem::remove(host(std::string("SRC/") + k.name));
  }
}

TEST_F(ShellTest, CommandWritesThroughATranslatedPathInTheCurrentDirectory) {
  if (access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh";
  make_dir("DIR");
  set_current_dir('A', "DIR", true);
  std::string b = mount_drive('B');
  key(0, 'q');
  EXPECT_EQ(run_shell("pwd > B:\\OUT.TXT; echo made > A:\\DIR\\NEW.TXT"), 0);
  EXPECT_EQ(file_text(b + "/OUT.TXT"), host("DIR") + "\n");
  std::string made;
  for (auto& e : std::filesystem::directory_iterator(host("DIR"))) made = file_text(e.path());
  EXPECT_EQ(made, "made\n");
  // The shell's failure is the command's business.
  key(0, 'q');
  EXPECT_EQ(run_shell("exit 7"), 0);
}

// --- the command line for the host shell ----------------------------------------

class HostLineTest : public ProgramTest {};

TEST_F(HostLineTest, DrivePathsBecomeQuotedHostPaths) {
  make_file("SUB/x.txt");
  make_file("SUB/it's.txt");
  make_file("SUB/.hidden.txt");
  make_file("SUB/a&b.txt");
  make_file("SUB/longfile.txt");  // what LongFileName.txt would be cut to
  std::string b = mount_drive('B');
  std::string sub = host("SUB");
  struct Case {
    std::string dos, host;
  } cases[] = {
      {"echo hi", "echo hi"},
      {"cat A:\\SUB\\X.TXT", "cat '" + sub + "/x.txt'"},
      {"cat a:/sub/x.txt", "cat '" + sub + "/x.txt'"},
      {"cat A:\\SUB\\", "cat '" + sub + "'"},
      {"ls B:\\", "ls '" + b + "'"},
      {"cat \"A:\\SUB\\IT'S.TXT\"", "cat \"" + sub + "/it's.txt\""},
      {"echo hi>A:\\SUB\\X.TXT|cat", "echo hi>'" + sub + "/x.txt'|cat"},
      {"mkdir A:\\NEW\\DEEP", "mkdir '" + root() + "/NEW/DEEP'"},
      {"echo \"A:\\SUB\\IT'S.TXT\" 'A:\\SUB\\X.TXT'", "echo \"" + sub + "/it's.txt\" '" + sub + "/x.txt'"},
      {"echo \"$A:\\SUB\"", "echo \"$" + sub + "\""},
      // A quote the shell takes as a plain byte (escaped) opens nothing, and
      // an escaped one inside double quotes ends nothing: the path is quoted
      // for where the shell really is.
      {"echo it\\'s A:\\SUB\\X.TXT", "echo it\\'s '" + sub + "/x.txt'"},
      {"echo \\\"A:\\SUB\\X.TXT", "echo \\\"'" + sub + "/x.txt'"},
      {"echo \"a\\\" A:\\SUB\\IT'S.TXT\"", "echo \"a\\\" " + sub + "/it's.txt\""},
      // $A: outside quotes is the shell's variable A (and $'...' a quote of
      // its own in some shells): left as typed.
      {"echo $A:\\SUB", "echo $A:\\SUB"},
      // A command substitution is a command of its own, also inside double
      // quotes: its paths are quoted as outside quotes and end at its
      // closing byte; after it the double quotes go on.
      {"echo \"$(cat A:\\SUB\\X.TXT)\"", "echo \"$(cat '" + sub + "/x.txt')\""},
      {"echo \"$(cat \"A:\\SUB\\IT'S.TXT\")\"", "echo \"$(cat \"" + sub + "/it's.txt\")\""},
      {"echo \"`cat A:\\SUB\\X.TXT`\"", "echo \"`cat '" + sub + "/x.txt'`\""},
      {"echo \"$(echo $((1+2)) A:\\SUB\\X.TXT) A:\\SUB\\IT'S.TXT\"",
       "echo \"$(echo $((1+2)) '" + sub + "/x.txt') " + sub + "/it's.txt\""},
      {"echo $(cat A:\\SUB\\X.TXT)", "echo $(cat '" + sub + "/x.txt')"},
      // A pattern names its matches (not hidden ones); none: the pattern.
      {"ls A:\\SUB\\X*.*", "ls '" + sub + "/x.txt'"},
      {"ls A:\\SUB\\I??S.*", "ls '" + sub + "/it'\\''s.txt'"},
      {"ls A:\\SUB\\*.NO", "ls '" + sub + "/*.NO'"},
      // Left as typed: no drive, a drive that does not exist, a letter
      // inside a word, a drive without a separator.
      {"cat SUB\\X.TXT", "cat SUB\\X.TXT"},
      {"cat Q:\\X", "cat Q:\\X"},
      {"curl http://x", "curl http://x"},
      {"cat A:X.TXT", "cat A:X.TXT"},
      {"echo 日本 A:\\SUB", "echo " + utf8(u8"日本") + " '" + sub + "'"},
      // A path ends where the shell ends the word: at an unquoted blank or
      // one of & | ; < > ( ); what follows reaches the shell as typed.
      {"cd A:\\SUB&&ls", "cd '" + sub + "'&&ls"},
      {"(cd A:\\SUB)", "(cd '" + sub + "')"},
      {"cat A:\\SUB\\X.TXT|wc -c;ls", "cat '" + sub + "/x.txt'|wc -c;ls"},
      {"<A:\\SUB\\X.TXT cat>B:\\O.TXT", "<'" + sub + "/x.txt' cat>'" + b + "/O.TXT'"},
      {"cat A:\\SUB\\X.TXT\tA:\\SUB\\X.TXT\nls", "cat '" + sub + "/x.txt'\t'" + sub + "/x.txt'\nls"},
      // '#' inside a word is no comment; SUB#COMMENT names nothing.
      {"ls A:\\SUB#comment", "ls '" + root() + "/SUB#comment'"},
      // A component that names no entry exactly passes as typed, never cut
      // to 8.3 onto another name; the parts that exist take the host's case.
      {"cat A:\\SUB\\X.TXTJUNK", "cat '" + sub + "/X.TXTJUNK'"},
      {"cat a:\\sub\\LongFileName.txt", "cat '" + sub + "/LongFileName.txt'"},
      {"mkdir A:\\SUB\\new", "mkdir '" + sub + "/new'"},
      {"mkdir A:\\sub\\new\\Deeper\\x.txt", "mkdir '" + sub + "/new/Deeper/x.txt'"},
      {"mkdir A:\\SUB\\表", "mkdir '" + sub + "/" + utf8(u8"表") + "'"},
      {"cat A:\\SUB\\..\\SUB\\.\\X.TXT", "cat '" + sub + "/x.txt'"},
      {"cat A:\\..\\X", "cat A:\\..\\X"},
      // The user's quotes hold what would end the word; a backslash is the
      // separator, never an escape.
      {"cat \"A:\\SUB\\A&B.TXT\" x", "cat \"" + sub + "/a&b.txt\" x"},
      {"cat A:\\SUB\\'A&B.TXT' x", "cat '" + sub + "/a&b.txt' x"},
      {"cat \"A:\\SUB\"\\X.TXT;ls", "cat \"" + sub + "/x.txt\";ls"},
      {"cat A:\\SUB\\A\\&B.TXT", "cat '" + sub + "/A/'&B.TXT"},
      // An apostrophe opens a quote, as the shell reads it: left open, the
      // shell refuses the line as it would refuse it typed.
      {"cat A:\\SUB\\IT'S.TXT", "cat '" + sub + "/ITS.TXT"},
  };
  for (const Case& k : cases) {
    std::string out, refused;
    EXPECT_TRUE(veldo::platform::host_command_line(k.dos, out, refused)) << k.dos;
    EXPECT_EQ(out, k.host) << k.dos;
  }
  // Several matches: one word each, in the directory's order.
  std::string out, refused;
  ASSERT_TRUE(veldo::platform::host_command_line("ls A:\\SUB\\*.TXT", out, refused));
  std::vector<std::string> words = {"'" + sub + "/x.txt'", "'" + sub + "/it'\\''s.txt'", "'" + sub + "/a&b.txt'",
                                    "'" + sub + "/longfile.txt'"};
  size_t length = std::string("ls").size();
  for (const std::string& w : words) {
    EXPECT_NE(out.find(" " + w), std::string::npos) << out;
    length += 1 + w.size();
  }
  EXPECT_EQ(out.size(), length) << out;
}

TEST_F(HostLineTest, PathOnAnImageDriveRunsNothingAndSaysSo) {
  if (std::system("command -v mkfs.fat >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dosfstools";
  std::string img = root() + "/disk.img";
  ASSERT_EQ(std::system(("mkfs.fat -C " + img + " 1440 >/dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(mount_image('C', img));
  veldo::platform::dos_mount(25, veldo::platform::open_host_drive("/bin"));

  std::string out, refused;
  EXPECT_FALSE(veldo::platform::host_command_line("cp A:\\X C:\\SUB\\Y.TXT", out, refused));
  EXPECT_EQ(refused, "C:\\SUB\\Y.TXT");

  // Through Load and Execute Program: the refusal on standard error, and
  // the line not run (it would have made the marker first).
  char tmpl[] = "/tmp/veldo-shell-err-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  int saved = dup(2);
  dup2(fd, 2);
  int r = dos_exec("Z:\\SH", "/c echo > A:\\MARK; cat C:\\X.TXT");
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::string said = file_text(tmpl);
  unlink(tmpl);
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(std::filesystem::exists(host("MARK")));
  EXPECT_NE(said.find("C:\\X.TXT is on a disk image"), std::string::npos) << said;
}

}  // namespace
