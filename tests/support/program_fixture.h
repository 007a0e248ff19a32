// The fixture of program tests: every case starts from the program's initial
// state, a fresh console with the scripted keyboard, and a fresh machine
// whose drive A: is a temporary host directory (its root is the temp
// directory, so DOS paths stay short: A:\SUB\FILE.TXT).
//
// Helpers build the host tree, mount more drives, set current directories,
// run program_main with arguments and read what the program wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldo::testing {

// The bytes of a UTF-8 literal, for host names and host file contents
// (ordinary literals in program tests are Shift_JIS).
std::string utf8(const char8_t* s);

// Control bytes made visible ("\x1b" as "\\033", BEL as "\\a"...): for
// failure messages that compare byte strings.
std::string visible(const std::string& bytes);

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of drive A:'s root (the temp directory), with no final '/'.
  const std::string& root() const { return root_; }
  // Host path of a path below A:'s root ("SUB/FILE.TXT"; '/' separated).
  std::string host(const std::string& rel) const;

  // Host tree builders (relative to A:'s root; parents are made as needed).
  void make_dir(const std::string& rel);
  void make_file(const std::string& rel, const std::string& content = "");
  // Sets the DOS attribute bits of an entry through MS-DOS (Set File
  // Attributes on a DOS path such as "A:\\SUB\\X.SYS"). Returns false when the
  // drive could not store them (the test should then skip).
  bool set_dos_attr(const std::string& dos_path, int attr);

  // Mounts a fresh host directory (a new temp directory, empty) as the drive
  // letter ('B'...); returns its host root. Its current directory is its root.
  std::string mount_drive(char letter);
  // Mounts a FAT image file as the drive letter; a failure that names why
  // when it cannot be opened (ASSERT_TRUE(mount_image('B', path))).
  ::testing::AssertionResult mount_image(char letter, const std::string& image);
  // Host path of a path below the root of a mounted drive.
  std::string host_on(char letter, const std::string& rel) const;

  // Sets drive letter's current directory ("SUB\\X", no drive, no leading
  // '\'; "" for the root) without the checks of chdir, and makes it the
  // current drive when make_current is set.
  void set_current_dir(char letter, const std::string& dos_dir, bool make_current = false);
  // The current directory of a drive as the letter, ":\" and the path
  // (Get Current Directory), e.g. "A:\SUB".
  std::string current_dir(char letter) const;

  // Runs program_main with argv[0] "veldo" and the given arguments; returns
  // the exit status. The output stays in the capture (output()/take()).
  int run_program(const std::vector<std::string>& args);

  // Everything written since the last take (both streams, in order).
  std::string take();

 private:
  std::string root_;
  std::vector<std::string> extra_roots_;
  std::string roots_by_letter_[26];
};

}  // namespace veldo::testing
