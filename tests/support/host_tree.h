// A temporary host directory tree mounted as a drive, for tests of the DOS
// services. Each test starts from a clean machine.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/command_boundary.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "support/temp_dir.h"
#include "support/host_doubles.h"

namespace veldo::testing {

class HostTree {
 public:
  HostTree() {
    root_ = make_temp_dir("veldo-dos-");
  }
  ~HostTree() {
    // Make everything writable and enterable again, then remove it.
    nftw(root_.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
      if (type == FTW_D || type == FTW_DNR) chmod(p, 0755);
      return 0;
    }, 16, FTW_PHYS);
    nftw(root_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;

  const std::string& root() const { return root_; }
  // Whether the tree's file system keeps user extended attributes, where
  // hidden, system and archive are stored. Tests of stored attributes skip
  // without them (SKIP_WITHOUT_USER_XATTRS).
  bool keeps_user_xattrs() const {
    std::string probe = path(".xattr-probe");
    std::ofstream(probe).put('x');
    bool ok = setxattr(probe.c_str(), "user.veldo-probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return ok;
  }
  std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  // The tree changed as another program changes it; the drives see it from
  // the next command on, as after a key (platform/dos/machine.h).
  void file(const std::string& rel, const std::string& content = "") const {
    std::ofstream(path(rel), std::ios::binary) << content;
    platform::note_command_boundary();
  }
  void dir(const std::string& rel) const {
    ::mkdir(path(rel).c_str(), 0755);
    platform::note_command_boundary();
  }
  bool exists(const std::string& rel) const {
    struct stat st;
    return lstat(path(rel).c_str(), &st) == 0;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void set_mtime(const std::string& rel, time_t t) const {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW);
    platform::note_command_boundary();
  }

 private:
  std::string root_;
};

#define SKIP_WITHOUT_USER_XATTRS(tree)                                                        \
  if (!(tree).keeps_user_xattrs())                                                              \
  GTEST_SKIP() << "the file system of " << (tree).root()                                        \
               << " keeps no user extended attributes (user.DOSATTRIB); set TMPDIR to one that does"

// The names a whole search finds, in the order it finds them.
inline std::vector<std::string> list(const char* path, int attr) {
  std::vector<std::string> names;
  DosFindRecord rec;
  if (dos_find_first(path, attr, &rec) != 0) return names;
  do {
    names.push_back(rec.name);
  } while (dos_find_next(&rec) == 0);
  return names;
}

// A clean machine with the tree mounted as drive C: (the current drive),
// over a host that fails only what a test tells it to (failing_host).
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::dos_reset_machine();
    platform::dos_mount(2, platform::open_host_drive(tree.root(), failing_host));
    dos_set_current_drive(2);
    errno = 0;
  }
  void TearDown() override { platform::dos_reset_machine(); }

  HostTree tree;
  std::shared_ptr<FailingHost> failing_host = std::make_shared<FailingHost>();
};

}  // namespace veldo::testing
