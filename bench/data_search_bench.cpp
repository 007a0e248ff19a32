// The data search over 1 GB of listed files (100 files of 10 MB of text,
// the string near the end of each) beside `grep -lF`, `rg -j1 -lF` (one
// thread) and `rg -lF` (all threads) over the same files, in one run, the
// rounds interleaved; once for an ASCII string, once for a Japanese one
// (in the files in UTF-8; we look for it in Shift_JIS and in UTF-8 at
// once, the peers for the UTF-8 bytes alone). Ours twice: in-process (the typed line through the
// scripted keyboard, then the whole command through the MS-DOS services,
// drawing into the emulated text memory) and end to end (the real veldo
// binary on an 80x25 pseudo-terminal: f5, the line, and the clock from the
// RETURN that starts the search to the count of files found on the
// screen). The files are read once before timing so that every side reads
// them from the host's page cache. A peer that is not installed is left
// out with a message (ripgrep: apt-get install ripgrep).
// Usage: data_search_bench [--rounds N]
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

#include "bench_support.h"
#include "console/console.h"
#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "pty_session.h"
#include "support/temp_dir.h"
#include "support/test_console.h"
#include "tools/tools.h"

namespace {

using namespace bench;

constexpr int kFiles = 100;
constexpr size_t kFileSize = 10u << 20;
int g_rounds = 5;
// The first byte of the string is common in the text, as in a real search:
// a scan that stops at every first byte would stop every few bytes.
const char* const kNeedle = "needle in a haystack";
// The Japanese string as the files hold it (UTF-8) and as typed into the
// program in-process (Shift_JIS; the literal is compiled to Shift_JIS).
const char8_t* const kJapaneseUtf8 = u8"探索キーワード";
const char* const kJapaneseSjis = "探索キーワード";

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
    if (i != kFiles - 1) {
      content.replace(kFileSize - 1000, std::strlen(kNeedle), kNeedle);
      std::string japanese = utf8(kJapaneseUtf8);
      content.replace(kFileSize - 2000, japanese.size(), japanese);
    }
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    std::ofstream(dir + "/" + name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    names.push_back(name);
  }
  return names;
}

bool installed(const char* command) { return sh(std::string("command -v ") + command + " >/dev/null 2>&1") == 0; }

struct Peer {
  const char* label;
  std::vector<std::string> argv;  // the needle and the files are appended
  std::vector<double> times;
  int found = 0;
};

// One string searched for: typed in-process (Shift_JIS) and on the pty
// (UTF-8, as a terminal sends it), and the bytes the peers look for.
struct Needle {
  const char* label;
  std::string typed_sjis, typed_utf8, peer_bytes;
};

double time_peer(Peer& p, const Needle& needle, const std::string& dir, const std::vector<std::string>& names) {
  std::vector<std::string> argv = p.argv;
  argv.push_back(needle.peer_bytes);
  argv.insert(argv.end(), names.begin(), names.end());
  return time_peer_lines(argv, dir, p.found);
}

double time_in_process(const Needle& needle, int& found) {
  list_drive_root();
  for (int i = 0; i < entry_count; ++i) entry_flags[i] &= static_cast<uint8_t>(~EF_FOUND);
  veldo::testing::reset_console();
  veldo::testing::keys("'" + needle.typed_sjis + "'\r");
  double t0 = now();
  found = data_search(0);
  double t = now() - t0;
  veldo::testing::take_output();
  return t;
}

double failed(PtySession& s, const char* what) {
  std::fprintf(stderr, "veldo: no %s on the screen\n", what);
  s.stop();
  return -1;
}

