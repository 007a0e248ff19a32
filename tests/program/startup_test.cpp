// Start-up, the work cycle and the parameter prompt, driven by scripted
// keys, with what reaches the console checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"
#include "support/test_console.h"
#include "support/program_fixture.h"

namespace {

namespace vt = veldo::testing;
using vt::ProgramTest;
using vt::visible;

const std::string BANNER = "\033[0;37m\nVELDO  Version 3.91\n";
const std::string USAGE =
    "\n\t書式 : VELDO [/A] [<パス名>]\n"
    "\n\t\tファイル・ディレクトリの削除や属性変更 .....\n"
    "\n\t書式 : VELDO [/A] <ソース・パス名> <デスティネーション・パス名>\n"
    "\n\t\tファイル・ディレクトリの複写や移動 .....\n"
    "\n\tオプション /A ：システムファイル属性も対象\n";
const std::string BAD_OPTION = "\n\tオプションの指定が違います\n\a";
const std::string SYSTEM_FILES = "\n\tシステムファイル属性も対象とします\n";
const std::string DISK_PROMPT = "\033[0;33m\nディスクの準備が出来たら、どれかキーを押して下さい\033[0;37m";
const std::string PLEASE_WAIT = "\n\t少々お待ち下さい";
const std::string PARAMETER_PROMPT = "\nパラメータ = \033[K";
const std::string SAME_PATH = "\n\t送り側と受け側は同じパス名にできません\n\a";
const std::string ABNORMAL_END = "\n\t異常終了しました！\n\a\033[2J";
const std::string CLEAR_SCREEN = "\033[2J";

std::string no_files(const std::string& dir) { return "\a\n\t[ " + dir + " ]に、ファイルがありません\n"; }
std::string not_found(const std::string& dir) { return "\n\tディレクトリ[ " + dir + " ]が見つかりません\n\a"; }

// One line typed at the parameter prompt.
void type_line(const std::string& line) { vt::keys(line + "\r"); }
// Any key at the disk prompt.
void disk_ready() { vt::keys(" "); }

class StartupTest : public ProgramTest {
 protected:
  void expect_output(const std::string& expected) { EXPECT_EQ(visible(take()), visible(expected)); }
};

TEST_F(StartupTest, UsageIsPrintedForTheQuestionMarkOptionAlone) {
  for (auto args : {std::vector<std::string>{"/?"}, {"-?"}, {"/?", "A:\\", "B:\\"}}) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(run_program(args), 0);
    expect_output(BANNER + USAGE);
  }
}

TEST_F(StartupTest, BadOptionRingsAndEndsWithStatusOne) {
  for (const char* option : {"-x", "/B", "-", "/"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(run_program({option}), 1);
    expect_output(BANNER + BAD_OPTION);
  }
}

TEST_F(StartupTest, EscOrCtrlCAtTheDiskPromptEndsWithoutReadingAnything) {
  for (uint8_t ch : {uint8_t{0x1B}, uint8_t{0x03}}) {
    SCOPED_TRACE(int(ch));
    vt::key(ch == 0x1B ? vt::SCAN_ESC : 0x2E, ch);
    // A path that would give a message if it were looked at.
    EXPECT_EQ(run_program({"A:\\NONE"}), 0);
    expect_output(BANNER + DISK_PROMPT + CLEAR_SCREEN);
    EXPECT_EQ(copy_buffer, nullptr) << "the work buffer is given back";
  }
}

TEST_F(StartupTest, SystemOptionSetsTheSearchMaskForTheRun) {
  // An empty root: the cycle fails and the parameter prompt follows; an
  // empty line there ends the program without clearing the screen.
  for (const char* option : {"/A", "-a", "/Axyz"}) {
    SCOPED_TRACE(option);
    find_attr = 0;
    disk_ready();
    type_line("");
    EXPECT_EQ(run_program({option}), 0);
    expect_output(BANNER + SYSTEM_FILES + DISK_PROMPT + PLEASE_WAIT + no_files("A:\\") + PARAMETER_PROMPT);
    EXPECT_EQ(find_attr, 0x17);
  }
  disk_ready();
  type_line("");
  EXPECT_EQ(run_program({}), 0);
  EXPECT_EQ(find_attr, 0x13);
}

TEST_F(StartupTest, OnlyTheFirstArgumentCanBeAnOption) {
  mount_drive('B');
  disk_ready();
  type_line("");
  // "/A" in second place is the destination path (and cannot be resolved).
  EXPECT_EQ(run_program({"B:\\", "/A"}), 0);
  expect_output(BANNER + DISK_PROMPT + PLEASE_WAIT + not_found("/A") + PARAMETER_PROMPT);
  EXPECT_EQ(find_attr, 0x13);
}

TEST_F(StartupTest, EndOfInputAtTheParameterPromptIsAnAbnormalEndWithStatusZero) {
  disk_ready();
  vt::end_of_input();
  EXPECT_EQ(run_program({"A:\\NONE"}), 0);
  expect_output(BANNER + DISK_PROMPT + PLEASE_WAIT + not_found("A:\\NONE") + PARAMETER_PROMPT + ABNORMAL_END);
  EXPECT_EQ(copy_buffer, nullptr);
}

TEST_F(StartupTest, MissingDriveGivesNoMessageAndTheParameterPrompt) {
  disk_ready();
  type_line("");
  EXPECT_EQ(run_program({"Q:\\"}), 0);
  expect_output(BANNER + DISK_PROMPT + PLEASE_WAIT + PARAMETER_PROMPT);
}

TEST_F(StartupTest, SourceAndDestinationResolvingAlikeGiveTheSamePathMessage) {
  make_dir("DOS");
  make_file("DOS/X.TXT");
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"A:\\", "A:\\"}},
      {{"A:\\DOS", "a:\\dos\\"}},
      {{"a:\\dos", "A:\\DOS", "B:\\"}},  // the third path is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    disk_ready();
    type_line("");
    EXPECT_EQ(run_program(c.args), 0);
    expect_output(BANNER + DISK_PROMPT + PLEASE_WAIT + SAME_PATH + PARAMETER_PROMPT);
  }
}

