// Reading a host directory of 10,000 entries (a quarter of them long names
// that need aliases) through the MS-DOS services, beside `ls -U` listing the
// same directory, in one run. Two of ours are timed: `read_directory` into
// the entry table (it stops at the table's 1,024 entries: find first reads
// and names the whole directory, but only the entries taken are looked at
// one by one) and find first / next over all 10,000 entries, each of them
// looked at. Every round starts from a disk reset, so the names are read
// and the aliases made afresh each time. The CPUs this run may use are
// printed: `taskset -c 0,1` shows a two-core machine.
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

#include "core/core.h"
#include "core/state.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "support/temp_dir.h"

namespace {

constexpr int kEntries = 10000;
constexpr int kRounds = 7;

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void make_tree(const std::string& dir) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < kEntries; ++i) {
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

double time_ls(const std::string& dir) {
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execlp("ls", "ls", "-U", dir.c_str(), static_cast<char*>(nullptr));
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
  if (dos_find_first("C:\\*.*", 0x16, &rec) == 0) {
    do {
      ++count;
    } while (dos_find_next(&rec) == 0);
  }
  return now() - t0;
}

double time_read_directory(int& count) {
  std::strcpy(source_path, "C:\\");
  source_len = 3;
  find_attr = 0x16;
  double t0 = now();
  count = read_directory(&find_records[0]);
  return now() - t0;
}

// Single names looked up one by one (Get File Attributes), as the copy and
// compare commands do, once the directory has been read.
double time_lookups(int count) {
  std::vector<std::string> names;
  for (int i = 1; i < kEntries; i += 4) names.push_back("C:\\F" + std::to_string(i) + ".DAT");
  double t0 = now();
  for (int k = 0; k < count; ++k) dos_get_attr(names[static_cast<size_t>(k) % names.size()].c_str());
  return now() - t0;
}

double best(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main() {
  std::string base = veldo::testing::make_temp_dir("veldo-bench-");
  if (base.empty()) return 1;
  std::string dir = base + "/big";
  make_tree(dir);

  veldo::platform::dos_reset_machine();
  veldo::platform::dos_mount(2, veldo::platform::open_host_drive(dir));
  dos_set_current_drive(2);

  std::vector<double> ls, all, table;
  int found = 0, listed = 0;
  time_ls(dir);  // warm the host's caches for both sides alike
  for (int r = 0; r < kRounds; ++r) {
    ls.push_back(time_ls(dir));
    all.push_back(time_find_all(found));
    table.push_back(time_read_directory(listed));
  }
  double l = best(ls), a = best(all), t = best(table);
  cpu_set_t cpus;
  int cpu_count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("directory of %d entries (%d with long names), best of %d rounds, %d CPUs\n", kEntries, kEntries / 4,
              kRounds, cpu_count);
  std::printf("  ls -U                        %8.2f ms\n", l * 1e3);
  std::printf("  find first/next, %5d found %8.2f ms   ratio %.2f\n", found, a * 1e3, a / l);
  std::printf("  read_directory, %4d listed   %8.2f ms   ratio %.2f (goal: at most 2)\n", listed, t * 1e3, t / l);
  const int lookups = 20000;
  double one = time_lookups(lookups) / lookups;
  std::printf("  one name looked up (4300h)   %8.2f us\n", one * 1e6);

  veldo::platform::dos_reset_machine();
  std::filesystem::remove_all(base);
  return 0;
}