// veldo started in dir: f5, the quoted string, and the seconds from the
// RETURN to "<expect>件" on the screen; -1 when a screen did not come.
double time_on_pty(const Needle& needle, const std::string& dir, int expect) {
  PtySession s;
  if (!s.start({veldo_binary()}, dir)) return -1;
  if (!s.wait_for(utf8(u8"どれかキーを押して下さい"), 10000)) return failed(s, "disk prompt");
  s.type(" ");
  if (!s.wait_for(utf8(u8"モード"), 10000)) return failed(s, "list");
  while (s.drain(30)) {
  }
  s.type("\x1b[15~");  // f5
  if (!s.wait_for(utf8(u8"探索データ列"), 5000)) return failed(s, "prompt");
  s.type("'" + needle.typed_utf8 + "'");
  while (s.drain(30)) {
  }
  s.clear();
  double t0 = now();
  s.type(keys::kEnter);
  bool done = s.wait_for(std::to_string(expect) + utf8(u8"件"), 60000);
  double t = now() - t0;
  if (!done) return failed(s, "count");
  s.quit();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) g_rounds = std::max(1, std::atoi(argv[++i]));
  std::string tmpl = veldo::testing::make_temp_dir("veldo-bench-");
  if (tmpl.empty()) return 1;
  std::string dir = tmpl + "/files";
  std::vector<std::string> names = make_files(dir);

  start_program_on(dir);

  std::vector<Peer> peers;
  peers.push_back({"grep -lF", {"grep", "-lF", "--"}, {}, 0});
  if (installed("rg")) {
    peers.push_back({"rg -j1 -lF", {"rg", "-j1", "-lF", "--"}, {}, 0});
    peers.push_back({"rg -lF", {"rg", "-lF", "--"}, {}, 0});
  } else {
    std::printf("rg is not installed: its lines are left out (apt-get install ripgrep)\n");
  }
  const Needle needles[] = {
      {"ASCII", kNeedle, kNeedle, kNeedle},
      {"Japanese", kJapaneseSjis, utf8(kJapaneseUtf8), utf8(kJapaneseUtf8)},
  };
  double mb = static_cast<double>(kFiles) * kFileSize / (1 << 20);
  std::printf("data search over %d files of %zu MB, median of %d rounds, %d CPUs\n", kFiles, kFileSize >> 20,
              g_rounds, cpu_count());
  bool ok = true;
  for (const Needle& needle : needles) {
    for (Peer& p : peers) {
      p.times.clear();
      time_peer(p, needle, dir, names);  // every side reads from the page cache from here on
    }
    int our_found = 0;
    std::vector<double> ours, ours_pty;
    for (int r = 0; r < g_rounds; ++r) {
      for (Peer& p : peers) p.times.push_back(time_peer(p, needle, dir, names));
      ours.push_back(time_in_process(needle, our_found));
      ours_pty.push_back(time_on_pty(needle, dir, peers[0].found));
    }
    bool pty_ok = std::none_of(ours_pty.begin(), ours_pty.end(), [](double t) { return t < 0; });
    std::printf(" %s string (%zu bytes the peers look for)\n", needle.label, needle.peer_bytes.size());
    for (const Peer& p : peers)
      std::printf("  %-12s %3d found  %8.1f ms  %6.0f MB/s\n", p.label, p.found, median(p.times) * 1e3,
                  mb / median(p.times));
    double o = median(ours), op = median(ours_pty);
    std::printf("  data_search  %3d found  %8.1f ms  %6.0f MB/s   in-process\n", our_found, o * 1e3, mb / o);
    if (pty_ok) {
      std::printf("  veldo f5     %3d found  %8.1f ms  %6.0f MB/s   end to end: RETURN to the count on a pty\n",
                  peers[0].found, op * 1e3, mb / op);
    } else {
      std::printf("  veldo f5     the end-to-end run failed\n");
    }
    for (const Peer& p : peers) {
      double g = median(p.times);
      std::printf("  ratio against %-12s in-process %.2f", p.label, o / g);
      if (pty_ok) std::printf("  end to end %.2f", op / g);
      std::printf("\n");
    }
    ok = ok && our_found == peers[0].found && pty_ok;
  }
  std::printf("  goals: at most 1 against grep -lF and rg -j1 -lF, at most 2 against rg -lF\n");

  end_program();
  std::filesystem::remove_all(tmpl);
  return ok ? 0 : 1;
}
