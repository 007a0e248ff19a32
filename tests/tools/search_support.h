// Helpers shared by the tests of the searches, the lookup and the compare:
// listings read from real trees, host stamps, entries by name, and a FAT
// image drive made with mkfs.fat and filled with mtools.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "support/listview_support.h"
#include "support/temp_dir.h"
#include "tools/tools.h"

namespace search_test {

class SearchToolTest : public listview_test::ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    page_size = 90;
    list_top = 0;
  }
  // Sets the modification time of a host file (seconds since 1970; even,
  // so MS-DOS's 2-second step keeps it).
  static void set_mtime(const std::string& host_path, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host_path.c_str(), times, 0), 0) << host_path;
  }
  // The message line without its trailing blanks.
  static std::string message_line() {
    std::string s = veldo::testing::row_text(23);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  static std::string result_field() { return veldo::testing::row_text(22, 72, 7); }

  // A FAT16 image made with mkfs.fat; script holds mtools commands run with
  // $IMG set to the image and $SRC to a scratch host directory. Mounted as
  // the drive letter. Returns false (and the test should fail) when the
  // tools failed.
  bool mount_image(char letter, const std::string& script) {
    std::string dir = veldo::testing::make_temp_dir("veldo-img-");
    if (dir.empty()) return false;
    image_dirs_.push_back(dir);
    std::filesystem::create_directories(dir + "/src");
    std::string img = dir + "/vol.img";
    std::string cmd = "set -e; export MTOOLS_SKIP_CHECK=1; IMG='" + img + "'; SRC='" + dir +
                      "/src'; rm -f \"$IMG\"; mkfs.fat -C -F 16 -S 512 -s 1 --invariant \"$IMG\" 8192 >/dev/null; " +
                      script;
    if (std::system(cmd.c_str()) != 0) return false;
    ::testing::AssertionResult mounted = ProgramTest::mount_image(letter, img);
    EXPECT_TRUE(mounted);
    return mounted;
  }
  void TearDown() override {
    for (const std::string& d : image_dirs_) std::filesystem::remove_all(d);
    ListViewTest::TearDown();
  }

 private:
  std::vector<std::string> image_dirs_;
};

}  // namespace search_test
