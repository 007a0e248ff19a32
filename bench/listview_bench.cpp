// The list view's cost per key on a directory of 1,024 entries: bytes sent
// to the terminal (the terminal renderer's output after the key), bytes the
// program writes to the console, and CPU time for a cursor move, a one-row
// scroll, a page change and a full redraw; and the time to sort 1,024 names,
// beside `ls` sorting the same names in a host directory.
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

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
#include "support/test_console.h"
#include "platform/terminal/renderer.h"

namespace {

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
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
  return {what, terminal / (2.0 * n), console / (2.0 * n), t * 1e6 / (2.0 * n), goal};
}

double time_ls(const std::vector<std::string>& names) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("veldo_lvbench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const std::string& n : names) std::ofstream(dir / n) << "";
  std::string cmd = "LC_ALL=C ls -1 " + dir.string() + " > /dev/null";
  int runs = 20;
  double t0 = wall_seconds();
  for (int i = 0; i < runs; ++i) {
    if (std::system(cmd.c_str()) != 0) break;
  }
  double t = (wall_seconds() - t0) / runs;
  fs::remove_all(dir);
  return t;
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
  double ls_ms = time_ls(names) * 1e3;
  std::printf("sort of %d entries (with its message and the redraw): %.3f ms CPU   goal < 5 ms: %s%s\n",
              entry_count, sort_ms, sort_ms < 5 ? "met" : "MISSED", sorted ? "" : "   (NOT SORTED)");
  std::printf("peer: ls -1 of a directory of the same %zu names: %.3f ms wall; ratio ours/peer %.2f\n",
              names.size(), ls_ms, sort_ms / ls_ms);
  return 0;
}
