// What the verify switch costs on a host drive: a 100 MB file copied through
// the MS-DOS services (dos_open / dos_read, dos_create / dos_write /
// dos_close, 32,768-byte blocks as the program's copy works) with the
// switch off and on, beside cp, cp followed by sync of the copy (the data
// on the disk, as verify makes sure), and dd writing each 32 KB block
// synchronously (oflag=dsync, one round: it is slow), in one run. Every copy is compared with its
// source afterwards. The source is read once first so that every side
// reads it from the page cache alike.
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "bench_support.h"
#include "support/temp_dir.h"

namespace {

using namespace bench;

constexpr size_t kSize = 100 * 1024 * 1024;
constexpr unsigned kBlock = 32768;
constexpr int kRounds = 3;

void make_source(const std::string& path) {
  std::vector<char> block(1 << 20);
  uint32_t x = 0x9E3779B9u;
  std::ofstream out(path, std::ios::binary);
  for (size_t done = 0; done < kSize; done += block.size()) {
    for (char& c : block) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

double ours(bool verify) {
  std::vector<char> buffer(kBlock);
  dos_set_verify(verify ? 1 : 0);
  double t0 = now();
  int in = dos_open("A:\\SRC.BIN", 0);
  int out = dos_create("A:\\DST.BIN", 0);
  if (in < 0 || out < 0) std::abort();
  for (;;) {
    long n = dos_read(in, buffer.data(), kBlock);
    if (n < 0) std::abort();
    if (n == 0) break;
    if (dos_write(out, buffer.data(), static_cast<unsigned>(n)) != n) std::abort();
  }
  if (dos_close(out) != 0 || dos_close(in) != 0) std::abort();
  double t = now() - t0;
  dos_set_verify(0);
  return t;
}

double peer(const std::string& cmd) {
  double t0 = now();
  if (sh(cmd) != 0) std::abort();
  return now() - t0;
}

}  // namespace

int main() {
  std::string dir = veldo::testing::make_temp_dir("veldo-verify-bench-");
  if (dir.empty()) return 1;
  std::string src = dir + "/SRC.BIN", dst = dir + "/DST.BIN";
  make_source(src);
  sh("cat " + src + " > /dev/null");
  veldo::platform::dos_reset_machine();
  veldo::platform::dos_mount(0, veldo::platform::open_host_drive(dir));

  std::vector<double> off, on, cp, cp_sync, dd;
  for (int r = 0; r < kRounds; ++r) {
    std::filesystem::remove(dst);
    off.push_back(ours(false));
    if (sh("cmp -s " + src + " " + dst) != 0) return 2;
    std::filesystem::remove(dst);
    on.push_back(ours(true));
    if (sh("cmp -s " + src + " " + dst) != 0) return 2;
    std::filesystem::remove(dst);
    cp.push_back(peer("cp " + src + " " + dst));
    std::filesystem::remove(dst);
    cp_sync.push_back(peer("cp " + src + " " + dst + " && sync " + dst));
  }
  std::filesystem::remove(dst);
  dd.push_back(peer("dd if=" + src + " of=" + dst + " bs=32k oflag=dsync status=none"));
  if (sh("cmp -s " + src + " " + dst) != 0) return 2;
  veldo::platform::dos_reset_machine();
  std::filesystem::remove_all(dir);

  double t_off = best(off), t_on = best(on), t_cp = best(cp), t_sync = best(cp_sync), t_dd = best(dd);
  double mb = kSize / 1048576.0;
  std::printf("100 MB copy on a host drive, 32 KB blocks, best of %d (%s)\n", kRounds, dir.c_str());
  std::printf("  ours, verify off   %7.3f s  %7.1f MB/s\n", t_off, mb / t_off);
  std::printf("  ours, verify on    %7.3f s  %7.1f MB/s\n", t_on, mb / t_on);
  std::printf("  cp                 %7.3f s  %7.1f MB/s\n", t_cp, mb / t_cp);
  std::printf("  cp + sync          %7.3f s  %7.1f MB/s\n", t_sync, mb / t_sync);
  std::printf("  dd oflag=dsync     %7.3f s  %7.1f MB/s\n", t_dd, mb / t_dd);
  std::printf("  verify on / off    %7.2fx\n", t_on / t_off);
  std::printf("  ours off / cp      %7.2fx\n", t_off / t_cp);
  std::printf("  ours on / cp+sync  %7.2fx\n", t_on / t_sync);
  std::printf("  ours on / dd dsync %7.2fx\n", t_on / t_dd);
  return 0;
}
