// veldo --serve over FUSE, driven by the host's own tools (ls, cp -a, mv,
// rm -r, stat, getfattr) and read back with mtools and fsck.fat on the
// volume taken out of its container.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/command_output.h"
#include "support/temp_dir.h"

namespace {

using veldo::testing::run_command;
using veldo::testing::shell_quote;

const std::string kVeldo = std::string(VELDO_BINARY_DIR) + "/veldo";
const std::string kImages = std::string(VELDO_SOURCE_DIR) + "/tests/platform_serve/serve_images.py";

std::string fuse_problem() {
  int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  ::close(fd);
  if (run_command("command -v fusermount3 >/dev/null").status != 0) return "fusermount3 is not installed";
  return {};
}

#define SKIP_WITHOUT_FUSE()                         \
  do {                                              \
    std::string why = fuse_problem();               \
    if (!why.empty()) GTEST_SKIP() << why;          \
  } while (0)

// A server run under strace: LeakSanitizer cannot stop the threads of a
// process that is already traced, so a sanitized build checks leaks elsewhere.
const std::string kUntracedLeaks = "env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 ";

int sh(const std::string& cmd) { return run_command(cmd + " >/dev/null 2>&1").status; }
std::string out_of(const std::string& cmd) { return run_command(cmd + " 2>&1").out; }

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

bool is_mount_point(const std::string& dir) {
  std::string mounts = read_file("/proc/self/mountinfo");
  return mounts.find(" " + dir + " ") != std::string::npos;
}

// The image directories this test program made: removed when it ends, each
// after whatever is still mounted under it is let go (80 MB apiece).
std::vector<std::string>& made_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

class RemoveMadeDirs : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& dir : made_dirs()) {
      std::istringstream mounts(read_file("/proc/self/mountinfo"));
      for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string field, point;
        for (int i = 0; i < 5 && fields >> field; ++i) point = field;
        if (point.rfind(dir + "/", 0) == 0) sh("fusermount3 -u -z " + shell_quote(point));
      }
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    made_dirs().clear();
  }
};
const ::testing::Environment* const remove_made_dirs = ::testing::AddGlobalTestEnvironment(new RemoveMadeDirs);

// A fresh set of images in a new directory.
std::string fresh_images() {
  std::string dir = veldo::testing::make_temp_dir("veldo-serve-");
  if (!dir.empty()) made_dirs().push_back(dir);
  EXPECT_EQ(sh("python3 " + shell_quote(kImages) + " make " + shell_quote(dir)), 0);
  return dir;
}

// The volume of image (IMAGE[@N]) as a bare image file.
std::string unwrapped(const std::string& image, const std::string& out) {
  EXPECT_EQ(sh("python3 " + shell_quote(kImages) + " unwrap " + shell_quote(image) + " " + shell_quote(out)), 0);
  return out;
}

