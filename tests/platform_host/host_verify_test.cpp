// The verify switch on host drives: every write is flushed, dropped from the
// page cache and read back from the disk; a read-back that differs is a
// write fault.
#include <sys/vfs.h>

#include <fstream>
#include <string>

#include "support/host_tree.h"
#include "platform/host/host_verify.h"

namespace veldo::testing {
namespace {

using VerifyTest = DosTest;

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

// Bytes this process had fetched from storage (not the page cache), or -1
// where the host does not count them.
long long storage_read_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value;
  while (io >> key >> value) {
    if (key == "read_bytes:") return value;
  }
  return -1;
}

int g_handler_code = -1;
int remember_code(int code) {
  g_handler_code = code;
  return 0;
}

TEST_F(VerifyTest, VerifiedWritesOfEverySizeAndPlaceLandWhole) {
  dos_set_verify(1);
  int h = dos_create("DATA.BIN", 0);
  ASSERT_GE(h, 5);
  std::string want;
  for (size_t n : {1u, 4097u, 65535u, 3u, 32768u}) {
    std::string piece = pattern(n, static_cast<unsigned>(want.size()));
    ASSERT_EQ(dos_write(h, piece.data(), static_cast<unsigned>(n)), static_cast<long>(n));
    want += piece;
  }
  // Over the middle, across page boundaries.
  ASSERT_EQ(dos_seek(h, 4000, 0), 4000);
  std::string over = pattern(9000, 7);
  ASSERT_EQ(dos_write(h, over.data(), 9000), 9000);
  want.replace(4000, 9000, over);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(tree.read("DATA.BIN"), want);
}

TEST_F(VerifyTest, ACorruptedReadBackIsAWriteFault) {
  dos_set_verify(1);
  int h = dos_create("DATA.BIN", 0);
  ASSERT_GE(h, 5);
  std::string data = pattern(10000, 1);
  failing_host->corrupt_read_back(2);
  EXPECT_EQ(dos_write(h, data.data(), 5000), 5000);
  errno = 0;
  EXPECT_EQ(dos_write(h, data.data() + 5000, 5000), -1) << "the second write reads back wrong";
  EXPECT_EQ(dos_last_error(), DOSERR_FAIL_ON_INT24) << "without a handler: as after Fail";
  EXPECT_EQ(errno, 5);

  // With a critical-error handler it is told of a write fault (0Ah).
  dos_set_critical_handler(remember_code);
  failing_host->corrupt_read_back(1);
  EXPECT_EQ(dos_write(h, data.data(), 100), -1);
  EXPECT_EQ(g_handler_code, DOSERR_WRITE_FAULT - DOSERR_WRITE_PROTECT);
  EXPECT_EQ(dos_last_error(), DOSERR_WRITE_FAULT);

  // The fault was one read-back's: the next write verifies again.
  EXPECT_EQ(dos_write(h, data.data(), 100), 100);
  EXPECT_EQ(dos_close(h), 0);
}

TEST_F(VerifyTest, WithTheSwitchOffNothingIsReadBack) {
  failing_host->corrupt_read_back(1);
  int h = dos_create("DATA.BIN", 0);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_write(h, "abc", 3), 3);
  // Turned on while the file is open: its next write is verified, and the
  // corrupted read-back still waits for it.
  dos_set_verify(1);
  EXPECT_EQ(dos_get_verify(), 1);
  EXPECT_EQ(dos_write(h, "def", 3), -1);
  dos_set_verify(0);
  EXPECT_EQ(dos_write(h, "ghi", 3), 3);
  EXPECT_EQ(dos_close(h), 0);
}

TEST_F(VerifyTest, AMachineResetTurnsTheSwitchOffAndAFreshDriveReadsBackTrue) {
  dos_set_verify(1);
  failing_host->corrupt_read_back(1);
  platform::dos_reset_machine();
  EXPECT_EQ(dos_get_verify(), 0);
  // Over the host itself: the failing medium was the other drive's.
  platform::dos_mount(2, platform::open_host_drive(tree.root()));
  dos_set_current_drive(2);
  dos_set_verify(1);
  int h = dos_create("DATA.BIN", 0);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_write(h, "abc", 3), 3);
  EXPECT_EQ(dos_close(h), 0);
}

TEST_F(VerifyTest, TheReadBackComesFromTheDiskNotThePageCache) {
  struct statfs fs;
  if (statfs(tree.root().c_str(), &fs) == 0 && fs.f_type == 0x01021994) GTEST_SKIP() << "tmpfs keeps no disk";
  // Whether the host counts storage reads here: a file dropped from the
  // cache and read again must count.
  std::string data = pattern(1 << 20, 3);
  tree.file("PROBE.BIN", data);
  int fd = ::open(tree.path("PROBE.BIN").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  long long probe = storage_read_bytes();
  std::string back(data.size(), '\0');
  ssize_t got = pread(fd, back.data(), back.size(), 0);
  ::close(fd);
  ASSERT_EQ(got, static_cast<ssize_t>(back.size()));
  if (probe < 0 || storage_read_bytes() - probe < (1 << 20)) GTEST_SKIP() << "the host does not count storage reads";

  dos_set_verify(1);
  int h = dos_create("DATA.BIN", 0);
  ASSERT_GE(h, 5);
  long long before = storage_read_bytes();
  for (int i = 0; i < 16; ++i) ASSERT_EQ(dos_write(h, data.data() + i * 65536, 65536), 65536);
  long long after = storage_read_bytes();
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_GE(after - before, 1 << 20) << "a megabyte written, a megabyte read back from storage";
}

}  // namespace
}  // namespace veldo::testing
