// The batch copy and move beside their peers, in one run:
//   1. a 1 GB tree of mixed files, host drive to host drive, vs `cp -a`;
//   2. a tree of 10,000 files of 4 KB, host to host, vs `cp -a`;
//   3. the same 10,000 files into a FAT16 image, vs `mcopy -s -m`;
//   4. a move of a 1 GB file within one host drive, vs `mv`;
//   5. a 1,000-file tree moved between two drives of one host file system,
//      and between two host file systems (/dev/shm), vs `mv`.
// Ours is the whole batch: CR over one marked directory (or file) in the
// two-path view with 階層下 on, through run_batch, the walk and copy_file,
// the screen drawn into the emulated text memory. Sources are read once
// before timing so that both sides read them from the page cache; every
// destination is removed (untimed) before the next round.
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "listview/listview.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "platform/host/host_drive.h"
#include "program/program.h"
#include "support/temp_dir.h"
#include "support/test_console.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

constexpr int kRounds = 3;
constexpr int kSmallFiles = 10000;
constexpr size_t kSmallSize = 4096;

void write_file(const std::string& path, size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::mt19937 rng(seed);
  for (size_t k = 0; k + 4 <= size; k += 4) {
    uint32_t v = static_cast<uint32_t>(rng());
    std::memcpy(&data[k], &v, 4);
  }
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

// 1 GB: 12 files of 64 MB, 100 of 1 MB, 1,000 of 64 KB in three
// subdirectories, and 2,400 of 4 KB.
void make_mixed(const std::string& dir) {
  fs::create_directories(dir + "/BIG");
  fs::create_directories(dir + "/MID");
  fs::create_directories(dir + "/SMALL/A");
  fs::create_directories(dir + "/SMALL/B");
  fs::create_directories(dir + "/SMALL/C");
  char name[64];
  for (int i = 0; i < 12; ++i) {
    std::snprintf(name, sizeof name, "/BIG/B%03d.DAT", i);
    write_file(dir + name, 64u << 20, i);
  }
  for (int i = 0; i < 100; ++i) {
    std::snprintf(name, sizeof name, "/MID/M%03d.DAT", i);
    write_file(dir + name, 1u << 20, 100 + i);
  }
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(name, sizeof name, "/SMALL/%c/S%04d.DAT", 'A' + i % 3, i);
    write_file(dir + name, 64u << 10, 2000 + i);
  }
  for (int i = 0; i < 2400; ++i) {
    std::snprintf(name, sizeof name, "/SMALL/T%04d.TXT", i);
    write_file(dir + name, 4096, 5000 + i);
  }
}

// 10,000 files of 4 KB in 10 directories of 1,000.
void make_small(const std::string& dir) {
  char name[64];
  for (int d = 0; d < 10; ++d) {
    std::snprintf(name, sizeof name, "/D%d", d);
    fs::create_directories(dir + name);
    for (int i = 0; i < kSmallFiles / 10; ++i) {
      std::snprintf(name, sizeof name, "/D%d/F%04d.TXT", d, i);
      write_file(dir + name, kSmallSize, d * 1000 + i);
    }
  }
}

// Runs a peer command through the shell; its time.
double time_peer(const std::string& command) {
  double t0 = now();
  int status = std::system(command.c_str());
  double t = now() - t0;
  if (status != 0) std::fprintf(stderr, "peer failed: %s\n", command.c_str());
  return t;
}

// Runs a set-up command of the benchmark; one that fails stops it.
void must(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Reads every file once, so that both sides start from the page cache; a
// failure only leaves the cache colder.
void warm(const std::string& dir) {
  int status = std::system(("cat $(find '" + dir + "' -type f) > /dev/null").c_str());
  (void)status;
}

// CR over the entry named name in source (a DOS directory path with its
// '\'), copied or moved to dest; the time of the batch.
double time_ours(const char* source, const char* dest, const char* name, bool move) {
  reset_program_state();
  copy_buffer = static_cast<char*>(std::malloc(COPY_BUFFER_SIZE));
  page_size = 90;
  find_attr = 0x13;
  std::strcpy(source_path, source);
  source_len = static_cast<int>(std::strlen(source));
  std::strcpy(dest_path, dest);
  dest_len = static_cast<int>(std::strlen(dest));
  entry_count = read_directory(&find_records[0]);
  source_path[source_len] = '\0';
  int found = -1;
  for (int i = 0; i < entry_count; ++i) {
    char compact[16];
    int n = 0;
    for (int k = 0; k < 8; ++k)
      if (entry_names[i][k] != ' ') compact[n++] = entry_names[i][k];
    if (entry_names[i][9] != ' ') {
      compact[n++] = '.';
      for (int k = 9; k < 12; ++k)
        if (entry_names[i][k] != ' ') compact[n++] = entry_names[i][k];
    }
    compact[n] = '\0';
    if (std::strcmp(compact, name) == 0) found = i;
  }
  if (found < 0) {
    std::fprintf(stderr, "%s not listed in %s\n", name, source);
    std::exit(1);
  }
  entry_flags[found] |= EF_MARKED;
  mode_flags = MF_TWO_PATH | (move ? MF_ALT_OP : 0);
  opt_recurse = 1;
  opt_confirm_copy = 0;
  veldo::testing::reset_console();
  double t0 = now();
  run_batch(found);
  double t = now() - t0;
  if (!(entry_flags[found] & EF_DONE)) std::fprintf(stderr, "our batch failed on %s\n", name);
  veldo::testing::take_output();
  std::free(copy_buffer);
  copy_buffer = nullptr;
  return t;
}

void print(const char* what, const char* peer, double p, double o, const char* goal) {
  std::printf("%s\n  %-14s %9.1f ms\n  %-14s %9.1f ms   ratio %.2f (goal: %s)\n", what, peer, p * 1e3, "veldo", o * 1e3,
              o / p, goal);
  std::fflush(stdout);
}

void sync_all() { ::sync(); }

}  // namespace