// One server, started as a user would start it, ended by fusermount3 -u.
class Served {
 public:
  Served(const std::string& image, const std::string& dir, std::vector<std::string> extra = {},
         const std::string& wrapper = "")
      : dir_(dir) {
    log_ = dir + ".log";
    std::string cmd = wrapper + " " + shell_quote(kVeldo) + " --serve";
    for (auto& e : extra) cmd += " " + e;
    cmd += " " + shell_quote(image) + " " + shell_quote(dir) + " 2>" + shell_quote(log_);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 400 && !is_mount_point(dir_); ++i) {
      if (exited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Served() {
    if (pid_ > 0 && !exited()) {
      sh("fusermount3 -u -z " + shell_quote(dir_));
      stop();
    }
    if (is_mount_point(dir_)) sh("fusermount3 -u -z " + shell_quote(dir_));
  }
  bool mounted() const { return is_mount_point(dir_); }
  bool exited() {
    if (status_ != -2) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    return false;
  }
  // Unmounts and waits for the server; its exit status.
  int stop() {
    if (!exited()) {
      sh("fusermount3 -u " + shell_quote(dir_));
      for (int i = 0; i < 1000 && !exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!exited()) {
        kill(-pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
        status_ = 137;
      }
    }
    if (is_mount_point(dir_)) sh("fusermount3 -u -z " + shell_quote(dir_));
    return status_;
  }
  // Waits for the server to end by itself (a kill).
  int wait_end() {
    int st = 0;
    if (status_ == -2 && waitpid(pid_, &st, 0) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (is_mount_point(dir_)) sh("fusermount3 -u -z " + shell_quote(dir_));
    return status_;
  }
  std::string messages() const { return read_file(log_); }
  // What the server said once it has said text (it says where it serves
  // just after the mount is up, so a loaded machine may show the mount
  // first); at most three seconds.
  std::string messages_once(const std::string& text) const {
    for (int i = 0; i < 300 && messages().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return messages();
  }
  void signal(int sig) { kill(pid_, sig); }

 private:
  std::string dir_, log_;
  pid_t pid_ = -1;
  int status_ = -2;
};

std::string new_dir(const std::string& under, const std::string& name) {
  std::string d = under + "/" + name;
  ::mkdir(d.c_str(), 0755);
  return d;
}

// The host tree copied in: 8.3 names, a read-only file, stamps on even
// seconds (FAT keeps two-second steps), a file of many clusters.
std::string host_tree(const std::string& base) {
  std::string t = new_dir(base, "tree");
  EXPECT_EQ(sh("cd " + shell_quote(t) +
               " && mkdir -p SUB/DEEP && printf 'alpha\\r\\n' > A.TXT && printf 'read only\\n' > RO.TXT"
               " && head -c 150000 /dev/urandom > SUB/B.BIN && printf 'deep\\n' > SUB/DEEP/C.TXT"
               " && chmod 444 RO.TXT && touch -d '2021-03-04 05:06:08' A.TXT SUB/B.BIN"),
            0);
  return t;
}

// mdir -/ -b of a bare volume: every path, sorted.
std::set<std::string> mtools_paths(const std::string& volume) {
  std::string listing = out_of("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i " + shell_quote(volume) + " ::/");
  std::set<std::string> paths;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("::/", 0) != 0) continue;
    std::string p = line.substr(2);
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    paths.insert(p);
  }
  return paths;
}

std::string mtype(const std::string& volume, const std::string& path) {
  return run_command("MTOOLS_SKIP_CHECK=1 mtype -i " + shell_quote(volume) + " ::" + path).out;
}

class ServedImage : public ::testing::TestWithParam<const char*> {};

TEST_P(ServedImage, HostToolsWorkAndTheVolumeStaysSound) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), image = images + "/" + GetParam();
  std::string mnt = new_dir(images, "mnt"), tree = host_tree(images);
  bool second_partition = std::string(GetParam()) == "disk.hdi@2";
  std::string other_before = second_partition ? read_file(unwrapped(images + "/disk.hdi@1", images + "/p1.img")) : "";
  {
    Served s(image, mnt);
    ASSERT_TRUE(s.mounted()) << s.messages();
    EXPECT_NE(s.messages_once("serving " + images).find("serving " + images), std::string::npos) << s.messages();
    EXPECT_EQ(out_of("ls " + shell_quote(mnt)), "DOCS\nREADME.TXT\n");
    EXPECT_NE(read_file(mnt + "/DOCS/MEMO.TXT").find("memo on "), std::string::npos);
    // In, with everything cp -a keeps where FAT can keep it.
    ASSERT_EQ(sh("mkdir " + shell_quote(mnt + "/IN")), 0);
    std::string copy_in = out_of("cp -a " + shell_quote(tree + "/.") + " " + shell_quote(mnt + "/IN/") + "; echo $?");
    EXPECT_EQ(copy_in, "0\n");
    EXPECT_EQ(out_of("stat -c '%s %a %Y' " + shell_quote(mnt + "/IN/A.TXT")),
              out_of("stat -c '%s %a %Y' " + shell_quote(tree + "/A.TXT")));
    EXPECT_EQ(out_of("stat -c '%a %F' " + shell_quote(mnt + "/IN/RO.TXT") + " " + shell_quote(mnt + "/IN/SUB")),
              "444 regular file\n755 directory\n");
    EXPECT_EQ(out_of("getfattr --absolute-names --only-values -n user.DOSATTRIB " + shell_quote(mnt + "/IN/RO.TXT")),
              std::string("0x21") + '\0');
    EXPECT_EQ(out_of("getfattr --absolute-names --only-values -n user.DOSATTRIB " + shell_quote(mnt + "/IN/SUB")),
              std::string("0x10") + '\0');
    EXPECT_EQ(sh("cmp " + shell_quote(tree + "/SUB/B.BIN") + " " + shell_quote(mnt + "/IN/SUB/B.BIN")), 0);
    // Made, moved, renamed and removed.
    EXPECT_EQ(sh("mkdir " + shell_quote(mnt + "/NEWDIR")), 0);
    EXPECT_EQ(sh("mv " + shell_quote(mnt + "/IN/A.TXT") + " " + shell_quote(mnt + "/NEWDIR/A2.TXT")), 0);
    EXPECT_EQ(sh("mv " + shell_quote(mnt + "/IN/SUB") + " " + shell_quote(mnt + "/IN/SUB2")), 0);
    EXPECT_EQ(sh("rm -r " + shell_quote(mnt + "/IN/SUB2/DEEP")), 0);
    EXPECT_EQ(sh("rm " + shell_quote(mnt + "/IN/RO.TXT")), 0);
    // Out again.
    std::string back = new_dir(images, "back");
    EXPECT_EQ(sh("cp -a " + shell_quote(mnt + "/.") + " " + shell_quote(back)), 0);
    EXPECT_EQ(read_file(back + "/NEWDIR/A2.TXT"), "alpha\r\n");
    EXPECT_EQ(out_of("stat -c '%Y' " + shell_quote(back + "/NEWDIR/A2.TXT")),
              out_of("stat -c '%Y' " + shell_quote(tree + "/A.TXT")));
    EXPECT_EQ(sh("cmp " + shell_quote(tree + "/SUB/B.BIN") + " " + shell_quote(back + "/IN/SUB2/B.BIN")), 0);
    EXPECT_EQ(s.stop(), 0) << s.messages();
  }
  std::string volume = unwrapped(image, images + "/volume.img");
  std::string report = out_of("fsck.fat -n " + shell_quote(volume));
  EXPECT_EQ(sh("fsck.fat -n " + shell_quote(volume)), 0) << report;
  std::set<std::string> expected = {"/DOCS",   "/DOCS/MEMO.TXT", "/README.TXT",        "/IN",
                                    "/IN/SUB2", "/IN/SUB2/B.BIN", "/NEWDIR", "/NEWDIR/A2.TXT"};
  EXPECT_EQ(mtools_paths(volume), expected);
  EXPECT_EQ(mtype(volume, "/NEWDIR/A2.TXT"), "alpha\r\n");
  EXPECT_EQ(mtype(volume, "/IN/SUB2/B.BIN"), read_file(tree + "/SUB/B.BIN"));
  if (second_partition) {
    EXPECT_EQ(read_file(unwrapped(images + "/disk.hdi@1", images + "/p1.img")), other_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ServedImage,
                         ::testing::Values("fd2hd.fdi", "fd2hd.d88", "disk.hdi@1", "disk.hdi@2", "fat32.img"),
                         [](const ::testing::TestParamInfo<const char*>& test) {
                           std::string n = test.param;
                           for (char& c : n) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

// What FAT cannot keep: refused as vfat refuses it, or taken without effect.
TEST(Serve, WhatFatCannotKeep) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), mnt = new_dir(images, "mnt");
  Served s(images + "/fat32.img", mnt);
  ASSERT_TRUE(s.mounted()) << s.messages();
  std::string f = shell_quote(mnt + "/README.TXT");
  EXPECT_NE(out_of("mkfifo " + shell_quote(mnt + "/FIFO")).find("Operation not permitted"), std::string::npos);
  EXPECT_NE(out_of("ln -s README.TXT " + shell_quote(mnt + "/LINK")).find("Operation not permitted"),
            std::string::npos);
  EXPECT_NE(out_of("ln " + f + " " + shell_quote(mnt + "/HARD")).find("Operation not permitted"), std::string::npos);
  EXPECT_NE(out_of("setfattr -n user.other -v 1 " + f).find("Operation not supported"), std::string::npos);
  EXPECT_EQ(sh("chown 1234:1234 " + f), 0);
  EXPECT_EQ(out_of("stat -c %u " + f), std::to_string(getuid()) + "\n");
  EXPECT_EQ(sh("chmod 400 " + f), 0);
  EXPECT_EQ(out_of("stat -c %a " + f), "444\n");
  EXPECT_EQ(sh("setfattr -n user.DOSATTRIB -v '\"0x26\"' " + f), 0);  // hidden, system, archive
  EXPECT_EQ(out_of("stat -c %a " + f), "644\n");
  EXPECT_EQ(out_of("ls " + shell_quote(mnt)), "DOCS\nREADME.TXT\n");
  EXPECT_EQ(s.stop(), 0);
  std::string attrs = out_of("MTOOLS_SKIP_CHECK=1 mattrib -i " + shell_quote(images + "/fat32.img") + " ::/README.TXT");
  EXPECT_NE(attrs.find("A  SH"), std::string::npos) << attrs;
}

// Names: long names where the image has them (mtools wrote them), the 8.3
// name otherwise; a name made or renamed through the mount gets long-name
// entries and an alias (or case bits), as mtools and fsck.fat read them.
TEST(Serve, LongNamesBothWays) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), mnt = new_dir(images, "mnt"), image = images + "/fd2hd.d88";
  std::string volume = unwrapped(image, images + "/volume.img");
  write_file(images + "/made by mtools.txt", "from mtools\n");
  ASSERT_EQ(sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + shell_quote(volume) + " " + shell_quote(images + "/made by mtools.txt") +
               " ::/DOCS/"),
            0);
  ASSERT_EQ(sh("python3 " + shell_quote(kImages) + " wrap " + shell_quote(image) + " " + shell_quote(volume)), 0);
  {
    Served s(image, mnt);
    ASSERT_TRUE(s.mounted()) << s.messages();
    EXPECT_EQ(out_of("ls " + shell_quote(mnt + "/DOCS")), "MEMO.TXT\nmade by mtools.txt\n");
    EXPECT_EQ(read_file(mnt + "/DOCS/made by mtools.txt"), "from mtools\n");
    EXPECT_EQ(read_file(mnt + "/DOCS/MADEBY~1.TXT"), "from mtools\n") << "the alias reaches it too";
    for (const char* name : {"Quarterly Report.txt", "readme.md", "日記.txt"}) {
      write_file(mnt + "/" + name, name);
    }
    EXPECT_EQ(sh("mkdir " + shell_quote(mnt + "/My Documents")), 0);
    EXPECT_EQ(sh("mv " + shell_quote(mnt + "/Quarterly Report.txt") + " " + shell_quote(mnt + "/My Documents/q2 report.txt")),
              0);
    EXPECT_EQ(sh("mv " + shell_quote(mnt + "/readme.md") + " " + shell_quote(mnt + "/README.md")), 0);
    EXPECT_EQ(out_of("ls " + shell_quote(mnt)), "DOCS\nMy Documents\nREADME.TXT\nREADME.md\n日記.txt\n");
    EXPECT_EQ(s.stop(), 0);
  }
  volume = unwrapped(image, images + "/volume.img");
  EXPECT_EQ(sh("fsck.fat -n " + shell_quote(volume)), 0) << out_of("fsck.fat -n " + shell_quote(volume));
  std::string listing = out_of("MTOOLS_SKIP_CHECK=1 mdir -/ -i " + shell_quote(volume) + " ::/");
  for (const char* name : {"My Documents", "q2 report.txt", "README   md", "日記.txt", "made by mtools.txt"}) {
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  }
  EXPECT_EQ(mtype(volume, "/MYDOCU~1/Q2REPO~1.TXT"), "Quarterly Report.txt");
}

