// Batches on a FAT16 image through the MS-DOS services as the batch run
// makes them (write-behind on, a commit and a disk reset at the end): a
// move of 1,000 files between two directories of the image, an overwrite of
// 1,000 files (a file of its own, then put in place), and a copy in of
// 10,000 files of 4 KB; the last beside `mcopy -s -m` (synced at the end)
// on the same empty image. Each row: best of the rounds, the image on a
// disk file system (TMPDIR) so that every barrier costs what it costs.
// Usage: fat_batch_bench [move|overwrite|copyin ...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "support/temp_dir.h"

// Absent from a build before the group writer: then every call writes
// through, as it did.
void dos_write_behind(int on);
#pragma weak dos_write_behind

namespace {

using namespace bench;

namespace fs = std::filesystem;

constexpr int kRounds = 3;

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

void begin_batch() {
  if (std::getenv("FAT_BATCH_MARK")) {
    // A mark on standard error for strace's log; none when stderr is gone.
    ssize_t marked = write(2, "BEGIN\n", 6);
    (void)marked;
  }
  if (dos_write_behind) dos_write_behind(1);
}

void end_batch() {
  if (dos_commit_disks() != 0) std::fprintf(stderr, "commit failed\n");
  dos_disk_reset();
}

void mount_image(const std::string& image) {
  veldo::platform::dos_reset_machine();
  std::string error;
  auto d = veldo::platform::open_image_drive(image, 0, error);
  if (!d) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  veldo::platform::dos_mount(3, std::move(d));
}

void make_image(const std::string& image) {
  fs::remove(image);
  sh("mkfs.fat -C -F 16 -s 4 --invariant '" + image + "' 131072 > /dev/null");
}

// n files of 4 KB in directory dir of the mounted image D:.
void fill(const std::string& dir, int n) {
  dos_mkdir(("D:\\" + dir).c_str());
  std::string block(4096, 'x');
  for (int i = 0; i < n; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "D:\\%s\\F%05d.DAT", dir.c_str(), i);
    int h = dos_create(path, 0);
    dos_write(h, block.data(), static_cast<unsigned>(block.size()));
    dos_close(h);
  }
}

double move_row(const std::string& image) {
  double best = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    make_image(image);
    mount_image(image);
    fill("A", 1000);
    dos_mkdir("D:\\B");
    end_batch();
    double t0 = now();
    begin_batch();
    for (int i = 0; i < 1000; ++i) {
      char from[64], to[64];
      std::snprintf(from, sizeof from, "D:\\A\\F%05d.DAT", i);
      std::snprintf(to, sizeof to, "D:\\B\\F%05d.DAT", i);
      dos_move(from, to);
    }
    end_batch();
    best = std::min(best, now() - t0);
  }
  return best;
}

double overwrite_row(const std::string& image) {
  double best = 1e9;
  std::string block(4096, 'y');
  for (int r = 0; r < kRounds; ++r) {
    make_image(image);
    mount_image(image);
    fill("A", 1000);
    end_batch();
    double t0 = now();
    begin_batch();
    for (int i = 0; i < 1000; ++i) {
      char dest[64], temp[80] = "D:\\A\\";
      std::snprintf(dest, sizeof dest, "D:\\A\\F%05d.DAT", i);
      int h = dos_create_temp(temp, 0);
      dos_write(h, block.data(), static_cast<unsigned>(block.size()));
      dos_close(h);
      dos_replace(temp, dest);
    }
    end_batch();
    best = std::min(best, now() - t0);
  }
  return best;
}

double copyin_row(const std::string& image) {
  double best = 1e9;
  std::string block(4096, 'z');
  for (int r = 0; r < kRounds; ++r) {
    make_image(image);
    mount_image(image);
    end_batch();
    double t0 = now();
    begin_batch();
    dos_mkdir("D:\\TREE");
    for (int d = 0; d < 10; ++d) {
      char dir[32];
      std::snprintf(dir, sizeof dir, "D:\\TREE\\D%d", d);
      dos_mkdir(dir);
      for (int i = 0; i < 1000; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "%s\\F%04d.DAT", dir, i);
        int h = dos_create(path, 0x20);
        dos_write(h, block.data(), static_cast<unsigned>(block.size()));
        dos_close(h);
      }
    }
    end_batch();
    best = std::min(best, now() - t0);
  }
  return best;
}

double mcopy_row(const std::string& image, const std::string& src) {
  double best = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    make_image(image);
    double t0 = now();
    sh("MTOOLS_SKIP_CHECK=1 mcopy -s -m -i '" + image + "' '" + src + "/TREE' ::/ && sync -d '" + image + "'");
    best = std::min(best, now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> parts(argv + 1, argv + argc);
  auto wanted = [&](const char* p) {
    if (parts.empty()) return true;
    for (auto& s : parts) {
      if (s == p) return true;
    }
    return false;
  };
  const std::string tmp = veldo::testing::make_temp_dir("veldo-fatbatch-");
  const std::string image = tmp + "/fat16.img";
  std::printf("group writer: %s\n", dos_write_behind ? "yes" : "no (writes through)");
  if (wanted("move")) std::printf("move 1,000 files inside a FAT16 image: %.3f s\n", move_row(image));
  if (wanted("overwrite")) std::printf("overwrite 1,000 files of a FAT16 image: %.3f s\n", overwrite_row(image));
  if (wanted("copyin")) {
    const std::string src = tmp + "/src";
    fs::create_directories(src + "/TREE");
    std::string block(4096, 'z');
    for (int d = 0; d < 10; ++d) {
      fs::create_directories(src + "/TREE/D" + std::to_string(d));
      for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/F%04d.DAT", i);
        std::ofstream(src + "/TREE/D" + std::to_string(d) + name) << block;
      }
    }
    const double ours = copyin_row(image), peer = mcopy_row(image, src);
    std::printf("copy in 10,000 x 4 KB into a FAT16 image: %.3f s, mcopy -s -m %.3f s, ours/peer %.2f\n", ours, peer,
                ours / peer);
  }
  veldo::platform::dos_reset_machine();
  fs::remove_all(tmp);
  return 0;
}
