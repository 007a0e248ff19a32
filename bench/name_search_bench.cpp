// The name search over a host tree of about 50,000 entries, seven levels
// deep, the name in the last directory of the walk, beside
// `find -maxdepth 8 -iname` over the same tree, in one run. Ours is the
// whole command (the typed name through the scripted keyboard, the
// depth-first walk through find first / next, the reload of the directory
// that holds the match); every round starts from a disk reset, so what
// changed is read afresh (the lists of directories that did not change are
// kept, each checked with one look at the directory). A second figure takes
// a drive mounted just before the round, whose directories are all read as
// find reads them. A third times the real veldo binary on an 80x25
// pseudo-terminal, a new process each round (the search is the first of
// its process, on a drive it has just mounted): SHIFT+f9, the name, and
// the clock from the RETURN to the path of the matching directory on the
// screen.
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

#include "console/console.h"
#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "support/test_console.h"
#include "bench_support.h"
#include "pty_session.h"
#include "support/temp_dir.h"
#include "tools/tools.h"

namespace {

using namespace bench;

constexpr int kFanOut = 3;       // subdirectories of each directory above level 7
constexpr int kFilesPerDir = 14;  // 3,280 directories of 14 files: 49,199 entries
constexpr int kRounds = 7;
const char* const kTarget = "TARGET.DAT";

int make_tree(const std::string& dir, int level) {
  int entries = 0;
  for (int i = 0; i < kFilesPerDir; ++i) {
    std::ofstream(dir + "/FILE" + std::to_string(i) + ".TXT") << i;
    ++entries;
  }
  if (level == WALK_MAX_DEPTH) return entries;
  for (int i = 0; i < kFanOut; ++i) {
    std::string sub = dir + "/DIR" + std::to_string(i);
    std::filesystem::create_directory(sub);
    entries += 1 + make_tree(sub, level + 1);
  }
  return entries;
}

// The DOS path of the last directory of level 7 in the walk's order
// (directory order, depth first), built with find first / next.
std::string last_deepest(const std::string& dos_dir, int level) {
  if (level == WALK_MAX_DEPTH) return dos_dir;
  std::string last;
  DosFindRecord rec;
  std::string pattern = dos_dir + "*.*";
  if (dos_find_first(pattern.c_str(), 0x10, &rec) == 0) {
    do {
      if (rec.name[0] != '.' && (rec.attrib & DOS_ATTR_DIRECTORY)) last = rec.name;
    } while (dos_find_next(&rec) == 0);
  }
  return last.empty() ? "" : last_deepest(dos_dir + last + "\\", level + 1);
}

double time_find(const std::string& root, int& found) {
  return time_peer_lines({"find", root, "-maxdepth", "8", "-iname", kTarget}, "", found);
}

double time_ours(std::string& listed, const std::string& root, bool fresh_drive) {
  if (fresh_drive) {
    veldo::platform::dos_mount(2, veldo::platform::open_host_drive(root));
    dos_set_current_drive(2);
  }
  list_drive_root();
  veldo::testing::reset_console();
  veldo::testing::keys(std::string(kTarget) + "\r");
  dos_disk_reset();
  double t0 = now();
  name_search(0);
  double t = now() - t0;
  veldo::testing::take_output();
  listed.assign(source_path, source_len);
  return t;
}

double failed(PtySession& s, const char* what) {
  std::fprintf(stderr, "veldo: no %s on the screen\n", what);
  s.stop();
  return -1;
}

// veldo started with root as C:; the seconds from the RETURN after the
// name to shown (the matching directory's path) on the screen.
double time_on_pty(const std::string& root, const std::string& shown) {
  PtySession s;
  if (!s.start({veldo_binary(), "--mount", "C:=" + root, "C:\\"}, root)) return -1;
  if (!s.wait_for(utf8(u8"どれかキーを押して下さい"), 10000)) return failed(s, "disk prompt");
  s.type(" ");
  if (!s.wait_for(utf8(u8"モード"), 10000)) return failed(s, "list");
  while (s.drain(30)) {
  }
  s.type("\x1b[20;2~");  // SHIFT+f9
  if (!s.wait_for(utf8(u8"探索ファイル名"), 5000)) return failed(s, "prompt");
  s.type(kTarget);
  while (s.drain(30)) {
  }
  s.clear();
  double t0 = now();
  s.type(keys::kEnter);
  bool done = s.wait_for(shown, 20000);
  double t = now() - t0;
  if (!done) return failed(s, "path of the match");
  s.quit();
  return t;
}

}  // namespace

int main() {
  std::string tmpl = veldo::testing::make_temp_dir("veldo-bench-");
  if (tmpl.empty()) return 1;
  std::string root = tmpl + "/tree";
  std::filesystem::create_directories(root);
  int entries = make_tree(root, 0);

  start_program_on(root);

  std::string target_dir = last_deepest("C:\\", 0);
  std::string host_dir = root + "/";
  for (size_t p = 3; p < target_dir.size(); ++p) host_dir += target_dir[p] == '\\' ? '/' : target_dir[p];
  std::ofstream(host_dir + "/" + kTarget) << "x";
  ++entries;

  int found = 0;
  std::string listed;
  time_find(root, found);  // warm the host's caches for both sides alike
  std::vector<double> find, ours, first;
  std::string listed_first;
  for (int r = 0; r < kRounds; ++r) {
    find.push_back(time_find(root, found));
    ours.push_back(time_ours(listed, root, false));
  }
  for (int r = 0; r < kRounds; ++r) first.push_back(time_ours(listed_first, root, true));
  // The path the screen shows after the search, less the drive.
  std::string shown = target_dir.substr(3);
  std::vector<double> find_e2e, pty;
  for (int r = 0; r < kRounds; ++r) {
    find_e2e.push_back(time_find(root, found));
    pty.push_back(time_on_pty(root, shown));
  }
  bool pty_ok = std::none_of(pty.begin(), pty.end(), [](double t) { return t < 0; });
  double f = best(find), o = best(ours), o1 = best(first);
  int cpus = cpu_count();
  std::printf("name search over %d entries, %d levels, the name in %s, best of %d rounds, %d CPUs\n", entries,
              static_cast<int>(WALK_MAX_DEPTH), target_dir.c_str(), kRounds, cpus);
  std::printf("  find -maxdepth 8 -iname   %d found  %8.1f ms\n", found, f * 1e3);
  std::printf("  name_search   lists %-26s %8.1f ms   ratio %.2f (goal: at most 1)\n", listed.c_str(), o * 1e3, o / f);
  std::printf("  the same on a drive mounted just before          %8.1f ms   ratio %.2f\n", o1 * 1e3, o1 / f);
  double fm = median(find_e2e), pm = median(pty);
  if (pty_ok) {
    std::printf("  end to end, first search of a new veldo on a pty: %8.1f ms (median; find %.1f ms)   ratio %.2f "
                "(goal: at most 1.1)\n",
                pm * 1e3, fm * 1e3, pm / fm);
  } else {
    std::printf("  end to end: the run on the pty failed\n");
  }

  end_program();
  std::filesystem::remove_all(tmpl);
  return listed == target_dir && listed_first == target_dir && pty_ok ? 0 : 1;
}