TEST(Serve, ReadOnlyLockedAndUnwritableImages) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), mnt = new_dir(images, "mnt"), mnt2 = new_dir(images, "mnt2");
  std::string image = images + "/fd2hd.fdi", before = read_file(image);
  {
    Served s(image, mnt, {"--read-only"});
    ASSERT_TRUE(s.mounted()) << s.messages();
    EXPECT_NE(s.messages().find("(read-only)"), std::string::npos);
    EXPECT_NE(out_of("touch " + shell_quote(mnt + "/NEW.TXT")).find("Read-only file system"), std::string::npos);
    EXPECT_EQ(read_file(mnt + "/README.TXT"), "read me\r\n");
    // A second server of the same image is refused while the first holds it.
    Served second(image, mnt2);
    EXPECT_TRUE(second.exited());
    EXPECT_EQ(second.stop(), 1);
    EXPECT_NE(second.messages().find("in use"), std::string::npos) << second.messages();
    EXPECT_EQ(s.stop(), 0);
  }
  EXPECT_TRUE(read_file(image) == before);
  ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
  {
    Served s(image, mnt);
    ASSERT_TRUE(s.mounted()) << s.messages();
    EXPECT_NE(s.messages().find("not writable; serving it read-only"), std::string::npos) << s.messages();
    EXPECT_NE(out_of("mkdir " + shell_quote(mnt + "/D")).find("Read-only file system"), std::string::npos);
  }
  EXPECT_TRUE(read_file(image) == before);
  // No volume, no mount point, no FUSE: exit 1 with the reason.
  write_file(images + "/junk.img", std::string(4096, 'x'));
  for (const std::string& args : {images + "/junk.img " + mnt, image + " " + images + "/none", images + "/x.img " + mnt}) {
    auto r = run_command(shell_quote(kVeldo) + " --serve " + args + " 2>&1");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.out.find("veldo: --serve"), std::string::npos) << r.out;
  }
}

