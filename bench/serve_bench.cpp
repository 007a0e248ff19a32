// An image served as a folder (veldo --serve) against mtools on the same
// image: cp -r of 1,000 files of 4 KB and of one 20 MB file into and out of
// the volume beside mcopy -s of the same, and find over the mount beside
// mdir -/; the floor is the same cp between two host directories. Best of 3
// rounds, each on a fresh image (a 64 MB FAT16 volume).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

bool mounted(const std::string& dir) {
  std::ifstream f("/proc/self/mountinfo");
  std::string all((std::istreambuf_iterator<char>(f)), {});
  return all.find(" " + dir + " ") != std::string::npos;
}

// Seconds a shell command takes; negative when it fails.
double timed(const std::string& cmd) {
  double t0 = bench::now();
  int st = bench::sh(cmd);
  double t = bench::now() - t0;
  return st == 0 ? t : -1;
}

struct Figures {
  double ours = 1e9, peer = 1e9, floor = 1e9;
  void take(double o, double p, double f) {
    if (o >= 0) ours = std::min(ours, o);
    if (p >= 0) peer = std::min(peer, p);
    if (f >= 0) floor = std::min(floor, f);
  }
  void print(const char* what, const char* peer_name) const {
    std::printf("%-34s served %8.1f ms  %-10s %8.1f ms  floor %7.1f ms  ratio %5.2f  (x floor %5.2f)\n", what,
                ours * 1e3, peer_name, peer * 1e3, floor * 1e3, ours / peer, ours / floor);
  }
};

}  // namespace

int main() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0 || bench::sh("command -v mcopy fusermount3 >/dev/null") != 0) {
    std::printf("serve_bench: needs /dev/fuse, fusermount3 and mtools\n");
    return 0;
  }
  std::string veldo = bench::veldo_binary();
  char tmpl[] = "/tmp/veldo-serve-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string img = dir + "/vol.img", mnt = dir + "/mnt", src = dir + "/src", out = dir + "/out";
  bench::sh("mkdir -p " + q(mnt) + " " + q(src + "/SMALL") + " && cd " + q(src + "/SMALL") +
            " && for i in $(seq -w 1 1000); do head -c 4096 /dev/urandom > F$i.TXT; done && head -c 20000000 "
            "/dev/urandom > " + q(src + "/BIG.BIN"));
  std::string fresh = "rm -f " + q(img) + " && mkfs.fat -C -F 16 " + q(img) + " 65536 >/dev/null";
  std::string serve = veldo + " --serve --background " + q(img) + " " + q(mnt) + " 2>/dev/null";
  std::string unserve = "fusermount3 -u " + q(mnt);
  std::string mt = "MTOOLS_SKIP_CHECK=1 ";
  Figures small_in, big_in, small_out, big_out, listing;
  for (int round = 0; round < 3; ++round) {
    // Into the image: the served folder, mcopy, host to host.
    bench::sh(fresh + " && " + serve);
    double o1 = timed("cp -r " + q(src + "/SMALL") + " " + q(mnt + "/SMALL"));
    double o2 = timed("cp " + q(src + "/BIG.BIN") + " " + q(mnt + "/BIG.BIN"));
    // Out of it, and find, while still served.
    bench::sh("rm -rf " + q(out) + " && mkdir " + q(out) + " && sync");
    double o3 = timed("cp -r " + q(mnt + "/SMALL") + " " + q(out + "/SMALL"));
    double o4 = timed("cp " + q(mnt + "/BIG.BIN") + " " + q(out + "/BIG.BIN"));
    double o5 = timed("find " + q(mnt) + " >/dev/null");
    bench::sh(unserve);
    bench::sh(fresh);
    double p1 = timed(mt + "mcopy -s -i " + q(img) + " " + q(src + "/SMALL") + " ::/SMALL");
    double p2 = timed(mt + "mcopy -i " + q(img) + " " + q(src + "/BIG.BIN") + " ::/BIG.BIN");
    bench::sh("rm -rf " + q(out) + " && mkdir " + q(out) + " && sync");
    double p3 = timed(mt + "mcopy -s -i " + q(img) + " ::/SMALL " + q(out + "/"));
    double p4 = timed(mt + "mcopy -i " + q(img) + " ::/BIG.BIN " + q(out + "/BIG.BIN"));
    double p5 = timed(mt + "mdir -/ -i " + q(img) + " :: >/dev/null");
    bench::sh("rm -rf " + q(out) + " && mkdir " + q(out) + " && sync");
    double f1 = timed("cp -r " + q(src + "/SMALL") + " " + q(out + "/SMALL"));
    double f2 = timed("cp " + q(src + "/BIG.BIN") + " " + q(out + "/BIG.BIN"));
    double f3 = timed("cp -r " + q(out + "/SMALL") + " " + q(out + "/SMALL2"));
    double f4 = timed("cp " + q(out + "/BIG.BIN") + " " + q(out + "/BIG2.BIN"));
    double f5 = timed("find " + q(out) + " >/dev/null");
    small_in.take(o1, p1, f1);
    big_in.take(o2, p2, f2);
    small_out.take(o3, p3, f3);
    big_out.take(o4, p4, f4);
    listing.take(o5, p5, f5);
  }
  std::printf("image: 64 MB FAT16, raw; the served side pays FUSE's round trips, mcopy one process per command\n");
  small_in.print("cp -r 1,000 x 4 KB into the image", "mcopy -s");
  big_in.print("cp 20 MB into the image", "mcopy");
  small_out.print("cp -r 1,000 x 4 KB out of it", "mcopy -s");
  big_out.print("cp 20 MB out of it", "mcopy");
  listing.print("find MOUNT (1,002 entries)", "mdir -/");
  if (mounted(mnt)) bench::sh(unserve);
  bench::sh("rm -rf " + q(dir));
  return 0;
}
