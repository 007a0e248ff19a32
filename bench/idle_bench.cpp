// An idle full-screen view, counted in wake-ups: the real veldo binary in
// an 80x25 pseudo-terminal that answers no query (a silent terminal), left
// alone on its list, beside `less` on a file in the same kind of terminal.
// Both sides only wait for a key; a wake-up is a voluntary context switch
// (/proc/PID/status), counted over the same seconds once each has settled.
// Also printed: the time from the key at the disk prompt to the full
// screen on the silent terminal (nothing may wait for a query's answer).
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/pty_child.h"
#include "support/temp_dir.h"

namespace {

using namespace bench;

constexpr int kIdleSeconds = 5;

struct Child {
  pid_t pid = -1;
  int master = -1;
  std::string shown;

  bool start(const std::vector<std::string>& argv, const std::string& dir) {
    pid = veldo::testing::fork_on_pty(&master);
    if (pid < 0) return false;
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("LANG", "C.UTF-8", 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    return true;
  }
  // Reads what is shown for up to ms, or until text appears.
  bool read_until(const std::string& text, int ms) {
    double end = now() + ms / 1000.0;
    while (text.empty() || shown.find(text) == std::string::npos) {
      int left = static_cast<int>((end - now()) * 1000);
      if (left <= 0) return text.empty();
      struct pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      shown.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  void type(const std::string& s) {
    if (write(master, s.data(), s.size()) < 0) {
    }
  }
  long wakeups() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long n = -1;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n = std::stol(line.substr(24));
    return n;
  }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    pid = -1;
    master = -1;
  }
};

// Wake-ups over kIdleSeconds, reading (and dropping) whatever the child
// shows meanwhile so that it never blocks on a full terminal.
long idle_wakeups(Child& c) {
  c.read_until("", 1500);  // settle
  long before = c.wakeups();
  c.read_until("", kIdleSeconds * 1000);
  return c.wakeups() - before;
}

// The terminal shows UTF-8; this file's plain literals are Shift_JIS.
std::string utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

}  // namespace

int main() {
  std::string dir = veldo::testing::make_temp_dir("veldo-idle-");
  for (int i = 0; i < 40; ++i) std::ofstream(dir + "/FILE" + std::to_string(i) + ".TXT") << "x";
  {
    std::ofstream text(dir + "/text.txt");
    for (int i = 0; i < 200; ++i) text << "line " << i << "\n";
  }

  Child ours;
  if (!ours.start({veldo_binary()}, dir) || !ours.read_until(utf8(u8"どれかキーを押して下さい"), 5000)) {
    std::printf("veldo did not start (%s)\n", veldo_binary().c_str());
    return 1;
  }
  ours.shown.clear();
  double t0 = now();
  ours.type(" ");
  bool up = ours.read_until(utf8(u8"モード"), 5000);
  double key_to_screen = (now() - t0) * 1000;
  long our_wakeups = idle_wakeups(ours);
  ours.type("\033[21~");
  ours.read_until("(y/n)", 2000);
  ours.type("y");
  ours.stop();

  std::printf("idle view, %d s, terminal answering no query\n", kIdleSeconds);
  std::printf("  key at the disk prompt to the full screen: %.1f ms%s\n", key_to_screen, up ? "" : " (not shown!)");
  std::printf("  veldo: %ld wake-ups (%.2f a second)\n", our_wakeups, static_cast<double>(our_wakeups) / kIdleSeconds);

  Child peer;
  if (std::system("command -v less >/dev/null 2>&1") == 0 && peer.start({"less", dir + "/text.txt"}, dir)) {
    long less_wakeups = idle_wakeups(peer);
    peer.type("q");
    peer.stop();
    std::printf("  less:  %ld wake-ups (%.2f a second)\n", less_wakeups, static_cast<double>(less_wakeups) / kIdleSeconds);
    std::printf("  ratio veldo / less: %s\n",
                less_wakeups > 0 ? std::to_string(static_cast<double>(our_wakeups) / static_cast<double>(less_wakeups)).c_str()
                                 : (our_wakeups == 0 ? "both 0" : "less 0"));
  } else {
    std::printf("  less: not installed\n");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