// A damaged volume is served for reading only, with the check that failed.
TEST(Serve, DamagedVolumeIsServedReadOnly) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), mnt = new_dir(images, "mnt"), image = images + "/fat32.img";
  // README.TXT's first cluster made to point at itself: a loop.
  std::string cluster = out_of("MTOOLS_SKIP_CHECK=1 minfo -i " + shell_quote(image) + " :: >/dev/null; python3 -c \""
                               "import struct;d=open('" + image + "','rb').read();"
                               "rs=struct.unpack_from('<H',d,14)[0];fats=d[16];fs=struct.unpack_from('<I',d,36)[0];"
                               "rc=struct.unpack_from('<I',d,44)[0];data=(rs+fats*fs)*512;"
                               "root=data+(rc-2)*512;"
                               "e=[i for i in range(root,root+512,32) if d[i:i+11]==b'README  TXT'][0];"
                               "c=struct.unpack_from('<H',d,e+26)[0]|struct.unpack_from('<H',d,e+20)[0]<<16;"
                               "f=open('" + image + "','r+b');"
                               "[ (f.seek((rs+k*fs)*512+4*c), f.write(struct.pack('<I',c))) for k in range(fats)];"
                               "print(c)\"");
  ASSERT_FALSE(cluster.empty());
  Served s(image, mnt);
  ASSERT_TRUE(s.mounted()) << s.messages();
  EXPECT_NE(s.messages().find("README.TXT"), std::string::npos) << s.messages();
  EXPECT_NE(s.messages().find("serving it read-only"), std::string::npos) << s.messages();
  EXPECT_EQ(read_file(mnt + "/DOCS/MEMO.TXT"), "memo on f32.tmp\r\n");
  EXPECT_NE(out_of("touch " + shell_quote(mnt + "/NEW.TXT")).find("Read-only file system"), std::string::npos);
}

