// Reading host directories (a quarter of the names long ones that need
// aliases) through the MS-DOS services, beside `find DIR -mindepth 1
// -maxdepth 1 -printf '%m %s %T@\n'` listing the same directory, in one run.
// Both sides read every name and look at every entry's inode in directory
// order for its mode, size and time; ours also reads each entry's stored DOS
// attributes (one extended attribute) and makes the aliases, which the
// header line says. Compared:
// - find first / next over all 10,000 entries of one directory;
// - `read_directory` filling the entry table from a directory of 1,023
//   entries and "..", the table's 1,024.
// Times are wall clock, best of several rounds; the peer's process start
// (the same find over an empty directory) is taken off its times and
// printed.
// Every round starts from a disk reset, so the names are read and the
// aliases made afresh each time. The CPUs this run may use are printed:
// `taskset -c 0,1` shows a two-core machine.
#include <fcntl.h>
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
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "state/state.h"
#include "support/temp_dir.h"

namespace {

using namespace bench;

constexpr int kEntries = 10000;
constexpr int kTableEntries = MAX_ENTRIES;
constexpr int kRounds = 7;

void make_tree(const std::string& dir, int entries) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < entries; ++i) {
    std::string name;
    if (i % 4 == 0) {
      name = "a long file name number " + std::to_string(i) + ".text";
    } else if (i % 50 == 1) {
      name = "DIR" + std::to_string(i);
      std::filesystem::create_directory(dir + "/" + name);
      continue;
    } else {
      name = "F" + std::to_string(i) + ".DAT";
    }
    std::ofstream(dir + "/" + name) << i;
  }
}

double time_find_peer(const std::string& dir) {
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execlp("find", "find", dir.c_str(), "-mindepth", "1", "-maxdepth", "1", "-printf", "%m %s %T@\n",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return now() - t0;
}

double time_find_all(int& count) {
  double t0 = now();
  dos_disk_reset();
  DosFindRecord rec;
  count = 0;
  if (dos_find_first("C:\\BIG\\*.*", 0x16, &rec) == 0) {
    do {
      ++count;
    } while (dos_find_next(&rec) == 0);
  }
  return now() - t0;
}

double time_read_directory(int& count) {
  std::strcpy(source_path, "C:\\TABLE\\");
  source_len = 9;
  find_attr = 0x16;
  double t0 = now();
  dos_disk_reset();
  count = read_directory(&find_records[0]);
  return now() - t0;
}

// Single names looked up one by one (Get File Attributes), as the copy and
// compare commands do, once the directory has been read.
double time_lookups(int count) {
  std::vector<std::string> names;
  for (int i = 1; i < kEntries; i += 4) names.push_back("C:\\BIG\\F" + std::to_string(i) + ".DAT");
  double t0 = now();
  for (int k = 0; k < count; ++k) dos_get_attr(names[static_cast<size_t>(k) % names.size()].c_str());
  return now() - t0;
}

}  // namespace

int main() {
  std::string base = veldo::testing::make_temp_dir("veldo-bench-");
  if (base.empty()) return 1;
  std::string big = base + "/big", table_dir = base + "/table", empty = base + "/empty";
  make_tree(big, kEntries);
  make_tree(table_dir, kTableEntries - 1);
  std::filesystem::create_directories(empty);

  veldo::platform::dos_reset_machine();
  veldo::platform::dos_mount(2, veldo::platform::open_host_drive(base));
  dos_set_current_drive(2);

  std::vector<double> peer_big, peer_table, peer_empty, all, table;
  int found = 0, listed = 0;
  time_find_peer(big);  // warm the host's caches for both sides alike
  time_find_peer(table_dir);
  for (int r = 0; r < kRounds; ++r) {
    peer_empty.push_back(time_find_peer(empty));
    peer_big.push_back(time_find_peer(big));
    peer_table.push_back(time_find_peer(table_dir));
    all.push_back(time_find_all(found));
    table.push_back(time_read_directory(listed));
  }
  double start = best(peer_empty);
  double lb = best(peer_big) - start, lt = best(peer_table) - start, a = best(all), t = best(table);
  int cpus = cpu_count();
  std::printf("host directories (a quarter long names), best of %d rounds, %d CPUs; wall times.\n"
              "Both sides stat every entry; ours also reads its user.DOSATTRIB and makes aliases.\n"
              "find's process start (%.2f ms, the same find of an empty directory) taken off.\n",
              kRounds, cpus, start * 1e3);
  std::printf("  %5d entries: find -printf                 %8.2f ms\n", kEntries, lb * 1e3);
  std::printf("  %5d entries: find first/next, %5d found %8.2f ms   ratio %.2f\n", kEntries, found, a * 1e3,
              a / lb);
  std::printf("  %5d entries: find -printf                 %8.2f ms\n", kTableEntries - 1, lt * 1e3);
  std::printf("  %5d entries: read_directory, %4d listed   %8.2f ms   ratio %.2f (goal: at most 2)\n",
              kTableEntries - 1, listed, t * 1e3, t / lt);
  const int lookups = 20000;
  double one = time_lookups(lookups) / lookups;
  std::printf("  one name looked up (4300h)                 %8.2f us\n", one * 1e6);

  veldo::platform::dos_reset_machine();
  std::filesystem::remove_all(base);
  return 0;
}
