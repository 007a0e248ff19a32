// Path resolution into the normal form, the Shift_JIS separator rule and the
// path builders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/core.h"
#include "platform/dos/dos.h"
#include "support/test_console.h"
#include "support/program_fixture.h"

namespace {

using veldo::testing::ProgramTest;
using veldo::testing::utf8;
using veldo::testing::visible;

class PathTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    make_dir("DOS/SUB");
    make_dir("WORK/SUB");
    mount_drive('B');
    std::filesystem::create_directories(host_on('B', "WORK/X"));
    std::filesystem::create_directories(host_on('B', "TOOLS"));
    set_current_dir('A', "WORK", true);
    set_current_dir('B', "WORK\\X");
    take();
  }

  // resolve_path on a copy of the input in a path-sized buffer.
  int resolve(const std::string& input, std::string& out) {
    char buffer[PATH_BUFFER_SIZE] = {};
    std::memcpy(buffer, input.data(), input.size());
    int n = resolve_path(buffer);
    out = buffer;
    return n;
  }

  void expect_current_dirs_unchanged() {
    EXPECT_EQ(current_dir('A'), "A:\\WORK");
    EXPECT_EQ(current_dir('B'), "B:\\WORK\\X");
    EXPECT_EQ(dos_get_current_drive(), 0);
  }
};

struct Resolved {
  const char* input;
  const char* normal;
};

TEST_F(PathTest, ResolvesTypedPathsIntoTheNormalFormAndLeavesCurrentDirectoriesAlone) {
  const Resolved cases[] = {
      {"", "A:\\WORK\\"},          // the current directory of the current drive
      {"a:\\dos\\", "A:\\DOS\\"},  // case folded, final '\' kept once
      {"A:\\DOS", "A:\\DOS\\"},
      {"A:\\", "A:\\"},
      {"\\", "A:\\"},              // the root of the current drive
      {"SUB", "A:\\WORK\\SUB\\"},  // below the current directory
      {"..", "A:\\"},
      {"B:", "B:\\WORK\\X\\"},     // a bare drive: its current directory
      {"b:..", "B:\\WORK\\"},
      {"B:\\TOOLS", "B:\\TOOLS\\"},
      {"a:/dos/sub", "A:\\DOS\\SUB\\"},  // '/' is a separator to MS-DOS too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    int n = resolve(c.input, out);
    EXPECT_EQ(out, c.normal);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.normal)));
    EXPECT_EQ(visible(take()), "") << "no message on success";
    expect_current_dirs_unchanged();
  }
}

struct Refused {
  const char* input;
  const char* message;
};

TEST_F(PathTest, RefusesMissingDirectoriesAndDrivesWithTheirMessages) {
  const Refused cases[] = {
      {"A:\\NONE", "\n\tディレクトリ[ A:\\NONE ]が見つかりません\n\a"},
      // The message shows the input as changed so far: upper case, the
      // final '\' gone.
      {"a:\\none\\", "\n\tディレクトリ[ A:\\NONE ]が見つかりません\n\a"},
      {"B:NONE", "\n\tディレクトリ[ B:NONE ]が見つかりません\n\a"},
      // A drive that does not exist gives no message at all.
      {"Q:\\", ""},
      {"q:", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    EXPECT_EQ(resolve(c.input, out), -1);
    EXPECT_EQ(visible(take()), visible(c.message));
    expect_current_dirs_unchanged();
  }
}

TEST_F(PathTest, RefusedNormalFormStillStartsWithItsDriveForTheRootFallback) {
  std::string out;
  ASSERT_EQ(resolve("A:\\DOS\\GONE\\", out), -1);
  EXPECT_EQ(out.substr(0, 3), "A:\\");
}

TEST_F(PathTest, NormalFormOfSixtyFiveBytesIsTooLong) {
  // Six names of eight bytes and one of seven: A:\ + 54 + 8 = 65 bytes.
  std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF";
  make_dir(deep + "/GGGGGGG");
  make_dir(deep + "/GGGGGG");
  std::string dos = "A:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\";

  std::string out;
  EXPECT_EQ(resolve(dos + "GGGGGG", out), 64) << "64 bytes is the largest allowed";
  EXPECT_EQ(out, dos + "GGGGGG\\");
  EXPECT_EQ(take(), "");

  EXPECT_EQ(resolve(dos + "GGGGGGG", out), -1);
  EXPECT_EQ(visible(take()), visible("\n\tパス名が長過ぎます\n\a"));
  expect_current_dirs_unchanged();
}

// Every path whose normal form would pass 64 bytes is too long, whether the
// directories exist or not, typed absolute or relative to the current one.
TEST_F(PathTest, EveryPathOverSixtyFourBytesIsTooLong) {
  std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF";
  make_dir(deep + "/GGGGGGGG/HHHHHHHH");
  std::string dos = "A:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\";
  for (const std::string& tail : {std::string("GGGGGGG"), std::string("GGGGGGGG"), std::string("GGGGGGGG\\HHH"),
                                  std::string("GGGGGGGG\\HHHHHHHH"), std::string("NOPE\\NOPE"),
                                  std::string("NOPE\\NOPE\\NOPE\\NOPE")}) {
    SCOPED_TRACE(tail);
    std::string out;
    EXPECT_EQ(resolve(dos + tail, out), -1);
    EXPECT_EQ(visible(take()), visible("\n\tパス名が長過ぎます\n\a"));
  }
  set_current_dir('A', "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF");
  std::string out;
  EXPECT_EQ(resolve("GGGGGGGG\\HHHHHHHH", out), -1);
  EXPECT_EQ(visible(take()), visible("\n\tパス名が長過ぎます\n\a"));
  // A short path to nothing is still not found.
  EXPECT_EQ(resolve("A:\\NOPE", out), -1);
  EXPECT_EQ(visible(take()), visible("\n\tディレクトリ[ A:\\NOPE ]が見つかりません\n\a"));
}

TEST_F(PathTest, ShiftJisTrailBytesAreNotTakenForSeparators) {
  // ソ is 83 5C: its second byte has the value of '\'. ル is 83 8B: its
  // second byte has the value of a lead byte.
  make_dir(utf8(u8"ソ"));
  make_dir(utf8(u8"ル"));
  make_dir(utf8(u8"ソフト/表"));

  const Resolved cases[] = {
      {"A:\\ソ", "A:\\ソ\\"},
      {"A:\\ソ\\", "A:\\ソ\\"},
      {"a:\\ル\\", "A:\\ル\\"},
      {"A:\\ソフト\\表", "A:\\ソフト\\表\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(visible(c.input));
    std::string out;
    int n = resolve(c.input, out);
    EXPECT_EQ(visible(out), visible(c.normal));
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.normal)));
    expect_current_dirs_unchanged();
  }
}

