// Error numbers and the critical-error path, with the drive double that
// fails the way a drive with an unreadable medium does.
#include <cerrno>

#include "support/host_tree.h"
#include "support/fault_drive.h"

namespace veldo::testing {
namespace {

using veldo::platform::DosError;
using veldo::platform::FreeSpace;

// Every call fails with the one code it is given; every path is a
// directory, so the calls reach the drive.
std::unique_ptr<FaultDrive> failing(DosError e) {
  auto d = FaultDrive::make(e);
  d->with_every_path_a_directory();
  return d;
}

// The handler receives nothing but the error code, so the count, the last code and the answer to
// give pass through these globals.
int handler_calls = 0;
int handler_code = -1;
int handler_answer = 0;

// Sets errno as a marker: after answer 0 the 15 must reach the caller, while after answer 3 (fail)
// the call must replace it by 5.
int program_handler(int code) {
  ++handler_calls;
  handler_code = code;
  errno = 15;  // what the program's handler stores
  return handler_answer;
}

class CriticalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mounted drive and the installed handler outlive a test body; the test without a handler
    // depends on this reset.
    veldo::platform::dos_reset_machine();
    handler_calls = 0;
    handler_code = -1;
    handler_answer = 0;
  }
  void TearDown() override { veldo::platform::dos_reset_machine(); }
};

TEST_F(CriticalTest, WithTheProgramsHandlerTheCallFailsWithErrno15) {
  veldo::platform::dos_mount(1, failing(DOSERR_NOT_READY));
  dos_set_critical_handler(program_handler);
  DosFindRecord rec;
  errno = 0;
  EXPECT_EQ(dos_find_first("B:\\*.*", 0x16, &rec), -1);
  EXPECT_EQ(handler_calls, 1);
  EXPECT_EQ(handler_code, 2);  // INT 24h: drive not ready
  EXPECT_EQ(errno, 15);
  // After answer 0 the drive's own code stays the last error; with no handler, or after answer 3,
  // DOSERR_FAIL_ON_INT24 replaces it.
  EXPECT_EQ(dos_last_error(), DOSERR_NOT_READY);
  EXPECT_EQ(dos_open("B:X", 0), -1);
  EXPECT_EQ(errno, 15);
  EXPECT_EQ(handler_calls, 2);
}

TEST_F(CriticalTest, WithoutAHandlerTheCallFailsAsAfterFail) {
  veldo::platform::dos_mount(1, failing(DOSERR_READ_FAULT));
  DosFindRecord rec;
  errno = 0;
  EXPECT_EQ(dos_find_first("B:\\*.*", 0x16, &rec), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_FAIL_ON_INT24);
  EXPECT_EQ(errno, 5);
  // A handler that answers "fail" gives the same.
  dos_set_critical_handler(program_handler);
  handler_answer = 3;
  EXPECT_EQ(dos_get_attr("B:X"), -1);
  // INT 24h codes are the MS-DOS error less 13h: read fault 1Eh gives 0Bh, as not ready 15h gives
  // 2 above.
  EXPECT_EQ(handler_code, 0x0B);
  EXPECT_EQ(dos_last_error(), DOSERR_FAIL_ON_INT24);
  EXPECT_EQ(errno, 5);
  dos_set_critical_handler(nullptr);
  EXPECT_EQ(dos_get_critical_handler(), nullptr);
}

TEST_F(CriticalTest, OrdinaryErrorsNeverReachTheHandler) {
  // Access denied is MS-DOS error 5, below the critical errors that begin at 13h, so it goes
  // straight back to the caller.
  veldo::platform::dos_mount(1, failing(DOSERR_ACCESS_DENIED));
  dos_set_critical_handler(program_handler);
  EXPECT_EQ(dos_delete("B:X"), -1);
  EXPECT_EQ(handler_calls, 0);
  EXPECT_EQ(errno, 5);
}

TEST_F(CriticalTest, SectorCallsReportTheirCodeWithoutTheHandler) {
  veldo::platform::dos_mount(1, failing(DOSERR_SECTOR_NOT_FOUND));
  dos_set_critical_handler(program_handler);
  char buf[512];
  // Sector not found is in the critical range, yet the absolute sector calls bypass the handler
  // and keep the drive's code.
  EXPECT_EQ(dos_abs_read(1, 0, 1, buf), -1);
  EXPECT_EQ(handler_calls, 0);
  EXPECT_EQ(dos_last_error(), DOSERR_SECTOR_NOT_FOUND);
}

