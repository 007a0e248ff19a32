// Start-up cost beside a big directory: the real veldo binary started in a
// child of a directory of 100,000 long-named entries and in a child of a
// small one, and listing the big directory itself.
// - `veldo /?`: the usage only (no directory may be read);
// - `veldo` answered ESC at the disk prompt: the DOS path of the working
//   directory is made, nothing listed;
// - `veldo` in the big directory: its first 1,024 entries listed (and all
//   counted), F10 and y.
// Each is timed (wall, best of several runs) and its peak memory taken
// (ru_maxrss), beside `ls -d "$PWD"` (same start, one stat) and, for the
// listing, `ls -U` of the directory (every name read, nothing sorted).
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/temp_dir.h"

namespace {

using namespace bench;

constexpr int kBigEntries = 100000;
constexpr int kRuns = 5;

struct Cost {
  double ms = 1e9;
  long max_kb = 0;
};

// Runs argv in dir with input on standard input and output to /dev/null;
// the best time and the largest peak memory of kRuns runs.
Cost measure(const std::vector<std::string>& argv, const std::string& dir, const std::string& input) {
  Cost c;
  for (int r = 0; r < kRuns; ++r) {
    std::string in = dir + "/../bench-input";
    std::ofstream(in, std::ios::binary) << input;
    double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("PWD", dir.c_str(), 1);
      int fd = open(in.c_str(), O_RDONLY);
      dup2(fd, 0);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    struct rusage ru{};
    wait4(pid, &status, 0, &ru);
    c.ms = std::min(c.ms, (now() - t0) * 1000);
    c.max_kb = std::max(c.max_kb, ru.ru_maxrss);
  }
  return c;
}

void line(const char* what, const Cost& big, const Cost& small) {
  std::printf("  %-34s big %7.1f ms %6.1f MB | small %7.1f ms %6.1f MB | big/small %.2f\n", what, big.ms,
              static_cast<double>(big.max_kb) / 1024.0, small.ms, static_cast<double>(small.max_kb) / 1024.0, big.ms / small.ms);
}

}  // namespace

int main() {
  std::string root = veldo::testing::make_temp_dir("veldo-startup-");
  std::string big = root + "/big", small = root + "/small";
  std::filesystem::create_directories(big + "/child");
  std::filesystem::create_directories(small + "/child");
  for (int i = 0; i < kBigEntries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/a long file name number %06d.text", i);
    std::ofstream(big + name);
  }
  for (int i = 0; i < 10; ++i) std::ofstream(small + "/f" + std::to_string(i) + ".txt");
  std::string veldo = veldo_binary();
  const std::string esc = "\x1b";
  const std::string quit = std::string("x") + "\x1b[21~" + "y";

  std::printf("start-up in a child of a directory of %d long names (big) and of 10 (small)\n", kBigEntries);
  line("veldo /?", measure({veldo, "/?"}, big + "/child", ""), measure({veldo, "/?"}, small + "/child", ""));
  line("veldo -x (bad option)", measure({veldo, "-x"}, big + "/child", ""),
       measure({veldo, "-x"}, small + "/child", ""));
  line("veldo, ESC at the disk prompt", measure({veldo}, big + "/child", esc), measure({veldo}, small + "/child", esc));
  line("peer: ls -d \"$PWD\"", measure({"ls", "-d", big + "/child"}, big + "/child", ""),
       measure({"ls", "-d", small + "/child"}, small + "/child", ""));

  std::printf("listing the directory of %d long names itself (1,024 listed, all counted)\n", kBigEntries);
  Cost ours = measure({veldo}, big, quit);
  Cost peer = measure({"ls", "-U", big}, big, "");
  std::printf("  veldo          %7.1f ms %6.1f MB\n", ours.ms, static_cast<double>(ours.max_kb) / 1024.0);
  std::printf("  peer: ls -U    %7.1f ms %6.1f MB   (time ratio %.2f)\n", peer.ms, static_cast<double>(peer.max_kb) / 1024.0,
              ours.ms / peer.ms);
  std::filesystem::remove_all(root);
  return 0;
}
