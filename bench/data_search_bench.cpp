// The data search over 1 GB of listed files (100 files of 10 MB of text,
// the string near the end of each) beside `grep -lF` over the same files,
// in one run. Ours is the whole command: the typed line through the
// scripted keyboard, then every listed file read in blocks of 32,768 bytes
// through the MS-DOS services. The files are read once before timing so
// that both sides read them from the host's page cache.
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

#include "console/console.h"
#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "support/test_console.h"
#include "bench_support.h"
#include "support/temp_dir.h"
#include "tools/tools.h"

namespace {

using namespace bench;

constexpr int kFiles = 100;
constexpr size_t kFileSize = 10u << 20;
constexpr int kRounds = 5;
// The first byte of the string is common in the text, as in a real search:
// a scan that stops at every first byte would stop every few bytes.
const char* const kNeedle = "needle in a haystack";

// Lines of lower-case words: the needle's first byte 'n' is one in 20.
std::string make_text(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size);
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  size_t column = 0;
  while (s.size() < size) {
    int word = 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < word; ++i) s += letters[rng() % 26];
    column += word + 1;
    if (column > 72) {
      s += '\n';
      column = 0;
    } else {
      s += ' ';
    }
  }
  s.resize(size);
  return s;
}

std::vector<std::string> make_files(const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::string base = make_text(kFileSize, 1);
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    std::string content = base;
    // A few bytes differ per file, and the string lies 1,000 bytes from
    // the end (the last file has none: one file where the scan runs out).
    content[static_cast<size_t>(i) * 4096] = 'z';
    if (i != kFiles - 1) content.replace(kFileSize - 1000, std::strlen(kNeedle), kNeedle);
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    std::ofstream(dir + "/" + name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    names.push_back(name);
  }
  return names;
}

double time_grep(const std::string& dir, const std::vector<std::string>& names, int& found) {
  std::vector<std::string> argv = {"grep", "-lF", "--", kNeedle};
  argv.insert(argv.end(), names.begin(), names.end());
  return time_peer_lines(argv, dir, found);
}

double time_ours(int& found) {
  list_drive_root();
  for (int i = 0; i < entry_count; ++i) entry_flags[i] &= static_cast<uint8_t>(~EF_FOUND);
  veldo::testing::reset_console();
  veldo::testing::keys(std::string("'") + kNeedle + "'\r");
  double t0 = now();
  found = data_search(0);
  double t = now() - t0;
  veldo::testing::take_output();
  return t;
}

}  // namespace

int main() {
  std::string tmpl = veldo::testing::make_temp_dir("veldo-bench-");
  if (tmpl.empty()) return 1;
  std::string dir = tmpl + "/files";
  std::vector<std::string> names = make_files(dir);

  start_program_on(dir);

  int grep_found = 0, our_found = 0;
  time_grep(dir, names, grep_found);  // both read from the page cache from here on
  std::vector<double> grep, ours;
  for (int r = 0; r < kRounds; ++r) {
    grep.push_back(time_grep(dir, names, grep_found));
    ours.push_back(time_ours(our_found));
  }
  double g = best(grep), o = best(ours);
  int cpus = cpu_count();
  double mb = static_cast<double>(kFiles) * kFileSize / (1 << 20);
  std::printf("data search over %d files of %zu MB, best of %d rounds, %d CPUs\n", kFiles, kFileSize >> 20, kRounds,
              cpus);
  std::printf("  grep -lF     %3d found  %8.1f ms  %6.0f MB/s\n", grep_found, g * 1e3, mb / g);
  std::printf("  data_search  %3d found  %8.1f ms  %6.0f MB/s   ratio %.2f (goal: at most 1)\n", our_found, o * 1e3,
              mb / o, o / g);

  end_program();
  std::filesystem::remove_all(tmpl);
  return our_found == grep_found ? 0 : 1;
}
