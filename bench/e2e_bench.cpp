// The batch, the listing and the name search as a user sees them: the real
// veldo binary (this build's) on an 80x25 pseudo-terminal, driven by keys,
// timed from the key that starts the work to the screen that shows its end,
// beside the peer doing the same work and the floor (a small C program of
// bench/floor making only the system calls the safe work needs), runs
// interleaved (ours, the peer's, the floor's, ...), median of the runs;
// for the batches the same work in-process (run_batch into the emulated
// text memory, no terminal) beside it. Every row runs on tmpfs and on the
// disk's file system (ext4 here), each labelled.
//   delete   a tree of 10,000 files (10 x 1,000) of 4 KB and of 0 bytes
//            deleted with its subtree, vs `rm -rf`;
//   dir      one directory of 1,000 and of 40,000 files of 4 KB, vs `rm -rf`;
//   scale    delete of one marked directory of 1,000 / 4,000 / 20,000 files,
//            and a copy of 1,000 / 10,000 / 40,000 files of 4 KB (10
//            directories), vs `rm -rf` / `cp -a`;
//   copy     10,000 files of 4 KB (10 x 1,000), host to host, vs `cp -a`;
//   mixed    1 GB mixed (12 x 64 MB and 3,400 files of 4 KB), vs `cp -a`;
//   image    the 10,000 files of 4 KB into a FAT16 image (128 MB, 2 KB
//            clusters), synced at the end on both sides, vs `mcopy -s -m`;
//   listing  key at the disk prompt to the full screen in a directory of
//            10,000 and of 100,000 long names, vs `ls -U` (peak memory too);
//   search   the first name search of a new process over 49,200 entries
//            (the whole tree walked), vs `find -iname`.
// Ours in the batch: the directory is the only entry of the listed
// directory; SHIFT+f1 marks it, f6 turns 階層下 on, RETURN and y start
// the batch (the clock starts at y) and 完了済 ends it.
// Usage: e2e_bench [--runs N] [--fs tmpfs|disk] [--wrap 'strace -c -o FILE']
// [part ...]; every part when none is named. --wrap puts a command before
// veldo (a tracer or profiler; blanks split it).
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "listview/listview.h"
#include "pty_session.h"
#include "support/temp_dir.h"
#include "support/test_console.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

int g_runs = 5;
// The file system the rows run on now, for the row labels.
std::string g_fs;

// A floor program of bench/floor, built beside this benchmark.
std::string floor_program(const char* name) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return name;
  exe[n] = '\0';
  return (fs::path(exe).parent_path() / name).string();
}
// A command put before veldo (--wrap 'strace -c -o FILE'), split at blanks.
std::vector<std::string> g_wrap;

void write_file(const std::string& path, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  static const std::string data(1 << 16, 'x');
  for (size_t done = 0; done < size;) {
    size_t n = std::min(size - done, data.size());
    if (::write(fd, data.data(), n) <= 0) break;
    done += n;
  }
  ::close(fd);
}

// dirs directories of files / dirs files each (or the files straight in
// dir when dirs is 0), of size bytes.
void make_tree(const std::string& dir, int dirs, int files, size_t size) {
  fs::create_directories(dir);
  char name[64];
  if (dirs == 0) {
    for (int i = 0; i < files; ++i) {
      std::snprintf(name, sizeof name, "/F%05d.TXT", i);
      write_file(dir + name, size);
    }
    return;
  }
  for (int d = 0; d < dirs; ++d) {
    std::snprintf(name, sizeof name, "/D%d", d);
    fs::create_directories(dir + name);
    for (int i = 0; i < files / dirs; ++i) {
      std::snprintf(name, sizeof name, "/D%d/F%05d.TXT", d, i);
      write_file(dir + name, size);
    }
  }
}

void settle() { ::sync(); }

// ---- ours, end to end ----

// What the session showed when an expected screen did not come.
double failed(const PtySession& s, const char* waiting_for) {
  std::fprintf(stderr, "veldo did not show %s; it showed (last 2,000 bytes):\n%s\n", waiting_for,
               s.shown().substr(s.shown().size() > 2000 ? s.shown().size() - 2000 : 0).c_str());
  return -1;
}