// Many readers at once: a copy out beside find beside a second copy, each
// seeing the whole tree.
TEST(Serve, ManyReadersAtOnce) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), mnt = new_dir(images, "mnt"), tree = new_dir(images, "many");
  ASSERT_EQ(sh("cd " + shell_quote(tree) + " && mkdir D1 D2 && for i in $(seq 1 150); do echo $i > D1/F$i.TXT; "
               "echo $i$i > D2/G$i.TXT; done && head -c 300000 /dev/zero | tr '\\0' x > BIG.DAT"),
            0);
  Served s(images + "/fat32.img", mnt);
  ASSERT_TRUE(s.mounted()) << s.messages();
  ASSERT_EQ(sh("cp -r " + shell_quote(tree + "/.") + " " + shell_quote(mnt + "/")), 0);
  std::string out1 = new_dir(images, "out1"), out2 = new_dir(images, "out2");
  std::string all = "(cp -r " + shell_quote(mnt + "/.") + " " + shell_quote(out1) + " & cp -r " +
                    shell_quote(mnt + "/D2") + " " + shell_quote(out2) + " & find " + shell_quote(mnt) +
                    " -type f > " + shell_quote(images + "/found") + " & wait)";
  EXPECT_EQ(sh(all), 0);
  EXPECT_EQ(sh("diff -r " + shell_quote(tree + "/D1") + " " + shell_quote(out1 + "/D1")), 0);
  EXPECT_EQ(sh("diff -r " + shell_quote(tree + "/D2") + " " + shell_quote(out2 + "/D2")), 0);
  EXPECT_EQ(sh("cmp " + shell_quote(tree + "/BIG.DAT") + " " + shell_quote(out1 + "/BIG.DAT")), 0);
  EXPECT_EQ(out_of("wc -l < " + shell_quote(images + "/found")), "303\n");
  EXPECT_EQ(s.stop(), 0);
}