TEST(PathSeparator, FindsPairsByScanningFromTheFirstByte) {
  struct Case {
    const char* path;
    int index;
    int separator;
  };
  const Case cases[] = {
      {"A:\\ソ\\", 2, 1},
      {"A:\\ソ\\", 4, 0},  // the second byte of ソ
      {"A:\\ソ\\", 5, 1},
      {"A:\\ル\\", 5, 1},  // after a trail byte of lead-byte value
      {"\x83\x5C\x5C", 1, 0},
      {"\x83\x5C\x5C", 2, 1},
      {"AB\\", 0, 0},
      {"AB\\", 2, 1},
      {"\\", 0, 1},
      // A lead byte followed by no trail byte is a character of its own.
      {"A\x83 \\", 3, 1},
      {"A\x83\\", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(visible(c.path) + " @" + std::to_string(c.index));
    EXPECT_EQ(is_path_separator(c.path, c.index) != 0, c.separator != 0);
  }
}

class PathBuilderTest : public ProgramTest {};

TEST_F(PathBuilderTest, EntryNameIsWrittenBehindTheDirectoryPartOfEitherPath) {
  struct Case {
    const char* slot;
    const char* name;
  };
  const Case cases[] = {
      {"COMMAND .COM", "COMMAND.COM"},
      {"README  .   ", "README"},
      {"..      \\   ", ".."},
      {"TOOLS   \\OLD", "TOOLS.OLD"},  // a directory is built like a file
      {"A       .B  ", "A.B"},
      {"ソフト  .表 ", "ソフト.表"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    std::strcpy(source_path, "A:\\DOS\\*.*");
    source_len = 7;
    append_entry_name(PATH_SOURCE, c.slot);
    EXPECT_EQ(std::string(source_path), std::string("A:\\DOS\\") + c.name);
    EXPECT_EQ(source_len, 7);

    std::strcpy(dest_path, "B:\\LEFTOVER.TXT");
    dest_len = 3;
    append_entry_name(PATH_DEST, c.slot);
    EXPECT_EQ(std::string(dest_path), std::string("B:\\") + c.name);
    EXPECT_EQ(dest_len, 3);
  }
}

TEST_F(PathBuilderTest, WalkPathJoinsTheNamesOfEachDepth) {
  std::strcpy(walk_names[0], "SUB");
  std::strcpy(walk_names[1], "X.Y");
  std::strcpy(walk_names[2], "Z");
  std::strcpy(source_path, "A:\\DOS\\OLD\\STUFF");
  source_len = 7;

  append_walk_path(PATH_SOURCE, 2);
  EXPECT_EQ(std::string(source_path), "A:\\DOS\\SUB\\X.Y\\");
  append_walk_path(PATH_SOURCE, 3);
  EXPECT_EQ(std::string(source_path), "A:\\DOS\\SUB\\X.Y\\Z\\");
  append_walk_path(PATH_SOURCE, 0);
  EXPECT_EQ(std::string(source_path), "A:\\DOS\\") << "depth 0 cuts back to the directory part";

  // The destination's levels by their own names (another alias there).
  std::strcpy(walk_dest_names[0], "SUB~2");
  std::strcpy(dest_path, "B:\\");
  dest_len = 3;
  append_walk_path(PATH_DEST, 1);
  EXPECT_EQ(std::string(dest_path), "B:\\SUB~2\\");
  EXPECT_EQ(std::string(source_path), "A:\\DOS\\");
}

TEST_F(PathBuilderTest, WalkPathNeverRunsPastTheBuffer) {
  // Seven names of twelve bytes behind 64 bytes would be 155 bytes.
  for (int d = 0; d < WALK_MAX_DEPTH; ++d) std::strcpy(walk_names[d], "ABCDEFGH.IJK");
  std::memset(dest_path, 'D', 63);
  dest_path[63] = '\\';
  dest_path[64] = '\0';
  dest_len = 64;
  std::memset(work_path, 'W', sizeof work_path);  // a neighbour that must stay
  work_path[PATH_BUFFER_SIZE - 1] = '\0';
  std::string neighbour = work_path;

  append_walk_path(PATH_DEST, WALK_MAX_DEPTH);
  EXPECT_LT(std::strlen(dest_path), static_cast<size_t>(PATH_BUFFER_SIZE));
  EXPECT_EQ(std::string(dest_path, 64), std::string(63, 'D') + "\\");
  EXPECT_EQ(std::string(work_path), neighbour);
}

}  // namespace
