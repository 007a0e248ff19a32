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
#include "platform/screen/test_console.h"
#include "support/temp_dir.h"
#include "tools/tools.h"

namespace {

constexpr int kFiles = 100;
constexpr size_t kFileSize = 10u << 20;
constexpr int kRounds = 5;
// The first byte of the string is common in the text, as in a real search:
// a scan that stops at every first byte would stop every few bytes.
const char* const kNeedle = "needle in a haystack";

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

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
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return -1;
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(pipe_fd[1], 1);
    close(pipe_fd[0]);
    std::vector<char*> argv = {const_cast<char*>("grep"), const_cast<char*>("-lF"), const_cast<char*>("--"),
                               const_cast<char*>(kNeedle)};
    for (const std::string& n : names) argv.push_back(const_cast<char*>(n.c_str()));
    argv.push_back(nullptr);
    setenv("LC_ALL", "C", 1);
    execvp("grep", argv.data());
    _exit(127);
  }
  close(pipe_fd[1]);
  found = 0;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) found += static_cast<int>(std::count(buf, buf + n, '\n'));
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return now() - t0;
}

double time_ours(int& found) {
  std::strcpy(source_path, "C:\\");
  source_len = 3;
  entry_count = read_directory(&find_records[0]);
  for (int i = 0; i < entry_count; ++i) entry_flags[i] &= static_cast<uint8_t>(~EF_FOUND);
  veldo::testing::reset_console();
  veldo::testing::keys(std::string("'") + kNeedle + "'\r");
  double t0 = now();
  found = data_search(0);
  double t = now() - t0;
  veldo::testing::take_output();
  return t;
}

double best(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main() {
  std::string tmpl = veldo::testing::make_temp_dir("veldo-bench-");
  if (tmpl.empty()) return 1;
  std::string dir = tmpl + "/files";
  std::vector<std::string> names = make_files(dir);

  reset_program_state();
  copy_buffer = static_cast<char*>(std::malloc(COPY_BUFFER_SIZE));
  page_size = 90;
  veldo::platform::dos_reset_machine();
  veldo::platform::dos_mount(2, veldo::platform::open_host_drive(dir));
  dos_set_current_drive(2);

  int grep_found = 0, our_found = 0;
  time_grep(dir, names, grep_found);  // both read from the page cache from here on
  std::vector<double> grep, ours;
  for (int r = 0; r < kRounds; ++r) {
    grep.push_back(time_grep(dir, names, grep_found));
    ours.push_back(time_ours(our_found));
  }
  double g = best(grep), o = best(ours);
  cpu_set_t cpus;
  int cpu_count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  double mb = static_cast<double>(kFiles) * kFileSize / (1 << 20);
  std::printf("data search over %d files of %zu MB, best of %d rounds, %d CPUs\n", kFiles, kFileSize >> 20, kRounds,
              cpu_count);
  std::printf("  grep -lF     %3d found  %8.1f ms  %6.0f MB/s\n", grep_found, g * 1e3, mb / g);
  std::printf("  data_search  %3d found  %8.1f ms  %6.0f MB/s   ratio %.2f (goal: at most 1)\n", our_found, o * 1e3,
              mb / o, o / g);

  veldo::platform::dos_reset_machine();
  std::free(copy_buffer);
  copy_buffer = nullptr;
  std::filesystem::remove_all(tmpl);
  return our_found == grep_found ? 0 : 1;
}