TEST_F(StartupTest, UnresolvedDestinationEndsTheCycleBeforeAnyRead) {
  make_file("X.TXT");
  disk_ready();
  type_line("");
  EXPECT_EQ(run_program({"A:\\", "A:\\NODIR"}), 0);
  expect_output(BANNER + DISK_PROMPT + PLEASE_WAIT + not_found("A:\\NODIR") + PARAMETER_PROMPT);
}

TEST_F(StartupTest, ArgumentLongerThanThePathBufferIsRefusedAsTooLong) {
  disk_ready();
  type_line("");
  EXPECT_EQ(run_program({"A:\\" + std::string(200, 'X')}), 0);
  expect_output(BANNER + DISK_PROMPT + PLEASE_WAIT + "\n\tパス名が長過ぎます\n\a" + PARAMETER_PROMPT);
}

TEST_F(StartupTest, ParameterLineGivesTheNextCyclesPaths) {
  mount_drive('B');
  mount_drive('C');
  std::filesystem::create_directories(host_on('B', "WORK"));
  struct Case {
    const char* line;
    std::string then;  // what the next cycle writes after "少々お待ち下さい"
  };
  const Case cases[] = {
      {"C:\\", no_files("C:\\")},             // one path: one-path cycle on it
      {"c:", no_files("C:\\")},
      {"   ", no_files("A:\\")},              // blanks only: the current directory
      {"C:\\ c:", SAME_PATH},                 // two paths: a two-path cycle
      {"C:\\  B:\\NONE", not_found("B:\\NONE")},
      {"C:\\ c:\\ B:\\WORK", SAME_PATH},      // a third word is ignored
      {"B:\\NONE", not_found("B:\\NONE")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    disk_ready();
    type_line(c.line);
    disk_ready();
    type_line("");
    EXPECT_EQ(run_program({"C:\\"}), 0);
    expect_output(BANNER + DISK_PROMPT + PLEASE_WAIT + no_files("C:\\") + PARAMETER_PROMPT + DISK_PROMPT +
                  PLEASE_WAIT + c.then + PARAMETER_PROMPT);
  }
}

TEST_F(StartupTest, HostPathsAtTheParameterPromptBecomeDosPaths) {
  std::string c_root = mount_drive('C');
  make_dir("WORK");
  std::string missing = host("NONE");

  disk_ready();
  type_line(c_root);                              // the root of drive C:
  disk_ready();
  type_line(host("WORK") + " " + host("WORK"));  // both words turned into A:\WORK
  disk_ready();
  type_line(missing);                             // leads to nothing: named on its drive, as on the command line
  disk_ready();
  type_line("");
  EXPECT_EQ(run_program({"C:\\"}), 0);
  const std::string cycle = PARAMETER_PROMPT + DISK_PROMPT + PLEASE_WAIT;
  expect_output(BANNER + DISK_PROMPT + PLEASE_WAIT + no_files("C:\\") + cycle + no_files("C:\\") + cycle +
                SAME_PATH + cycle + not_found("A:\\NONE") + PARAMETER_PROMPT);
}

TEST_F(StartupTest, ParameterLineIsCutAt127Characters) {
  mount_drive('C');
  disk_ready();
  // 130 characters: "C:\" and blanks up to 127, then "B:\" beyond the cut.
  type_line("C:\\" + std::string(124, ' ') + "B:\\");
  disk_ready();
  type_line("");
  EXPECT_EQ(run_program({"C:\\"}), 0);
  std::string out = take();
  EXPECT_EQ(visible(out.substr(out.size() - (no_files("C:\\") + PARAMETER_PROMPT).size())),
            visible(no_files("C:\\") + PARAMETER_PROMPT))
      << "a one-path cycle on C:\\ only";
}

TEST_F(StartupTest, CurrentDirectoriesAreTheSameAfterACycle) {
  make_dir("WORK/SUB");
  make_file("WORK/SUB/F.TXT");
  mount_drive('B');
  std::filesystem::create_directories(host_on('B', "TOOLS"));
  set_current_dir('A', "WORK", true);
  set_current_dir('B', "TOOLS");
  disk_ready();
  vt::press_f(10);
  vt::keys("y");
  EXPECT_EQ(run_program({"SUB", "B:\\"}), 0);
  EXPECT_EQ(current_dir('A'), "A:\\WORK");
  EXPECT_EQ(current_dir('B'), "B:\\TOOLS");
  EXPECT_EQ(dos_get_current_drive(), 0);
}

// A cycle that reaches the view: the header, the full-screen state while it
// runs, and everything given back after the quit question.
TEST_F(StartupTest, ViewRunsInTheFullScreenStateAndQuitEndsTheProgram) {
  make_file("F.TXT");
  uint8_t before[10][6];
  for (int i = 0; i < 10; ++i) keydef_read(KEYDEF_ROLL_UP + i, before[i]);

  disk_ready();
  bool checked = false;
  vt::at_this_point([&] {
    checked = true;
    EXPECT_EQ(vt::row_text(20, 0, 10), "削除モード");
    EXPECT_EQ(vt::cell_colour(0, 20), -4);
    EXPECT_FALSE(vt::cursor_shown());
    EXPECT_FALSE(vt::function_key_line_shown());
    EXPECT_EQ(dos_get_break_ignored(), 1);
    EXPECT_EQ(dos_get_critical_handler(), &critical_error_handler);
    uint8_t def[6];
    keydef_read(KEYDEF_HELP, def);
    EXPECT_EQ(def[0], '?');
    EXPECT_EQ(std::string(source_path, source_len), "A:\\");
    EXPECT_EQ(mode_flags & 3, 0);
  });
  vt::press_f(10);
  vt::keys("y");
  EXPECT_EQ(run_program({}), 0);
  EXPECT_TRUE(checked);

  std::string out = take();
  const std::string head = BANNER + DISK_PROMPT + PLEASE_WAIT + CLEAR_SCREEN + "\033[>5h\033[>1h";
  EXPECT_EQ(visible(out.substr(0, head.size())), visible(head)) << "screen cleared, then the set-up";
  const std::string tail = "\033[>1l\033[>5l\033[u\033[2J";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(visible(out.substr(out.size() - tail.size())), visible(tail));

  for (int i = 0; i < 10; ++i) {
    uint8_t now[6];
    keydef_read(KEYDEF_ROLL_UP + i, now);
    EXPECT_EQ(std::memcmp(now, before[i], 6), 0) << "key " << i;
  }
  EXPECT_TRUE(vt::cursor_shown());
  EXPECT_TRUE(vt::function_key_line_shown());
  EXPECT_EQ(dos_get_break_ignored(), 0);
  EXPECT_EQ(dos_get_critical_handler(), &critical_error_handler) << "the handler stays for the run";
  EXPECT_EQ(copy_buffer, nullptr);
}

TEST_F(StartupTest, TwoPathCycleShowsTheCopyMode) {
  make_file("SRC/F.TXT");
  make_dir("DST");
  disk_ready();
  bool checked = false;
  vt::at_this_point([&] {
    checked = true;
    EXPECT_EQ(vt::row_text(20, 0, 10), "複写モード");
    EXPECT_EQ(mode_flags, MF_TWO_PATH);
    EXPECT_EQ(std::string(dest_path, dest_len), "A:\\DST\\");
  });
  vt::press_f(10);
  vt::keys("y");
  EXPECT_EQ(run_program({"A:\\SRC", "A:\\DST"}), 0);
  EXPECT_TRUE(checked);
}

// Leaving the view at its disk prompt goes to the parameter prompt; the next
// cycle starts with the toggles at their defaults but keeps find_attr.
TEST_F(StartupTest, LeavingTheViewGoesToTheParameterPromptWithDefaultsRestored) {
  make_file("F.TXT");
  mount_drive('C');
  disk_ready();
  vt::press_shift_f(4);  // system files included, the listing read again
  vt::press_f(6);        // 階層下 on
  // A callback after a key runs when read_key drops the keys typed ahead,
  // that is after the command before that key.
  vt::at_this_point([&] {
    EXPECT_EQ(find_attr, 0x17);
    EXPECT_EQ(vt::cell_text(0, 24), "a");
    std::filesystem::remove(host("F.TXT"));
  });
  vt::press_f(7);        // 確認 off
  vt::press_shift_f(3);  // reload: the root is empty now
  vt::key(vt::SCAN_ESC, 0x1B);  // ESC at the view's disk prompt
  type_line("C:\\");
  disk_ready();
  type_line("");
  EXPECT_EQ(run_program({}), 0);
  EXPECT_EQ(opt_recurse, 0);
  EXPECT_EQ(opt_confirm_delete, 1);
  EXPECT_EQ(opt_confirm_copy, 1);
  EXPECT_EQ(list_top, 0);
  EXPECT_EQ(saved_cursor, 0);
  EXPECT_EQ(find_attr, 0x17) << "the option is not read again";
  std::string out = take();
  const std::string tail = PARAMETER_PROMPT + DISK_PROMPT + PLEASE_WAIT + no_files("C:\\") + PARAMETER_PROMPT;
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(visible(out.substr(out.size() - tail.size())), visible(tail));
}

}  // namespace