// veldo started in dir with args, the batch over everything listed (one
// directory) with 階層下 on; the seconds from the y that starts it to
// 完了済, -1 when a screen did not come.
double batch_on_pty(const std::string& dir, const std::vector<std::string>& args, int timeout_ms) {
  std::vector<std::string> argv = g_wrap;
  argv.push_back(veldo_binary());
  argv.insert(argv.end(), args.begin(), args.end());
  PtySession s;
  if (!s.start(argv, dir)) return -1;
  if (!s.wait_for(utf8(u8"どれかキーを押して下さい"), 10000)) return failed(s, "the disk prompt");
  s.type(" ");
  if (!s.wait_for(utf8(u8"モード"), 10000)) return failed(s, "the list");
  while (s.drain(30)) {
  }
  s.type(keys::kF11);
  s.drain(50);
  if (!s.key(keys::kF1) || !s.key(keys::kF6)) return failed(s, "the marks");
  s.type(keys::kEnter);
  if (!s.wait_for("(y/n)", 5000)) return failed(s, "the question");
  s.clear();
  double t0 = now();
  s.type("y");
  bool done = s.wait_for(utf8(u8"完了済"), timeout_ms);
  double t = now() - t0;
  if (!done) failed(s, "the end of the batch");
  s.quit();
  return done ? t : -1;
}

// ---- ours, in-process ----

// The batch over C:\<name> (deleted) or copied to D:\, run_batch drawing
// into the emulated text memory; its seconds.
double batch_in_process(const std::string& src_root, const std::string& dst_root, const char* name) {
  bench::start_program_on(src_root);
  if (!dst_root.empty()) veldo::platform::dos_mount(3, veldo::platform::open_host_drive(dst_root));
  find_attr = 0x13;
  std::strcpy(source_path, "C:\\");
  source_len = 3;
  if (!dst_root.empty()) {
    std::strcpy(dest_path, "D:\\");
    dest_len = 3;
  }
  entry_count = read_directory(&find_records[0]);
  source_path[source_len] = '\0';
  int found = -1;
  for (int i = 0; i < entry_count; ++i) {
    if (std::strncmp(entry_names[i], name, std::strlen(name)) == 0) found = i;
  }
  if (found < 0) {
    std::fprintf(stderr, "%s not listed\n", name);
    return -1;
  }
  entry_flags[found] |= EF_MARKED;
  mode_flags = dst_root.empty() ? 0 : MF_TWO_PATH;
  opt_recurse = 1;
  opt_confirm_copy = 0;
  opt_confirm_delete = 0;
  veldo::testing::reset_console();
  double t0 = now();
  run_batch(found);
  double t = now() - t0;
  bool done = entry_flags[found] & EF_DONE || entry_flags[found] & EF_GONE;
  veldo::testing::take_output();
  bench::end_program();
  return done ? t : -1;
}

// ---- the comparisons ----

struct Figures {
  std::vector<double> ours, peer, floor, in_process;
};

void print_row(const char* what, const char* peer_name, const Figures& f, const char* goal) {
  double o = median(f.ours), p = median(f.peer);
  char label[128];
  std::snprintf(label, sizeof label, "%s, %s", what, g_fs.c_str());
  std::printf("%-52s %-11s %8.1f ms  veldo %8.1f ms  ours/peer %5.2f", label, peer_name, p * 1e3, o * 1e3, o / p);
  if (!f.floor.empty()) {
    double fl = median(f.floor);
    std::printf("  floor %8.1f ms  ours/floor %5.2f  peer/floor %5.2f", fl * 1e3, o / fl, p / fl);
  }
  if (!f.in_process.empty()) {
    double i = median(f.in_process);
    std::printf("  | in-process %8.1f ms ratio %5.2f", i * 1e3, i / p);
  }
  std::printf("  (goal ours/peer %s)\n", goal);
  std::fflush(stdout);
}

// A delete of base/TREE made by make(): ours on the pty, the peer, ours
// in-process, g_runs times each, interleaved; the tree made afresh
// (untimed) before each.
Figures compare_delete(const std::string& base, const std::function<void(const std::string&)>& make) {
  Figures f;
  std::string tree = base + "/TREE";
  for (int r = 0; r < g_runs; ++r) {
    make(tree);
    settle();
    double o = batch_on_pty(base, {base}, 600000);
    if (fs::exists(tree)) std::fprintf(stderr, "our delete left %s\n", tree.c_str());
    f.ours.push_back(o);
    fs::remove_all(tree);
    make(tree);
    settle();
    f.peer.push_back(time_command({"rm", "-rf", tree}));
    make(tree);
    settle();
    f.floor.push_back(time_command({floor_program("floor_delete"), tree}));
    make(tree);
    settle();
    f.in_process.push_back(batch_in_process(base, "", "TREE"));
    fs::remove_all(tree);
  }
  return f;
}

