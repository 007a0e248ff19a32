// Writing 20 MB of files (three large, many small) into a FAT16 image and
// reading them back, through the MS-DOS services on an image drive, beside
// mcopy doing the same on a copy of the same empty image, in one run. Each
// side works in 32,768-byte blocks as the program's copy does; both images
// are checked with fsck.fat at the end.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "bench_support.h"
#include "support/temp_dir.h"

namespace {

using namespace bench;

constexpr int kLarge = 3;
constexpr size_t kLargeSize = 5 * 1024 * 1024;
constexpr int kSmall = 640;
constexpr size_t kSmallSize = 8 * 1024;  // 3 x 5 MB + 640 x 8 KB = 20 MB
constexpr int kRounds = 5;

// The bytes depend on the seed alone, so each file is repeatable and differs from the others. Each
// step scrambles a 32-bit state by shifts and xors and keeps its low byte. A zero state would stay
// zero for good; as the multiplier is odd, only seed -1 gives one, and the callers pass 0 to 2 and
// 100 to 739.
std::string content(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(seed + 1);
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// The bytes stay in memory as the source of our writes and the reference for our reads; the copy
// in the host tree is what mcopy takes in.
struct File {
  std::string dos;   // B:\ path
  std::string rel;   // path under the host tree and in the image
  std::string data;
};

std::vector<File> make_files(const std::string& tree) {
  std::vector<File> files;
  std::filesystem::create_directories(tree + "/SMALL");
  for (int i = 0; i < kLarge; ++i) {
    std::string name = "LARGE" + std::to_string(i) + ".BIN";
    // The extra 777 bytes per index vary the tail: LARGE0 ends exactly on a 32,768-byte block (160
    // of them), LARGE1 needs one more write of 777 bytes, LARGE2 one of 1,554.
    files.push_back({"B:\\" + name, name, content(kLargeSize + i * 777, i)});
  }
  for (int i = 0; i < kSmall; ++i) {
    std::string name = "S" + std::to_string(i) + ".DAT";
    // Sizes run from 8,192 down to 8,093 bytes, so each small file takes four 2 KB clusters, and
    // most leave the last one partly filled.
    files.push_back({"B:\\SMALL\\" + name, "SMALL/" + name, content(kSmallSize - i % 100, 100 + i)});
  }
  for (const File& f : files) std::ofstream(tree + "/" + f.rel, std::ios::binary) << f.data;
  return files;
}

double ours_write(const std::vector<File>& files) {
  double t0 = now();
  // This aborts if the directory exists already, so each call needs a fresh copy of the empty
  // image.
  if (dos_mkdir("B:\\SMALL") != 0) std::abort();
  for (const File& f : files) {
    int h = dos_create(f.dos.c_str(), 0);
    if (h < 0) std::abort();
    for (size_t at = 0; at < f.data.size(); at += 32768) {
      unsigned n = static_cast<unsigned>(std::min<size_t>(32768, f.data.size() - at));
      if (dos_write(h, f.data.data() + at, n) != static_cast<long>(n)) std::abort();
    }
    dos_close(h);
  }
  return now() - t0;
}

double ours_read(const std::vector<File>& files) {
  std::vector<char> buf(32768);
  double t0 = now();
  for (const File& f : files) {
    int h = dos_open(f.dos.c_str(), 0);
    if (h < 0) std::abort();
    size_t at = 0;
    long n;
    // A read error ends this loop just as end of file does; the size check after the close tells
    // the two apart. The comparison is part of the measured time.
    while ((n = dos_read(h, buf.data(), 32768)) > 0) {
      if (std::memcmp(buf.data(), f.data.data() + at, static_cast<size_t>(n)) != 0) std::abort();
      at += static_cast<size_t>(n);
    }
    dos_close(h);
    if (at != f.data.size()) std::abort();
  }
  return now() - t0;
}

// One new file of a few bytes through the services; its time.
double one_create(const char* path) {
  double t0 = now();
  int h = dos_create(path, 0);
  if (h < 0 || dos_write(h, "x", 1) != 1) std::abort();
  dos_close(h);
  return now() - t0;
}

// Listing every directory of the image through find first / next.
double list_dirs(int dirs) {
  double t0 = now();
  DosFindRecord rec;
  for (int d = 0; d < dirs; ++d) {
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "B:\\D%d\\*.*", d);
    int n = 0;
    for (int r = dos_find_first(pattern, 0x37, &rec); r == 0; r = dos_find_next(&rec)) ++n;
    if (n == 0) std::abort();
  }
  return now() - t0;
}

// What the check of every chain costs the first change after an image is
// mounted (on 10,000 files in 10 directories), against the same change
// once checked; and listing, which never runs the check, for comparison.
void check_cost(const std::string& dir) {
  using namespace veldo::platform;
  constexpr int kDirs = 10, kPerDir = 1000;
  std::string tree = dir + "/many", img = dir + "/many.img";
  for (int d = 0; d < kDirs; ++d) {
    std::filesystem::create_directories(tree + "/D" + std::to_string(d));
    for (int f = 0; f < kPerDir; ++f)
      std::ofstream(tree + "/D" + std::to_string(d) + "/F" + std::to_string(f) + ".DAT") << "data " << f;
  }
  // 131,072 blocks of 1 KB in 2 KB clusters come to just under 65,536 clusters, about as many as
  // FAT16 can address. A larger image would need a larger cluster size too.
  if (sh("mkfs.fat -C -F 16 -S 512 -s 4 --invariant " + img + " 131072 >/dev/null") != 0 ||
      sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " -s -m " + tree + "/* ::/") != 0) {
    std::fprintf(stderr, "could not make the 10,000-file image\n");
    return;
  }
  double first = 1e9, second = 1e9, listing = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    // Mounting anew each round makes the first change pay for the chain check again; without it
    // only round 0 would measure that.
    dos_reset_machine();
    std::string err;
    auto d = open_image_drive(img, 0, err);
    if (!d) return;
    dos_mount(1, std::move(d));
    // The order matters: the listing goes first because it leaves the check undone, then the first
    // create pays for it and the second does not.
    listing = std::min(listing, list_dirs(kDirs));
    char a[32], b[32];
    // The image file is kept from round to round, so the round number in the name makes each
    // create a new file.
    std::snprintf(a, sizeof a, "B:\\D0\\NEWA%d.TXT", round);
    std::snprintf(b, sizeof b, "B:\\D0\\NEWB%d.TXT", round);
    first = std::min(first, one_create(a));
    second = std::min(second, one_create(b));
    dos_reset_machine();
  }
  std::printf("FAT16 image of %d files in %d directories, best of %d rounds\n", kDirs * kPerDir, kDirs, kRounds);
  std::printf("  list every directory (no check): %.1f ms\n", listing * 1e3);
  std::printf("  first new file after mounting:   %.1f ms (the chains checked)\n", first * 1e3);
  std::printf("  second new file:                 %.2f ms\n", second * 1e3);
}

}  // namespace

