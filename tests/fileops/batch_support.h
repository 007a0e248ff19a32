// Helpers of the batch tests: listing a DOS directory through the program's
// own reader, marking entries by name, image drives made with mkfs.fat and
// filled with mtools, and what the peers say about them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "listview/listview.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "platform/host/host_drive.h"
#include "support/test_console.h"
#include "support/listview_support.h"
#include "support/command_output.h"

namespace batch_test {

using Peer = veldo::testing::CommandResult;
using veldo::testing::shell_quote;
inline std::string sh_quote(const std::string& s) { return shell_quote(s); }  // the name older tests use

// A peer tool's output and status, its error output joined to it.
inline Peer run_peer(const std::string& command) {
  return veldo::testing::run_command("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1");
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class BatchTest : public listview_test::ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    list_top = 0;
    page_size = 90;
    find_attr = 0x13;
    errno = 0;
  }
  void TearDown() override {
    ListViewTest::TearDown();
    for (const auto& d : image_dirs_) std::filesystem::remove_all(d);
  }

  // A fresh 2HD floppy image (FAT12, 1024-byte sectors) mounted as letter;
  // returns its host path.
  std::string mount_image(char letter, const std::string& format = "2hd") {
    char tmpl[] = "/tmp/veldo-batch-img-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    image_dirs_.push_back(dir);
    std::string image = dir + "/disk.img";
    std::string cmd = format == "2hd"
                          ? "mkfs.fat -C -a -F 12 -S 1024 -s 1 -r 192 -M 0xFE -g 2/8 --invariant " + shell_quote(image) + " 1232"
                          : "mkfs.fat -C -F 16 --invariant " + shell_quote(image) + " 32768";
    Peer p = run_peer(cmd);
    EXPECT_EQ(p.status, 0) << p.out;
    remount(letter, image);
    return image;
  }
  void remount(char letter, const std::string& image) {
    ASSERT_TRUE(ProgramTest::mount_image(letter, image));
  }
  // Mounts an existing host directory as letter.
  void mount_host(char letter, const std::string& host_dir) {
    veldo::platform::dos_mount((letter | 0x20) - 'a', veldo::platform::open_host_drive(host_dir));
  }
  static bool fsck_clean(const std::string& image, std::string* out = nullptr) {
    Peer p = run_peer("fsck.fat -n " + shell_quote(image));
    if (out) *out = p.out;
    return p.status == 0;
  }
  static void mcopy_in(const std::string& image, const std::string& host_file, const std::string& dos_path) {
    Peer p = run_peer("mcopy -m -o -i " + shell_quote(image) + " " + shell_quote(host_file) + " " + shell_quote("::" + dos_path));
    ASSERT_EQ(p.status, 0) << p.out;
  }
  static std::string mtype(const std::string& image, const std::string& dos_path) {
    return run_peer("mtype -i " + shell_quote(image) + " " + shell_quote("::" + dos_path)).out;
  }

  // The source directory (a DOS directory path ending in '\') read by the
  // program's reader, the destination directory set; the two-path view when
  // dest is given.
  void load(const std::string& source, const std::string& dest = "") {
    std::strcpy(source_path, source.c_str());
    source_len = static_cast<int>(source.size());
    if (!dest.empty()) {
      std::strcpy(dest_path, dest.c_str());
      dest_len = static_cast<int>(dest.size());
      mode_flags |= MF_TWO_PATH;
    }
    entry_count = read_directory(&find_records[0]);
    source_path[source_len] = '\0';
    veldo::testing::take_output();
  }
  // The index of the entry shown as name ("NAME.EXT"), -1 when none.
  int index_of(const std::string& name) {
    for (int i = 0; i < entry_count; ++i) {
      std::string compact;
      const char* s = entry_names[i];
      for (int k = 0; k < 8; ++k)
        if (s[k] != ' ') compact += s[k];
      if (s[9] != ' ') {
        compact += '.';
        for (int k = 9; k < 12; ++k)
          if (s[k] != ' ') compact += s[k];
      }
      if (compact == name) return i;
    }
    return -1;
  }
  void mark(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      int i = index_of(n);
      ASSERT_GE(i, 0) << n << " is not listed";
      entry_flags[i] |= EF_MARKED;
    }
  }
  uint8_t flags_of(const std::string& name) {
    int i = index_of(name);
    return i < 0 ? 0 : entry_flags[i];
  }
  // The batch over the marked entries, from the first entry's cell.
  void run() {
    draw_main_screen();
    run_batch(0);
  }
  static std::string result_field() { return veldo::testing::row_text(22, 72, 6); }
  static std::string error_text() { return veldo::testing::row_text(23, 30, 40); }

 private:
  std::vector<std::string> image_dirs_;
};

}  // namespace batch_test