// A copy of src/TREE into dst: ours on the pty, cp -a, ours in-process; the
// copy removed (untimed) after each.
Figures compare_copy(const std::string& src, const std::string& dst) {
  Figures f;
  // Within the argument limit however many files the tree has.
  sh("find '" + src + "' -type f -exec cat {} + > /dev/null");
  for (int r = 0; r < g_runs; ++r) {
    settle();
    f.ours.push_back(batch_on_pty(src, {src, dst}, 600000));
    if (!fs::exists(dst + "/TREE")) std::fprintf(stderr, "our copy made nothing\n");
    fs::remove_all(dst + "/TREE");
    settle();
    f.peer.push_back(time_command({"cp", "-a", src + "/TREE", dst + "/TREE"}));
    fs::remove_all(dst + "/TREE");
    settle();
    f.floor.push_back(time_command({floor_program("floor_copy"), src + "/TREE", dst + "/TREE"}));
    fs::remove_all(dst + "/TREE");
    settle();
    f.in_process.push_back(batch_in_process(src, dst, "TREE"));
    fs::remove_all(dst + "/TREE");
  }
  return f;
}

// The seconds from the key at the disk prompt to the full listing of dir
// (the note of a list cut short is its last part), and the peak memory.
double listing_on_pty(const std::string& dir, long& peak_kb) {
  PtySession s;
  std::vector<std::string> argv = g_wrap;
  argv.push_back(veldo_binary());
  if (!s.start(argv, dir)) return -1;
  if (!s.wait_for(utf8(u8"どれかキーを押して下さい"), 10000)) return -1;
  s.clear();
  double t0 = now();
  s.type(" ");
  bool shown = s.wait_for(utf8(u8"件のみ表示しています"), 30000);
  double t = now() - t0;
  peak_kb = 0;
  std::ifstream status("/proc/" + std::to_string(s.pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::stol(line.substr(6));
  }
  s.quit();
  return shown ? t : -1;
}

// read_directory and the first screen drawn, in-process.
double listing_in_process(const std::string& root, const std::string& sub) {
  bench::start_program_on(root);
  find_attr = 0x16;
  std::string path = "C:\\" + sub + "\\";
  std::strcpy(source_path, path.c_str());
  source_len = static_cast<int>(path.size());
  veldo::testing::reset_console();
  double t0 = now();
  entry_count = read_directory(&find_records[0]);
  source_path[source_len] = '\0';
  draw_main_screen();
  double t = now() - t0;
  veldo::testing::take_output();
  bench::end_program();
  return t;
}

void compare_listing(const std::string& base, int entries) {
  char leaf[32];
  std::snprintf(leaf, sizeof leaf, "L%d", entries);
  std::string dir = base + "/" + leaf;
  fs::create_directories(dir);
  for (int i = 0; i < entries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/a long file name number %06d.text", i);
    write_file(dir + name, 0);
  }
  settle();
  time_command({"ls", "-U", dir});  // the host's caches warm for both
  Figures f;
  long peak = 0, peak_max = 0;
  for (int r = 0; r < g_runs; ++r) {
    f.ours.push_back(listing_on_pty(dir, peak));
    peak_max = std::max(peak_max, peak);
    f.peer.push_back(time_command({"ls", "-U", dir}));
    f.floor.push_back(time_command({floor_program("floor_list"), dir}));
    f.in_process.push_back(listing_in_process(base, leaf));
  }
  char what[96];
  std::snprintf(what, sizeof what, "listing, key to full screen, %d long names", entries);
  print_row(what, "ls -U", f, entries > 10000 ? "1.5" : "1.2");
  std::printf("%-44s peak memory %.1f MB (goal under 24 MB at 100,000)\n", "", static_cast<double>(peak_max) / 1024.0);
  fs::remove_all(dir);
}

// The 10,000 files of src/TREE copied into a new FAT16 image (made afresh,
// untimed, before each run): ours with the image mounted as D:, mcopy, the
// floor; each side ends with the image on its disk.
Figures compare_image(const std::string& src, const std::string& image) {
  Figures f;
  sh("find '" + src + "' -type f -exec cat {} + > /dev/null");
  const std::string make = "mkfs.fat -C -F 16 -s 4 --invariant '" + image + "' 131072 > /dev/null";
  for (int r = 0; r < g_runs; ++r) {
    fs::remove(image);
    sh(make);
    settle();
    f.ours.push_back(batch_on_pty(src, {"--mount", "D:=" + image, src, "D:\\"}, 600000));
    fs::remove(image);
    sh(make);
    settle();
    f.peer.push_back(time_command(
        {"sh", "-c", "MTOOLS_SKIP_CHECK=1 mcopy -s -m -i '" + image + "' '" + src + "/TREE' ::/ && sync -d '" + image + "'"}));
    fs::remove(image);
    sh(make);
    settle();
    // The data area of this layout begins within the first megabyte.
    f.floor.push_back(time_command({floor_program("floor_image"), src + "/TREE", image, "1048576", "2048"}));
  }
  fs::remove(image);
  return f;
}

// The name search's tree: 3 subdirectories a level down to the seventh,
// 14 files in each directory (49,199 entries).
void make_search_tree(const std::string& dir, int level) {
  for (int i = 0; i < 14; ++i) write_file(dir + "/FILE" + std::to_string(i) + ".TXT", 1);
  if (level == 7) return;
  for (int i = 0; i < 3; ++i) {
    std::string sub = dir + "/DIR" + std::to_string(i);
    fs::create_directory(sub);
    make_search_tree(sub, level + 1);
  }
}

// A new veldo with root as C:; the seconds from the RETURN after the name
// to the matching directory's path (shown) on the screen.
double search_on_pty(const std::string& root, const std::string& shown) {
  PtySession s;
  std::vector<std::string> argv = g_wrap;
  argv.push_back(veldo_binary());
  argv.push_back("--mount");
  argv.push_back("C:=" + root);
  argv.push_back("C:\\");
  if (!s.start(argv, root)) return -1;
  if (!s.wait_for(utf8(u8"どれかキーを押して下さい"), 10000)) return failed(s, "the disk prompt");
  s.type(" ");
  if (!s.wait_for(utf8(u8"モード"), 10000)) return failed(s, "the list");
  while (s.drain(30)) {
  }
  s.type("\x1b[20;2~");  // SHIFT+f9
  if (!s.wait_for(utf8(u8"探索ファイル名"), 5000)) return failed(s, "the prompt");
  s.type("TARGET.DAT");
  while (s.drain(30)) {
  }
  s.clear();
  double t0 = now();
  s.type(keys::kEnter);
  bool done = s.wait_for(shown, 60000);
  double t = now() - t0;
  if (!done) return failed(s, "the path of the match");
  s.quit();
  return t;
}

void compare_search(const std::string& base) {
  std::string root = base + "/stree";
  fs::create_directories(root);
  make_search_tree(root, 0);
  // The last directory a depth-first walk in the host's listing order
  // reaches: the search walks the whole tree before it finds the name.
  std::string target_dir, host_dir = root;
  for (;;) {
    std::string last;
    for (const auto& e : fs::directory_iterator(host_dir)) {
      if (e.is_directory()) last = e.path().filename().string();
    }
    if (last.empty()) break;
    host_dir += "/" + last;
    target_dir += (target_dir.empty() ? "" : "\\") + last;
  }
  write_file(host_dir + "/TARGET.DAT", 1);
  settle();
  time_command({"find", root, "-maxdepth", "8", "-iname", "target.dat"});  // the host's caches warm for all
  Figures f;
  for (int r = 0; r < g_runs; ++r) {
    f.ours.push_back(search_on_pty(root, target_dir));
    f.peer.push_back(time_command({"find", root, "-maxdepth", "8", "-iname", "target.dat"}));
    f.floor.push_back(time_command({floor_program("floor_search"), root, "target.dat"}));
  }
  print_row("first name search of a process, 49,200 entries", "find -iname", f, "1.0");
  fs::remove_all(root);
}

// Where the rows run: a tmpfs (/dev/shm) and the disk's file system
// (TMPDIR when it is not a tmpfs, else /var/tmp).
struct Place {
  std::string label, dir;
};

std::string fs_name(const std::string& dir) {
  struct statfs st;
  if (statfs(dir.c_str(), &st) != 0) return "?";
  switch (static_cast<unsigned long>(st.f_type)) {
    case TMPFS_MAGIC: return "tmpfs";
    case EXT4_SUPER_MAGIC: return "ext4";
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    default: return "other fs";
  }
}

std::vector<Place> places(const std::string& only) {
  std::vector<Place> out;
  if (only.empty() || only == "tmpfs") {
    if (fs_name("/dev/shm") == "tmpfs") out.push_back({"tmpfs", "/dev/shm"});
  }
  if (only.empty() || only == "disk") {
    const char* t = std::getenv("TMPDIR");
    std::string d = t && *t && fs_name(t) != "tmpfs" ? t : (fs_name("/tmp") != "tmpfs" ? "/tmp" : "/var/tmp");
    out.push_back({fs_name(d), d});
  }
  return out;
}

void run_parts(const std::string& tmp, const std::function<bool(const char*)>& wanted) {
  std::string del = tmp + "/del", src = tmp + "/src", dst = tmp + "/dst";
  fs::create_directories(del);
  fs::create_directories(src);
  fs::create_directories(dst);

  if (wanted("delete")) {
    print_row("delete, tree of 10 x 1,000 files of 4 KB", "rm -rf",
              compare_delete(del, [](const std::string& t) { make_tree(t, 10, 10000, 4096); }), "1.1");
    print_row("delete, tree of 10 x 1,000 empty files", "rm -rf",
              compare_delete(del, [](const std::string& t) { make_tree(t, 10, 10000, 0); }), "1.15");
  }
  if (wanted("dir")) {
    for (int n : {1000, 40000}) {
      char what[96];
      std::snprintf(what, sizeof what, "delete, one directory of %d files of 4 KB", n);
      print_row(what, "rm -rf", compare_delete(del, [n](const std::string& t) { make_tree(t, 0, n, 4096); }), "1.15");
    }
  }
  if (wanted("scale")) {
    for (int n : {1000, 4000, 20000}) {
      char what[96];
      std::snprintf(what, sizeof what, "delete, one directory of %d files of 4 KB", n);
      print_row(what, "rm -rf", compare_delete(del, [n](const std::string& t) { make_tree(t, 0, n, 4096); }),
                "1.15, linear");
    }
  }
  if (wanted("copy") || wanted("scale")) {
    std::vector<int> sizes = {10000};
    if (wanted("scale")) sizes = {1000, 10000, 40000};
    for (int n : sizes) {
      make_tree(src + "/TREE", 10, n, 4096);
      char what[96];
      std::snprintf(what, sizeof what, "copy, %d files of 4 KB (10 dirs)", n);
      print_row(what, "cp -a", compare_copy(src, dst), "0.9");
      fs::remove_all(src + "/TREE");
    }
  }
  if (wanted("mixed")) {
    fs::create_directories(src + "/TREE/BIG");
    for (int i = 0; i < 12; ++i) write_file(src + "/TREE/BIG/F" + std::to_string(i) + ".BIN", 64u << 20);
    make_tree(src + "/TREE/SMALL", 10, 3400, 4096);
    print_row("copy, 1 GB mixed (12 x 64 MB + 3,400 x 4 KB)", "cp -a", compare_copy(src, dst), "1.0");
    fs::remove_all(src + "/TREE");
  }
  if (wanted("image")) {
    make_tree(src + "/TREE", 10, 10000, 4096);
    print_row("copy, 10,000 x 4 KB into a FAT16 image", "mcopy -s -m", compare_image(src, tmp + "/fat16.img"), "1.0");
    fs::remove_all(src + "/TREE");
  }
  if (wanted("listing")) {
    compare_listing(tmp, 10000);
    compare_listing(tmp, 100000);
  }
  if (wanted("search")) compare_search(tmp);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> parts;
  std::string only_fs;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--runs") == 0 && k + 1 < argc) {
      g_runs = std::max(1, std::atoi(argv[++k]));
    } else if (std::strcmp(argv[k], "--fs") == 0 && k + 1 < argc) {
      only_fs = argv[++k];
    } else if (std::strcmp(argv[k], "--wrap") == 0 && k + 1 < argc) {
      std::string w = argv[++k];
      for (size_t at = 0; at < w.size();) {
        size_t end = w.find(' ', at);
        if (end == std::string::npos) end = w.size();
        if (end > at) g_wrap.push_back(w.substr(at, end - at));
        at = end + 1;
      }
    } else {
      parts.push_back(argv[k]);
    }
  }
  auto wanted = [&](const char* part) {
    if (parts.empty()) return std::strcmp(part, "scale") != 0;
    return std::find(parts.begin(), parts.end(), part) != parts.end();
  };
  std::printf("end to end on an 80x25 pty (key to final screen), median of %d interleaved runs (ours, peer, floor), "
              "%d CPUs\n",
              g_runs, cpu_count());
  for (const Place& p : places(only_fs)) {
    setenv("TMPDIR", p.dir.c_str(), 1);
    std::string tmp = veldo::testing::make_temp_dir("veldo-e2e-bench-");
    if (tmp.empty()) return 1;
    g_fs = p.label;
    std::printf("-- on %s (%s)\n", p.label.c_str(), tmp.c_str());
    run_parts(tmp, wanted);
    fs::remove_all(tmp);
  }
  return 0;
}