// A writer filling the volume gets ENOSPC and leaves no part of its file.
TEST(Serve, FullVolumeLeavesNothingPartial) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), mnt = new_dir(images, "mnt"), image = images + "/fd2hd.fdi";
  std::string big = images + "/big.bin";
  write_file(big, std::string(2000000, 'x'));
  {
    Served s(image, mnt);
    ASSERT_TRUE(s.mounted()) << s.messages();
    std::string r = out_of("cp " + shell_quote(big) + " " + shell_quote(mnt + "/BIG.BIN"));
    EXPECT_NE(r.find("No space left on device"), std::string::npos) << "[" << r << "]" << s.messages();
    // The release after cp's close comes after the close returns.
    for (int i = 0; i < 100 && out_of("ls " + shell_quote(mnt)) != "DOCS\nREADME.TXT\n"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(out_of("ls " + shell_quote(mnt)), "DOCS\nREADME.TXT\n");
    EXPECT_EQ(out_of("cp " + shell_quote(mnt + "/README.TXT") + " " + shell_quote(mnt + "/AFTER.TXT") + " && echo ok"), "ok\n") << s.messages();
    EXPECT_EQ(s.stop(), 0);
  }
  std::string volume = unwrapped(image, images + "/volume.img");
  EXPECT_EQ(sh("fsck.fat -n " + shell_quote(volume)), 0) << out_of("fsck.fat -n " + shell_quote(volume));
  EXPECT_EQ(mtype(volume, "/AFTER.TXT"), "read me\r\n");
}

// Another program's write: seen by the readers, and no more writes made.
// Waits until the image file has not been written for longer than the
// server's 2-second flush (at most eight seconds): the server has nothing
// left going out, not even the FAT32 free count the flush puts right.
void wait_until_unwritten(const std::string& image) {
  auto written = [&] {
    struct stat st {};
    ::stat(image.c_str(), &st);
    return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  };
  long long last = written();
  auto quiet_since = std::chrono::steady_clock::now();
  for (int i = 0; i < 800; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    long long now = written();
    if (now != last) {
      last = now;
      quiet_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - quiet_since >= std::chrono::milliseconds(2300)) {
      return;
    }
  }
}

