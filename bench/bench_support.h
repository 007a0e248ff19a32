// What the benchmarks share: the clock, the best of a few rounds, the CPUs
// this process may run on, timing a peer command, and the program's state
// set up on one host drive.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "program/program.h"

namespace bench {

// Seconds on the monotonic clock.
inline double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

inline int cpu_count() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
}

// std::system's exit status, -1 when the command did not exit normally.
inline int sh(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The veldo binary of this build: the benchmarks stand in build/bench.
inline std::string veldo_binary() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "veldo";
  exe[n] = '\0';
  return (std::filesystem::path(exe).parent_path().parent_path() / "veldo").string();
}

// Runs argv (in dir when it is not empty, under LC_ALL=C) and counts the
// lines it prints into lines; the seconds from fork to its end, -1 when no
// pipe can be made.
inline double time_peer_lines(const std::vector<std::string>& argv, const std::string& dir, int& lines) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return -1;
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    dup2(pipe_fd[1], 1);
    close(pipe_fd[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    setenv("LC_ALL", "C", 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fd[1]);
  lines = 0;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) lines += static_cast<int>(std::count(buf, buf + n, '\n'));
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return now() - t0;
}

// The program as it starts: its state reset, the copy buffer, a 90-entry
// page, and root mounted as the current drive C:.
inline void start_program_on(const std::string& root) {
  reset_program_state();
  copy_buffer = static_cast<char*>(std::malloc(COPY_BUFFER_SIZE));
  page_size = 90;
  veldo::platform::dos_reset_machine();
  veldo::platform::dos_mount(2, veldo::platform::open_host_drive(root));
  dos_set_current_drive(2);
}

// C:'s root listed as the work cycle lists it.
inline void list_drive_root() {
  std::strcpy(source_path, "C:\\");
  source_len = 3;
  entry_count = read_directory(&find_records[0]);
}

inline void end_program() {
  veldo::platform::dos_reset_machine();
  std::free(copy_buffer);
  copy_buffer = nullptr;
}

}  // namespace bench
