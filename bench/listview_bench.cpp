// The list view's cost per key on a directory of 1,024 entries: bytes sent
// to the terminal (the terminal renderer's output after the key), bytes the
// program writes to the console, and CPU time for a cursor move, a one-row
// scroll, a page change and a full redraw; and the CPU time to sort 1,024
// names, beside the CPU time of `sort` ordering the same names (its process
// start measured apart and taken off, our redraw measured apart and shown).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "core/core.h"
#include "listview/listview.h"
#include "platform/terminal/renderer.h"
#include "program/program.h"
#include "support/test_console.h"

namespace {

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::string> names_1024() {
  std::vector<std::string> names;
  std::mt19937 rng(42);
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  while (names.size() < 1024) {
    int len = 1 + static_cast<int>(rng() % 8);
    std::string base;
    for (int i = 0; i < len; ++i) base += letters[rng() % (sizeof letters - 1)];
    std::string ext;
    int elen = static_cast<int>(rng() % 4);
    for (int i = 0; i < elen; ++i) ext += letters[rng() % 26];
    std::string name = ext.empty() ? base : base + "." + ext;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The names as plain files, stored as the directory reader stores them.
void load_table(const std::vector<std::string>& names) {
  DosFindRecord rec{};
  for (size_t i = 0; i < names.size(); ++i) {
    std::snprintf(rec.name, sizeof rec.name, "%s", names[i].c_str());
    store_entry(&rec, static_cast<int>(i));
  }
  entry_count = static_cast<int>(names.size());
}

void draw_view() {
  draw_main_screen();
  draw_guide_line();
}

struct Measure {
  const char* what;
  double terminal_bytes;
  double console_bytes;
  double us_per_key;
  double goal_bytes;
};

veldo::terminal::Renderer renderer;

size_t render_bytes() {
  std::string out;
  renderer.render(out);
  return out.size();
}

// Runs a pair of keys that undo each other, n times, and averages. The CPU
// time is the program's work and the render that follows each key.
Measure measure(const char* what, int n, double goal, const std::function<void()>& forth,
                const std::function<void()>& back) {
  veldo::testing::take_output();
  render_bytes();
  size_t console = 0, terminal = 0;
  double t0 = cpu_seconds();
  for (int i = 0; i < n; ++i) {
    forth();
    terminal += render_bytes();
    console += veldo::testing::take_output().size();
    back();
    terminal += render_bytes();
    console += veldo::testing::take_output().size();
  }
  double t = cpu_seconds() - t0;
  return {what, static_cast<double>(terminal) / (2.0 * static_cast<double>(n)), static_cast<double>(console) / (2.0 * static_cast<double>(n)),
          t * 1e6 / (2.0 * static_cast<double>(n)), goal};
}

// CPU time (user and system) of one run of argv with stdin from the file in
// and stdout to /dev/null, as the kernel counts it for the child.
double child_cpu_seconds(const char* in, const std::vector<const char*>& argv) {
  struct rusage before, after;
  getrusage(RUSAGE_CHILDREN, &before);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(in, O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0) _exit(127);
    dup2(fd, 0);
    dup2(null, 1);
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  getrusage(RUSAGE_CHILDREN, &after);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
}

// The peer's sort: `LC_ALL=C sort` of the same names (one a line, shuffled),
// in CPU time like ours. Its process start and exit (the same sort of an
// empty input) is measured apart and taken off; both are returned.
void time_peer_sort(std::vector<std::string> names, double& sort_ms, double& start_ms) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("veldo_lvbench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::mt19937 rng(11);
  std::shuffle(names.begin(), names.end(), rng);
  {
    std::ofstream list(dir / "names");
    for (const std::string& n : names) list << n << '\n';
    std::ofstream(dir / "empty");
  }
  setenv("LC_ALL", "C", 1);
  std::string full = (dir / "names").string(), none = (dir / "empty").string();
  const int runs = 50;
  double total = 0, empty = 0;
  for (int i = 0; i < runs; ++i) {
    total += child_cpu_seconds(full.c_str(), {"sort"});
    empty += child_cpu_seconds(none.c_str(), {"sort"});
  }
  fs::remove_all(dir);
  start_ms = empty / runs * 1e3;
  sort_ms = std::max(0.0, (total - empty) / runs * 1e3);
}

}  // namespace

int main() {
  reset_program_state();
  veldo::testing::reset_console();
  std::vector<std::string> names = names_1024();
  load_table(names);
  list_top = 0;
  saved_cursor = 0;
  draw_view();

  std::vector<Measure> results;
  int c = 40;
  saved_cursor = c;
  draw_view();
  results.push_back(measure("cursor move (RIGHT, LEFT)", 20000, 100, [&] { c = cursor_right(c); },
                            [&] { c = cursor_left(c); }));
  results.push_back(measure("one-row scroll (ROLL UP, ROLL DOWN)", 20000, 1024, [&] { c = roll_up(c); },
                            [&] { c = roll_down(c); }));
  results.push_back(measure("page change (SHIFT+ROLL UP, DOWN)", 5000, 8192, [&] { c = page_forward(c); },
                            [&] { c = page_back(c); }));
  // INS: the screen is cleared and drawn again; the terminal gets what
  // changed against the picture it had (the clear and the redraw give the
  // same picture, so a good renderer sends little).
  results.push_back(measure("redraw (INS: clear, view, guide line)", 2000, 0,
                            [&] { veldo::testing::take_output(); con_puts(CON_ERR, "\033[2J"); draw_view(); },
                            [&] { con_puts(CON_ERR, "\033[2J"); draw_view(); }));
  results.push_back(measure("full repaint of the terminal", 2000, 0,
                            [&] { renderer.invalidate(); draw_view(); },
                            [&] { renderer.invalidate(); draw_view(); }));

  std::printf("list view on %d entries, per key: bytes to the terminal, bytes the program writes to\n"
              "the console, CPU time (program and render)\n",
              entry_count);
  for (const Measure& m : results) {
    std::printf("  %-38s %7.0f B terminal %7.0f B console %8.2f us", m.what, m.terminal_bytes,
                m.console_bytes, m.us_per_key);
    if (m.goal_bytes > 0)
      std::printf("   goal < %.0f B: %s", m.goal_bytes, m.terminal_bytes < m.goal_bytes ? "met" : "MISSED");
    std::printf("\n");
  }

  // Sorting: the table shuffled afresh for every run.
  int runs = 200;
  double sort_total = 0;
  std::mt19937 rng(7);
  for (int r = 0; r < runs; ++r) {
    std::shuffle(names.begin(), names.end(), rng);
    load_table(names);
    list_top = 0;
    veldo::testing::take_output();
    double t0 = cpu_seconds();
    sort_entries(0);
    sort_total += cpu_seconds() - t0;
  }
  double sort_ms = sort_total / runs * 1e3;
  bool sorted = true;
  for (int i = 1; i < entry_count; ++i) {
    std::string a(entry_names[i - 1]), b(entry_names[i]);
    a[8] = b[8] = '.';
    if (a > b) sorted = false;
  }
  // What ours does beside sorting: the message and the redraw of the view.
  double redraw_t0 = cpu_seconds();
  for (int r = 0; r < runs; ++r) {
    draw_main_screen();
    veldo::testing::take_output();
  }
  double redraw_ms = (cpu_seconds() - redraw_t0) / runs * 1e3;
  double peer_ms = 0, peer_start_ms = 0;
  time_peer_sort(names, peer_ms, peer_start_ms);
  std::printf("sort of %d entries (with its message and the redraw): %.3f ms CPU   goal < 5 ms: %s%s\n",
              entry_count, sort_ms, sort_ms < 5 ? "met" : "MISSED", sorted ? "" : "   (NOT SORTED)");
  std::printf("  of which the redraw of the view: %.3f ms CPU; the sort alone about %.3f ms\n", redraw_ms,
              std::max(0.0, sort_ms - redraw_ms));
  std::printf("peer: LC_ALL=C sort of the same %zu names, shuffled: %.3f ms CPU (its process start, %.3f ms,\n"
              "taken off); ratio ours (sort alone) / peer %.2f\n",
              names.size(), peer_ms, peer_start_ms, peer_ms > 0 ? std::max(0.0, sort_ms - redraw_ms) / peer_ms : 0.0);
  return 0;
}