TEST(Serve, ImageChangedByAnotherProgramStopsTheWrites) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), mnt = new_dir(images, "mnt"), image = images + "/fat32.img";
  Served s(image, mnt);
  ASSERT_TRUE(s.mounted()) << s.messages();
  EXPECT_EQ(sh("touch " + shell_quote(mnt + "/FIRST.TXT")), 0);
  // Everything written out (fsync), so that the server is idle when the
  // other program writes: a change made while our own writes are going out
  // cannot be told from them by the image's stamp.
  EXPECT_EQ(sh("sync " + shell_quote(mnt + "/FIRST.TXT")), 0);
  wait_until_unwritten(image);
  // The last byte of the image: no volume structure there.
  ASSERT_EQ(sh("printf x | dd of=" + shell_quote(image) + " bs=1 seek=35839999 conv=notrunc"), 0);
  std::string r = out_of("touch " + shell_quote(mnt + "/SECOND.TXT"));
  EXPECT_NE(r.find("Read-only file system"), std::string::npos) << r;
  EXPECT_NE(s.messages().find("was changed by another program"), std::string::npos) << s.messages();
  EXPECT_EQ(read_file(mnt + "/README.TXT"), "read me\r\n");
  EXPECT_EQ(s.stop(), 0);
  EXPECT_EQ(sh("fsck.fat -n " + shell_quote(image)), 0);
}

// Ctrl+C ends the server as an unmount does: everything written out, the
// mount gone, status 0.
TEST(Serve, CtrlCUnmountsAndKeepsWhatWasWritten) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), mnt = new_dir(images, "mnt"), image = images + "/fat32.img";
  Served s(image, mnt);
  ASSERT_TRUE(s.mounted()) << s.messages();
  write_file(mnt + "/NEW.TXT", "written before Ctrl+C\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.signal(SIGINT);
  EXPECT_EQ(s.wait_end(), 0) << s.messages();
  EXPECT_FALSE(is_mount_point(mnt));
  EXPECT_NE(s.messages().find("unmounted"), std::string::npos) << s.messages();
  EXPECT_EQ(mtype(image, "/NEW.TXT"), "written before Ctrl+C\n");
  EXPECT_EQ(sh("fsck.fat -n " + shell_quote(image)), 0);
}

