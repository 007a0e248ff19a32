// One page of a 5 GB file in the text viewer and in the hex dump: the time
// from the command to its first page on the emulated screen (with the
// terminal render of that screen), then per page forward and back, beside
// `head -n 24` and `xxd -l 384` showing the same page of the same file. The
// file is sparse: 1 MB of Shift_JIS text, then holes to 5 GiB, so neither
// tool could read it whole within the budget. A second file is holes only:
// its viewer pages are 32 KB of bytes that take no column.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "core/core.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "platform/terminal/renderer.h"
#include "program/program.h"
#include "support/test_console.h"
#include "tools/tools.h"

namespace {

double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

veldo::terminal::Renderer renderer;

void render() {
  std::string out;
  renderer.render(out);
}

// Seconds for a shell command, best of runs.
double time_command(const std::string& cmd, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    double t0 = wall_seconds();
    if (std::system(cmd.c_str()) != 0) return -1;
    double t = wall_seconds() - t0;
    if (t < best) best = t;
  }
  return best;
}

struct Run {
  double first_page;  // command to first prompt, with the render
  double per_page;    // each further page forward
  double back_page;   // CTRL+B
};

// Runs a tool over entry 0 with a script: the first prompt, pages forward,
// as many back, ESC. Times are taken at each prompt.
Run run_tool(int (*tool)(int), const char* name, const std::string& before, int pages) {
  reset_program_state();
  copy_buffer = static_cast<char*>(std::calloc(COPY_BUFFER_SIZE, 1));
  std::strcpy(source_path, "C:\\");
  source_len = 3;
  DosFindRecord rec{};
  std::snprintf(rec.name, sizeof rec.name, "%s", name);
  store_entry(&rec, 0);
  entry_count = 1;
  veldo::testing::reset_console();
  set_terminal(0);
  veldo::testing::take_output();
  renderer.invalidate();
  render();

  std::vector<double> at;
  auto mark = [&at] {
    render();
    at.push_back(wall_seconds());
  };
  if (!before.empty()) veldo::testing::keys(before);
  for (int i = 0; i < pages; ++i) {
    veldo::testing::at_this_point(mark);
    veldo::testing::keys(" ");
  }
  for (int i = 0; i < pages; ++i) {
    veldo::testing::at_this_point(mark);
    veldo::testing::keys("\x02");
  }
  veldo::testing::at_this_point(mark);
  veldo::testing::keys("\x1b");
  double t0 = wall_seconds();
  tool(0);
  veldo::testing::take_output();
  std::free(copy_buffer);
  copy_buffer = nullptr;
  Run r{};
  r.first_page = at[0] - t0;
  r.per_page = (at[pages] - at[0]) / pages;
  r.back_page = (at[2 * pages] - at[pages]) / pages;
  return r;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("veldo_viewbench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "BIG.TXT").string();

  // 1 MB of text: numbered lines with a tab, kanji and some long lines.
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) {
    text += std::to_string(i) + "\t日本語のテキストの行です";
    if (i % 5 == 0) text += std::string(120, 'x');
    text += "\r\n";
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ftruncate(fd, 5LL << 30) != 0) {
    std::perror("fixture");
    return 1;
  }
  close(fd);
  std::string zero_path = (dir / "ZERO.BIN").string();
  fd = open(zero_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, 5LL << 30) != 0) {
    std::perror("fixture");
    return 1;
  }
  close(fd);

  veldo::platform::dos_reset_machine();
  veldo::platform::dos_mount(2, veldo::platform::open_host_drive(dir.string()));

  // Cold cache is not the question: warm both sides the same way.
  time_command("head -n 24 " + path + " > /dev/null", 1);

  const int pages = 50;
  Run view = run_tool(view_text, "BIG.TXT", "", pages);
  Run dump = run_tool(hex_dump, "BIG.TXT", "\r", pages);
  Run view_zero = run_tool(view_text, "ZERO.BIN", "", pages);
  Run dump_far = run_tool(hex_dump, "ZERO.BIN", "FFF00\r", pages);
  double head = time_command("head -n 24 " + path + " > /dev/null", 5);
  double xxd = time_command("xxd -l 384 " + path + " > /dev/null", 5);

  std::printf("5 GiB sparse file, first page to the screen (goal: within 50 ms)\n");
  std::printf("  %-34s %9.3f ms   peer %-16s %9.3f ms   ratio %.2f\n", "text viewer, first page", view.first_page * 1e3,
              "head -n 24", head * 1e3, view.first_page / head);
  std::printf("  %-34s %9.3f ms\n", "text viewer, each next page", view.per_page * 1e3);
  std::printf("  %-34s %9.3f ms\n", "text viewer, each page back", view.back_page * 1e3);
  std::printf("  %-34s %9.3f ms   peer %-16s %9.3f ms   ratio %.2f\n", "hex dump, first page", dump.first_page * 1e3,
              "xxd -l 384", xxd * 1e3, dump.first_page / xxd);
  std::printf("  %-34s %9.3f ms\n", "hex dump, each next page", dump.per_page * 1e3);
  std::printf("  %-34s %9.3f ms\n", "hex dump, each page back", dump.back_page * 1e3);
  std::printf("  %-34s %9.3f ms   (%.3f ms a page forward, %.3f back)\n", "text viewer, holes only, first page",
              view_zero.first_page * 1e3, view_zero.per_page * 1e3, view_zero.back_page * 1e3);
  std::printf("  %-34s %9.3f ms   (%.3f ms a page forward, %.3f back)\n", "hex dump from FFF00, first page",
              dump_far.first_page * 1e3, dump_far.per_page * 1e3, dump_far.back_page * 1e3);
  bool ok = view.first_page < 0.050 && dump.first_page < 0.050 && view_zero.first_page < 0.050 &&
            dump_far.first_page < 0.050;
  std::printf("%s\n", ok ? "within the goal" : "OVER THE GOAL");
  fs::remove_all(dir);
  return 0;
}