TEST_F(CriticalTest, FreeSpaceIsClampedAsMsDos7ReportsLargeDrives) {
  struct Case {
    FreeSpace fs;
    DosDiskFree small;
    DosExtDiskFree ext;
  } cases[] = {
      // 1 TB with 4 KB clusters: 36h at most 2 GB, 7303h the whole.
      {{512, 8, 100'000'000, 250'000'000}, {64, 0xFFFF, 512, 0xFFFF}, {8, 512, 100'000'000, 250'000'000}},
      // A small drive is reported as it is.
      {{512, 4, 1000, 2000}, {4, 1000, 512, 2000}, {4, 512, 1000, 2000}},
      // Counts beyond 32 bits are cut for 7303h too.
      {{512, 1, 5'000'000'000ull, 6'000'000'000ull}, {64, 0xFFFF, 512, 0xFFFF}, {1, 512, 0xFFFFFFFF, 0xFFFFFFFF}},
  };
  // In the first row the small call can say at most 64 x 65,535 x 512 = 2,147,450,880 bytes, just
  // under 2 GB, for free and total alike. In the last row both counts pass 4,294,967,295, so the
  // extended call stops there.
  for (const auto& c : cases) {
    auto d = failing(DOSERR_ACCESS_DENIED);
    d->with_free_space(c.fs);
    veldo::platform::dos_mount(1, std::move(d));
    DosDiskFree f;
    // The free-space calls count drives from 1 = A, while dos_mount counts from 0, so 2 here is
    // the drive mounted as 1.
    dos_get_disk_free(2, &f);
    EXPECT_EQ(f.sectors_per_cluster, c.small.sectors_per_cluster);
    EXPECT_EQ(f.free_clusters, c.small.free_clusters);
    EXPECT_EQ(f.bytes_per_sector, c.small.bytes_per_sector);
    EXPECT_EQ(f.total_clusters, c.small.total_clusters);
    DosExtDiskFree x;
    ASSERT_EQ(dos_get_ext_disk_free(2, &x), 0);
    EXPECT_EQ(x.sectors_per_cluster, c.ext.sectors_per_cluster);
    EXPECT_EQ(x.free_clusters, c.ext.free_clusters);
    EXPECT_EQ(x.total_clusters, c.ext.total_clusters);
  }
}

TEST_F(CriticalTest, AFailedCloseIsReportedAndStillFreesTheHandle) {
  auto d = failing(DOSERR_ACCESS_DENIED);
  d->with_files_failing_close(DOSERR_ACCESS_DENIED);
  veldo::platform::dos_mount(1, std::move(d));
  int h = dos_create("B:\\OUT.BIN", 0);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_write(h, "data", 4), 4);
  errno = 0;
  EXPECT_EQ(dos_close(h), -1);
  EXPECT_EQ(errno, 5);
  // Errno 6, invalid handle, on the second close shows that the first gave up the handle in spite
  // of its error.
  EXPECT_EQ(dos_close(h), -1);
  EXPECT_EQ(errno, 6);
}

TEST_F(CriticalTest, ErrorNumbersAreThoseOfTheProgramsLibrary) {
  struct Case {
    DosError code;
    int err;
  } cases[] = {
      {DOSERR_FILE_NOT_FOUND, 2},     {DOSERR_PATH_NOT_FOUND, 2},  {DOSERR_NO_MORE_FILES, 2},
      {DOSERR_TOO_MANY_OPEN_FILES, 4}, {DOSERR_ACCESS_DENIED, 5},  {DOSERR_INVALID_DRIVE, 5},
      {DOSERR_CURRENT_DIRECTORY, 5},  {DOSERR_INVALID_HANDLE, 6},  {DOSERR_FILE_EXISTS, 35},
      {DOSERR_NOT_SAME_DEVICE, 17},   {DOSERR_INVALID_FUNCTION, 1}, {DOSERR_INVALID_ACCESS, 12},
  };
  // Several codes fold into one errno: file not found, path not found and no more files all give
  // 2, so dos_last_error is what tells them apart.
  for (const auto& c : cases) {
    veldo::platform::dos_mount(1, failing(c.code));
    errno = 0;
    EXPECT_EQ(dos_mkdir("B:\\X"), -1);
    EXPECT_EQ(errno, c.err) << "code " << c.code;
    EXPECT_EQ(dos_last_error(), c.code);
  }
}

}  // namespace
}  // namespace veldo::testing
