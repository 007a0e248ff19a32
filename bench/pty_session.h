// The real veldo binary on an 80x25 pseudo-terminal, driven by keys, for
// the end-to-end benchmarks: what it shows is read as it comes (the raw
// bytes to the terminal, UTF-8), so a text on the screen is a text in that
// stream. Also the peers' side: a command run with its output thrown away,
// timed from fork to exit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/pty_child.h"

namespace bench {

// Terminal keys as an xterm sends them.
namespace keys {
inline const std::string kF1 = "\x1bOP";
inline const std::string kF6 = "\x1b[17~";
inline const std::string kF10 = "\x1b[21~";
inline const std::string kF11 = "\x1b[23~";
inline const std::string kEnter = "\r";
}  // namespace keys

// The texts of the screens the benchmarks wait for (UTF-8, as the terminal
// shows them; this file's plain literals are Shift_JIS).
inline std::string utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

class PtySession {
 public:
  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession() { stop(); }

  // Starts argv in dir on a new pseudo-terminal.
  bool start(const std::vector<std::string>& argv, const std::string& dir) {
    pid_ = veldo::testing::fork_on_pty(&master_);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("LANG", "C.UTF-8", 1);
      setenv("PWD", dir.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    return true;
  }

  // Reads what the program shows until text has appeared since the last
  // clear(), for at most ms; whether it did.
  bool wait_for(const std::string& text, int ms) {
    double end = now() + ms / 1000.0;
    for (;;) {
      size_t from = seen_ > text.size() ? seen_ - text.size() : 0;
      if (shown_.find(text, from) != std::string::npos) return true;
      seen_ = shown_.size();
      int left = static_cast<int>((end - now()) * 1000);
      if (left <= 0) return false;
      struct pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      shown_.append(buf, static_cast<size_t>(n));
    }
  }
  // Forgets what was shown so far: the next wait looks at later output only.
  void clear() {
    shown_.clear();
    seen_ = 0;
  }
  void type(const std::string& s) {
    if (write(master_, s.data(), s.size()) < 0) {
    }
  }
  // Types k and waits until the program has answered it (something new
  // shown, then 30 ms without output): the keyboard drops keys typed
  // while the program is busy, as the PC-98 keyboard BIOS does.
  bool key(const std::string& k) {
    size_t before = shown_.size();
    type(k);
    double end = now() + 3;
    while (shown_.size() == before && now() < end) drain(50);
    while (drain(30)) {
    }
    return shown_.size() != before;
  }
  const std::string& shown() const { return shown_; }

  // F10 and y, then the end of the process (killed if it does not end).
  void quit() {
    if (pid_ <= 0) return;
    type(keys::kF10);
    wait_for("(y/n)", 2000);
    type("y");
    for (int k = 0; k < 200; ++k) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      wait_for("\x01", 10);  // drains the output meanwhile
    }
    stop();
  }
  // Reads what comes within ms; whether anything came.
  bool drain(int ms) {
    struct pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[65536];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    shown_.append(buf, static_cast<size_t>(n));
    return true;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    pid_ = -1;
    master_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string shown_;
  size_t seen_ = 0;
};

// Runs argv (in dir when not empty), output to /dev/null; the seconds from
// fork to exit, or -1 when it fails.
inline double time_command(const std::vector<std::string>& argv, const std::string& dir = {}) {
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("LC_ALL", "C", 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double t = now() - t0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