// --background returns once the mount is up; the server goes on detached.
TEST(Serve, BackgroundReturnsOnceMounted) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), mnt = new_dir(images, "mnt"), image = images + "/fd2hd.d88";
  auto r = run_command(shell_quote(kVeldo) + " --serve --background " + shell_quote(image) + " " + shell_quote(mnt) +
                       " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("serving " + image), std::string::npos) << r.out;
  ASSERT_TRUE(is_mount_point(mnt));
  write_file(mnt + "/BG.TXT", "in the background\n");
  EXPECT_EQ(sh("fusermount3 -u " + shell_quote(mnt)), 0);
  // The detached server writes everything out and ends after the unmount,
  // letting go of the image's lock.
  for (int i = 0; i < 500 && sh("flock -n " + shell_quote(image) + " true") != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string volume = unwrapped(image, images + "/volume.img");
  EXPECT_EQ(mtype(volume, "/BG.TXT"), "in the background\n");
  EXPECT_EQ(sh("fsck.fat -n " + shell_quote(volume)), 0);
}

// fusermount3 -u while a file is open: refused (busy); the server goes on,
// and the unmount succeeds once the file is closed.
TEST(Serve, UnmountWhileAFileIsOpenIsRefused) {
  SKIP_WITHOUT_FUSE();
  std::string images = fresh_images(), mnt = new_dir(images, "mnt");
  Served s(images + "/fd2hd.d88", mnt);
  ASSERT_TRUE(s.mounted()) << s.messages();
  std::string busy = out_of("(sleep 1 < " + shell_quote(mnt + "/README.TXT") + " &) ; sleep 0.2; fusermount3 -u " +
                            shell_quote(mnt));
  EXPECT_NE(busy.find("busy"), std::string::npos) << busy;
  EXPECT_TRUE(s.mounted());
  EXPECT_EQ(read_file(mnt + "/README.TXT"), "read me\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(s.stop(), 0);
}

// The server killed at each write during a cp -r in, and each write failed
// with EIO and ENOSPC: the volume as safe as after a killed batch (fsck.fat
// finds at worst lost clusters), and every file there whole.
TEST(Serve, KillOrFailEveryWriteOfACopyIn) {
  SKIP_WITHOUT_FUSE();
  if (sh("command -v strace") != 0) GTEST_SKIP() << "strace is not installed";
  std::string images = fresh_images(), mnt = new_dir(images, "mnt"), tree = host_tree(images);
  std::string pristine = read_file(images + "/fd2hd.fdi");
  std::string image = images + "/kill.fdi";
  std::string copy = "cp -r " + shell_quote(tree) + " " + shell_quote(mnt + "/T") + " 2>/dev/null";
  // How many writes the whole copy takes.
  write_file(image, pristine);
  std::string trace = images + "/trace";
  {
    Served s(image, mnt, {}, kUntracedLeaks + "strace -f -qq -e trace=pwrite64 -o " + shell_quote(trace));
    ASSERT_TRUE(s.mounted()) << s.messages();
    ASSERT_EQ(sh(copy), 0);
    EXPECT_EQ(s.stop(), 0);
  }
  int writes = std::stoi(out_of("grep -c pwrite64 " + shell_quote(trace)));
  ASSERT_GT(writes, 5);
  const std::vector<std::string> allowed = {"fsck.fat ", "Reclaimed ", "FATs differ but appear to be intact",
                                            "  Using first FAT.", "Free cluster summary", "Checking", "",
                                            "  Auto-setting", "Leaving filesystem unchanged.", "There are differences",
                                            "1) Copy original", "2) Copy backup", "3) Compare"};
  // Killed at write n, or (fail) write n failing with that error.
  for (const char* fault : {"signal=KILL", "error=EIO", "error=ENOSPC"}) {
    for (int n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::string(fault) + " at write " + std::to_string(n) + " of " + std::to_string(writes));
      write_file(image, pristine);
      {
        Served s(image, mnt, {},
                 kUntracedLeaks + "strace -f -qq -o /dev/null -e inject=pwrite64:" + fault + ":when=" + std::to_string(n));
        ASSERT_TRUE(s.mounted()) << s.messages();
        bool copied = sh(copy) == 0;
        // The last writes come at the unmount (the groups held back).
        s.stop();
        if (std::string(fault) != "signal=KILL" && !copied) {
          // The failed write is named, and nothing more was written.
          EXPECT_NE(s.messages().find("no more writes are made"), std::string::npos) << s.messages();
        }
      }
      std::string volume = unwrapped(image, images + "/volume.img");
      std::string report = out_of("fsck.fat -n " + shell_quote(volume));
      std::istringstream in(report);
      for (std::string line; std::getline(in, line);) {
        bool ok = line.find("files,") != std::string::npos;
        for (const std::string& a : allowed) ok |= a.empty() ? line.empty() : line.rfind(a, 0) == 0;
        ok |= line.find("lost clusters") != std::string::npos || line.find("free clusters") != std::string::npos;
        ok |= line.find("Free cluster summary") != std::string::npos || line.find("Reclaim") != std::string::npos;
        EXPECT_TRUE(ok) << line << "\n" << report;
      }
      // Whatever file is there at its full size holds its whole contents.
      for (const char* f : {"/A.TXT", "/RO.TXT", "/SUB/B.BIN", "/SUB/DEEP/C.TXT"}) {
        std::string got = mtype(volume, std::string("/T") + f), want = read_file(tree + f);
        if (got.size() == want.size()) {
          EXPECT_TRUE(got == want) << f;
        }
      }
    }
  }
}

}  // namespace