int main(int argc, char** argv) {
  // Only the parts named on the command line (mixed, small, image, longnames, move,
  // drives, filesystems),
  // or all of them.
  auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int k = 1; k < argc; ++k)
      if (std::strcmp(argv[k], part) == 0) return true;
    return false;
  };
  std::string tmp = veldo::testing::make_temp_dir("veldo-copy-bench-");
  if (tmp.empty()) return 1;
  veldo::platform::dos_reset_machine();
  int cpus = cpu_count();
  std::printf("batch copy and move, best of %d rounds, %d CPUs, under %s\n", kRounds, cpus, tmp.c_str());

  // C: the sources, D: the destinations (one host file system).
  fs::create_directories(tmp + "/src");
  fs::create_directories(tmp + "/dst");
  veldo::platform::dos_mount(2, veldo::platform::open_host_drive(tmp + "/src"));
  veldo::platform::dos_mount(3, veldo::platform::open_host_drive(tmp + "/dst"));
  // The tree C:\<name> copied to D:\ by cp -a and by us, round by round,
  // the copy removed after each.
  auto host_to_host = [&](const std::string& name, const char* what, const char* goal) {
    std::vector<double> peer, ours;
    for (int r = 0; r < kRounds; ++r) {
      sync_all();
      peer.push_back(time_peer("cp -a '" + tmp + "/src/" + name + "' '" + tmp + "/dst/" + name + "'"));
      fs::remove_all(tmp + "/dst/" + name);
      sync_all();
      ours.push_back(time_ours("C:\\", "D:\\", name.c_str(), false));
      fs::remove_all(tmp + "/dst/" + name);
    }
    print(what, "cp -a", best(peer), best(ours), goal);
  };

  if (wanted("mixed")) {
    make_mixed(tmp + "/src/MIXED");
    warm(tmp + "/src/MIXED");
    host_to_host("MIXED", "1 GB of mixed files (12 x 64 MB, 100 x 1 MB, 1,000 x 64 KB, 2,400 x 4 KB), host to host",
                 "at most 1.1");
    fs::remove_all(tmp + "/src/MIXED");
  }

  if (wanted("small") || wanted("image")) {
    make_small(tmp + "/src/SMALL");
    warm(tmp + "/src/SMALL");
  }
  if (wanted("small")) {
    host_to_host("SMALL", "10,000 files of 4 KB in 10 directories, host to host", "at most 1.5");
  }
  if (wanted("image")) {
    std::string image = tmp + "/fat16.img";
    std::vector<double> peer, ours;
    for (int r = 0; r < kRounds; ++r) {
      std::string make = "mkfs.fat -C -F 16 -s 4 --invariant '" + image + "' 131072 > /dev/null";
      fs::remove(image);
      must(make);
      sync_all();
      // Our batch ends by writing the image out to its disk (fdatasync);
      // mcopy's run gets the same.
      peer.push_back(time_peer("MTOOLS_SKIP_CHECK=1 mcopy -s -m -i '" + image + "' '" + tmp + "/src/SMALL' ::/ && sync -d '" +
                               image + "'"));
      fs::remove(image);
      must(make);
      std::string error;
      veldo::platform::dos_mount(4, veldo::platform::open_image_drive(image, 0, error));
      sync_all();
      ours.push_back(time_ours("C:\\", "E:\\", "SMALL", false));
      veldo::platform::dos_mount(4, nullptr);
    }
    print("10,000 files of 4 KB into a FAT16 image (128 MB, 2 KB clusters)", "mcopy -s -m", best(peer), best(ours),
          "at most 1");
    fs::remove(image);
  }
  if (wanted("small") || wanted("image")) fs::remove_all(tmp + "/src/SMALL");

  if (wanted("longnames")) {
    // 500 files of 4 KB under long names of one stem in one directory:
    // every one an alias QUARTE~N and long-name entries, the namesake and
    // a free alias looked for each.
    fs::create_directories(tmp + "/src/LONG");
    char name[64];
    for (int i = 0; i < 500; ++i) {
      std::snprintf(name, sizeof name, "/LONG/quarterly report %04d.txt", i);
      write_file(tmp + "/src" + name, kSmallSize, i);
    }
    std::string image = tmp + "/fat16.img";
    std::vector<double> peer, ours;
    for (int r = 0; r < kRounds; ++r) {
      std::string make = "mkfs.fat -C -F 16 -s 4 --invariant '" + image + "' 131072 > /dev/null";
      fs::remove(image);
      must(make);
      sync_all();
      peer.push_back(time_peer("MTOOLS_SKIP_CHECK=1 mcopy -s -m -i '" + image + "' '" + tmp + "/src/LONG' ::/ && sync -d '" +
                               image + "'"));
      fs::remove(image);
      must(make);
      std::string error;
      veldo::platform::dos_mount(4, veldo::platform::open_image_drive(image, 0, error));
      sync_all();
      ours.push_back(time_ours("C:\\", "E:\\", "LONG", false));
      veldo::platform::dos_mount(4, nullptr);
    }
    print("500 files of 4 KB under long names of one stem into a FAT16 image (mcopy's time grows as the square)", "mcopy -s -m", best(peer), best(ours),
          "at most 1");
    fs::remove(image);
    fs::remove_all(tmp + "/src/LONG");
  }

  if (wanted("move")) {
    fs::create_directories(tmp + "/src/MOVE");
    fs::create_directories(tmp + "/src/BACK");
    write_file(tmp + "/src/MOVE/HUGE.BIN", 1u << 30, 7);
    std::vector<double> peer, ours;
    for (int r = 0; r < kRounds; ++r) {
      sync_all();
      peer.push_back(time_peer("mv '" + tmp + "/src/MOVE/HUGE.BIN' '" + tmp + "/src/BACK/HUGE.BIN'"));
      ours.push_back(time_ours("C:\\BACK\\", "C:\\MOVE\\", "HUGE.BIN", true));
    }
    print("a move of a 1 GB file within one host drive", "mv", best(peer), best(ours), "at most 2");
  }

  // A 1,000-file tree (10 directories of 100 files of 4 KB) moved between
  // two drives, as mv moves it: drives on one host file system (one rename),
  // and drives on two (a tmpfs: a copy, then the removal).
  auto tree_move = [&](const std::string& other, char letter, const char* what, const char* goal) {
    std::string tree = tmp + "/src/TREE";
    for (int d = 0; d < 10; ++d) {
      fs::create_directories(tree + "/D" + std::to_string(d));
      for (int f = 0; f < 100; ++f) {
        write_file(tree + "/D" + std::to_string(d) + "/F" + std::to_string(f) + ".TXT", 4096, d * 100 + f);
      }
    }
    warm(tree);
    veldo::platform::dos_mount(letter - 'A', veldo::platform::open_host_drive(other));
    std::vector<double> peer, ours;
    for (int r = 0; r < kRounds; ++r) {
      sync_all();
      peer.push_back(time_peer("mv '" + tree + "' '" + other + "/TREE'"));
      must("mv '" + other + "/TREE' '" + tree + "'");
      sync_all();
      std::string dest = std::string(1, letter) + ":\\";
      ours.push_back(time_ours("C:\\", dest.c_str(), "TREE", true));
      must("mv '" + other + "/TREE' '" + tree + "'");
    }
    print(what, "mv", best(peer), best(ours), goal);
    veldo::platform::dos_mount(letter - 'A', nullptr);
    fs::remove_all(tree);
  };
  if (wanted("drives")) {
    tree_move(tmp + "/dst", 'D', "a 1,000-file tree moved between two drives of one host file system", "at most 3");
  }
  if (wanted("filesystems")) {
    std::string shm = "/dev/shm/veldo-copy-bench-move";
    if (fs::is_directory("/dev/shm") && fs::create_directories(shm)) {
      tree_move(shm, 'F', "a 1,000-file tree moved between two host file systems (to a tmpfs)", "at most 1.3");
      fs::remove_all(shm);
    } else {
      std::printf("no second file system (/dev/shm): the move between two host file systems is not measured\n");
    }
  }

  veldo::platform::dos_reset_machine();
  fs::remove_all(tmp);
  return 0;
}