int main() {
  using namespace veldo::platform;
  std::string dir = veldo::testing::make_temp_dir("veldo-fat-bench-");
  if (dir.empty()) return 1;
  std::string tree = dir + "/tree", empty = dir + "/empty.img";
  std::vector<File> files = make_files(tree);
  if (sh("mkfs.fat -C -F 16 -S 512 -s 4 --invariant " + empty + " 65536 >/dev/null") != 0) {
    std::fprintf(stderr, "mkfs.fat failed\n");
    return 1;
  }
  std::string q = "MTOOLS_SKIP_CHECK=1 ";
  double best[4] = {1e9, 1e9, 1e9, 1e9};
  for (int round = 0; round < kRounds; ++round) {
    std::string ours = dir + "/ours.img", peer = dir + "/peer.img", back = dir + "/back";
    // Both sides start each round from the same empty image, and the emptied back directory keeps
    // mcopy from meeting files of the round before. None of this is timed.
    sh("cp " + empty + " " + ours + " && cp " + empty + " " + peer + " && rm -rf " + back + " && mkdir " + back);

    dos_reset_machine();
    std::string err;
    auto d = open_image_drive(ours, 0, err);
    if (!d) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    // Drive numbers count from zero, so 1 is the B: used in the paths of make_files.
    dos_mount(1, std::move(d));
    double w = ours_write(files);
    double r = ours_read(files);
    // Our drive is dropped before mcopy is timed and before fsck.fat reads the image file in the
    // last round.
    dos_reset_machine();

    double t0 = now();
    sh(q + "mcopy -i " + peer + " -s -m " + tree + "/* ::/");
    double pw = now() - t0;
    t0 = now();
    sh(q + "mcopy -i " + peer + " -s -m ::/* " + back + "/");
    double pr = now() - t0;
    // Slots 0 and 1 are our write and read, 2 and 3 those of mcopy. Each keeps its own minimum, so
    // the "both" row may add times from different rounds.
    best[0] = std::min(best[0], w), best[1] = std::min(best[1], r);
    best[2] = std::min(best[2], pw), best[3] = std::min(best[3], pr);
    // The checks run once, outside the timed stretches, and a failure is only printed: the exit
    // code stays 0.
    if (round == kRounds - 1) {
      if (sh("fsck.fat -n " + ours + " >/dev/null") != 0) std::printf("fsck.fat: our image is NOT clean\n");
      if (sh("fsck.fat -n " + peer + " >/dev/null") != 0) std::printf("fsck.fat: mcopy's image is NOT clean\n");
      if (sh("cmp -s " + tree + "/LARGE1.BIN " + back + "/LARGE1.BIN") != 0) std::printf("mcopy read back wrong\n");
    }
  }
  size_t total = 0;
  for (const File& f : files) total += f.data.size();
  // The total is 20,943,371 bytes in 643 files, printed as 20.0 MB. In the rows below, a ratio
  // under 1 means ours was faster.
  std::printf("FAT16 image, %zu files, %.1f MB, best of %d rounds\n", files.size(), static_cast<double>(total) / 1048576.0, kRounds);
  std::printf("  write: ours %.3f s   mcopy %.3f s   ratio %.2fx\n", best[0], best[2], best[0] / best[2]);
  std::printf("  read:  ours %.3f s   mcopy %.3f s   ratio %.2fx\n", best[1], best[3], best[1] / best[3]);
  std::printf("  both:  ours %.3f s   mcopy %.3f s   ratio %.2fx\n", best[0] + best[1], best[2] + best[3],
              (best[0] + best[1]) / (best[2] + best[3]));
  check_cost(dir);
  sh("rm -rf " + dir);
  return 0;
}
