// Files on host drives: handles, attributes and their persistence, stamps,
// links, devices and FIFOs, and the errors of each.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ctime>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "platform/host/host_attrs.h"
#include "platform/host/host_drive_impl.h"
#include "support/local_time.h"

namespace veldo::testing {
namespace {

// Exercises the MS-DOS file calls against a temporary host directory and checks both sides of each
// result: what the DOS call returns and what the host then holds. A typical test prepares files
// through tree, acts through a dos_ call, then reads back with stat, getxattr or tree.read.
// Failures show as -1 with a DOS code in dos_last_error and a separate number in errno. The
// fixture's failing_host injects host errors into the drive at C:, and its fields stay in force
// until they are set back. Drive number 2 is C: and 3 is D:, which some tests mount for a second
// view.
std::string xattr_of(const std::string& path) {
  char buf[64];
  ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
}


// Packs the year since 1980 above bit 9, the month from bit 5 and the day below it: 2001-02-03
// gives 21<<9 | 2<<5 | 3 = 0x2A43. Seven bits of year reach from 1980 to 2107; the inputs are not
// checked against that range.
uint16_t dos_date(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
// Seconds are stored halved to fit five bits, so 10:20:30 gives 10<<11 | 20<<5 | 15 = 0x528F, and
// an odd second drops to the even one below.
uint16_t dos_time(int h, int m, int s) { return static_cast<uint16_t>((h << 11) | (m << 5) | (s / 2)); }

using FileTest = DosTest;

TEST_F(FileTest, HandlesCreateWriteSeekReadAndTruncate) {
  int h = dos_create("DATA.BIN", 0);
  // Handles 0 to 4 are the standard ones, so a program's first file gets 5 or above.
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_write(h, "hello world", 11), 11);
  EXPECT_EQ(dos_seek(h, 0, 1), 11);
  // The last argument picks the origin: 0 the start, 1 the position, 2 the end. Five back from the
  // end of 11 bytes is 6, the start of "world".
  EXPECT_EQ(dos_seek(h, -5, 2), 6);
  char buf[16] = {};
  // 16 bytes are asked for and 5 are left; the zeroed buffer supplies the terminator for the
  // string comparison.
  EXPECT_EQ(dos_read(h, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(dos_read(h, buf, sizeof buf), 0);  // 0 at the end
  EXPECT_EQ(dos_seek(h, 5, 0), 5);
  EXPECT_EQ(dos_write(h, "", 0), 0);  // a write of 0 bytes truncates here
  // A position before the start is refused.
  EXPECT_EQ(dos_seek(h, -1, 0), -1);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(tree.read("DATA.BIN"), "hello");
  // Create empties an existing file.
  h = dos_create("data.bin", 0);
  ASSERT_GE(h, 5);
  dos_close(h);
  EXPECT_EQ(tree.read("DATA.BIN"), "");
}

// The write itself succeeds and the host reports the trouble only at close, so the close has to
// pass the failure on or the program would believe its data was kept.
TEST_F(FileTest, AFailedCloseOfAWrittenFileIsAFailedWrite) {
  struct Case {
    int host_error;
    int code;
  } cases[] = {
      {ENOSPC, DOSERR_ACCESS_DENIED},  // delayed allocation on a full disk
      {EDQUOT, DOSERR_ACCESS_DENIED},
      {EIO, DOSERR_FAIL_ON_INT24},     // a write fault, failed as MS-DOS's handler fails it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_error);
    int h = dos_create("OUT.BIN", 0);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos_write(h, "data", 4), 4);
    // Set after the write, so that only the close meets the injected error.
    failing_host->close_error = c.host_error;
    errno = 0;
    EXPECT_EQ(dos_close(h), -1);
    EXPECT_EQ(dos_last_error(), c.code);
    // The same 5 for all three cases: errno carries the DOS number for a refused access, not the
    // host's error, while dos_last_error tells the cases apart.
    EXPECT_EQ(errno, 5);
    // Cleared first, so that the second close can fail only because the handle is no longer open.
    failing_host->close_error = 0;
    // The handle is free again all the same.
    EXPECT_EQ(dos_close(h), -1);
    EXPECT_EQ(errno, 6);
  }
}

TEST_F(FileTest, SeeksPastWhatAPositionHoldsFailAndLeaveThePosition) {
  tree.file("data.bin", "0123456789");
  // Works on the drive's own file object instead of a DOS handle, so the full 64-bit position
  // comes back in pos.
  auto drive = veldo::platform::open_host_drive(tree.root());
  std::unique_ptr<veldo::platform::DriveFile> f;
  ASSERT_EQ(drive->open({"DATA.BIN"}, 0, f), 0);
  uint64_t pos = 0;
  ASSERT_EQ(f->seek(4, 0, pos), 0);
  // 4 + INT64_MAX does not fit a signed 64-bit position. The next two count from the end at 10:
  // one overflows the same way, the other lands far below zero.
  EXPECT_EQ(f->seek(INT64_MAX, 1, pos), DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(f->seek(INT64_MAX, 2, pos), DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(f->seek(INT64_MIN, 2, pos), DOSERR_INVALID_FUNCTION);
  // A move of 0 from the current position only reports it, which proves that the three refused
  // seeks left it at 4.
  ASSERT_EQ(f->seek(0, 1, pos), 0);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(f->close(), 0);
}

TEST_F(FileTest, HandleErrorsAsMsDosGivesThem) {
  tree.file("ro.txt", "ro");
  // The missing owner write bit is what makes this file read-only to DOS; no attribute is stored
  // for it.
  chmod(tree.path("ro.txt").c_str(), 0444);
  tree.file("rw.txt", "rw");
  tree.dir("dir");
  struct Case {
    const char* what;
    // Returning long lets calls with different integer results share one table.
    std::function<long()> call;
    int code;
    // The errno expected in DOS numbering, which differs from the host's: 5 is access denied and 6
    // a bad handle. It is coarser than the DOS code, as a missing file and a missing directory
    // both give 2.
    int err;
  } cases[] = {
      {"open missing", [] { return dos_open("NOSUCH.TXT", 0); }, DOSERR_FILE_NOT_FOUND, 2},
      {"open in missing dir", [] { return dos_open("NODIR\\X.TXT", 0); }, DOSERR_PATH_NOT_FOUND, 2},
      {"open a directory", [] { return dos_open("DIR", 0); }, DOSERR_ACCESS_DENIED, 5},
      {"write-open a read-only file", [] { return dos_open("RO.TXT", 2); }, DOSERR_ACCESS_DENIED, 5},
      {"create over a read-only file", [] { return dos_create("RO.TXT", 0); }, DOSERR_ACCESS_DENIED, 5},
      {"delete a read-only file", [] { return dos_delete("RO.TXT"); }, DOSERR_ACCESS_DENIED, 5},
      {"delete missing", [] { return dos_delete("NOSUCH.TXT"); }, DOSERR_FILE_NOT_FOUND, 2},
      {"delete a directory", [] { return dos_delete("DIR"); }, DOSERR_ACCESS_DENIED, 5},
      {"rename onto an existing name", [] { return dos_rename("RW.TXT", "ro.txt"); }, DOSERR_ACCESS_DENIED, 5},
      {"rename missing", [] { return dos_rename("NOSUCH.TXT", "X.TXT"); }, DOSERR_FILE_NOT_FOUND, 2},
      {"read a bad handle", [] { return dos_read(19, nullptr, 1); }, DOSERR_INVALID_HANDLE, 6},
      {"close a standard handle", [] { return dos_close(1); }, DOSERR_INVALID_HANDLE, 6},
      {"open with a wildcard", [] { return dos_open("*.TXT", 0); }, DOSERR_FILE_NOT_FOUND, 2},
      {"open an invalid drive", [] { return dos_open("Q:X", 0); }, DOSERR_INVALID_DRIVE, 5},
      {"open with a bad mode", [] { return dos_open("RW.TXT", 3); }, DOSERR_INVALID_ACCESS, 12},
  };
  for (const auto& c : cases) {
    // Reset for each case, so a number left by the previous one cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(dos_last_error(), c.code) << c.what;
    EXPECT_EQ(errno, c.err) << c.what;
  }
  // The refused create must not have emptied ro.txt, nor the refused rename have replaced it or
  // moved rw.txt.
  EXPECT_EQ(tree.read("rw.txt"), "rw");
  EXPECT_EQ(tree.read("ro.txt"), "ro");
  // A read-only handle does not write.
  int h = dos_open("RW.TXT", 0);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_write(h, "x", 1), -1);
  EXPECT_EQ(errno, 5);
  dos_close(h);
}

TEST_F(FileTest, TooManyOpenFilesAfterFifteenHandles) {
  tree.file("f.txt", "x");
  std::vector<int> open;
  for (int i = 0; i < 15; ++i) {
    int h = dos_open("F.TXT", 0);
    // Twenty handles less the five standard ones leave 15, given out in order as 5 to 19.
    ASSERT_EQ(h, 5 + i);
    open.push_back(h);
  }
  errno = 0;
  EXPECT_EQ(dos_open("F.TXT", 0), -1);
  EXPECT_EQ(errno, 4);
  EXPECT_EQ(dos_last_error(), DOSERR_TOO_MANY_OPEN_FILES);
  // open[3] is handle 8; with the table otherwise full it is the one number the next open can
  // return.
  EXPECT_EQ(dos_close(open[3]), 0);
  EXPECT_EQ(dos_open("F.TXT", 0), open[3]);  // the lowest free handle again
  // The reopened handle has the same number as the one closed, so this loop closes it too.
  for (int h : open) dos_close(h);
}

TEST_F(FileTest, RenameMovesWithinTheDriveAndKeepsTheHostName) {
  tree.dir("a");
  tree.dir("b");
  tree.file("a/Long Name.Text", "data");
  // The short name is made from the long one: the space dropped, six characters kept, ~1 added and
  // the extension cut to three. Using it unchanged as the target moves the file without replacing
  // its long host name.
  ASSERT_EQ(dos_rename("A\\LONGNA~1.TEX", "B\\LONGNA~1.TEX"), 0);
  EXPECT_TRUE(tree.exists("b/Long Name.Text"));
  // A target that differs from the short name becomes the host name itself.
  ASSERT_EQ(dos_rename("B\\LONGNA~1.TEX", "B\\SHORT.TXT"), 0);
  EXPECT_EQ(tree.read("b/SHORT.TXT"), "data");
  // D: is a directory of the same tree, so the host could do the move; the refusal comes from the
  // two drive letters differing.
  veldo::platform::dos_mount(3, veldo::platform::open_host_drive(tree.path("a")));
  EXPECT_EQ(dos_rename("C:\\B\\SHORT.TXT", "D:\\SHORT.TXT"), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_NOT_SAME_DEVICE);
  // Directories rename too.
  ASSERT_EQ(dos_rename("B", "C"), 0);
  EXPECT_TRUE(tree.exists("C/SHORT.TXT"));
}

TEST_F(FileTest, AttributesPersistInUserDosattribAsSambaWritesThem) {
  SKIP_WITHOUT_USER_XATTRS(tree);
  tree.file("f.txt");
  tree.dir("d");
  // Archive is what a file without a stored value shows. Asking for it stores nothing, as the next
  // line checks.
  EXPECT_EQ(dos_get_attr("F.TXT"), DOS_ATTR_ARCHIVE);
  EXPECT_EQ(xattr_of(tree.path("f.txt")), "<none>");
  ASSERT_EQ(dos_set_attr("F.TXT", DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM), 0);
  // Hidden 2 and system 4 make 0x6, stored as text with its closing NUL. The length 4 is spelled
  // out because the string would otherwise end before the NUL.
  EXPECT_EQ(xattr_of(tree.path("f.txt")), std::string("0x6\0", 4));
  // A fresh drive (a new run) reads them back.
  veldo::platform::dos_mount(2, veldo::platform::open_host_drive(tree.root()));
  EXPECT_EQ(dos_get_attr("F.TXT"), DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM);
  // Read-only is the owner's write permission.
  ASSERT_EQ(dos_set_attr("F.TXT", DOS_ATTR_READONLY | DOS_ATTR_ARCHIVE), 0);
  struct stat st;
  stat(tree.path("f.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(dos_get_attr("F.TXT"), DOS_ATTR_READONLY | DOS_ATTR_ARCHIVE);
  // Attributes of 0 must be stored as well: with no value kept, the file would show archive again.
  ASSERT_EQ(dos_set_attr("F.TXT", 0), 0);
  stat(tree.path("f.txt").c_str(), &st);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(dos_get_attr("F.TXT"), 0);
  // Directories carry 10h; their hidden bit is kept the same way. Passing
  // the directory bit back is allowed, the volume bit never.
  ASSERT_EQ(dos_set_attr("D", DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN), 0);
  EXPECT_EQ(dos_get_attr("D"), DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN);
  EXPECT_EQ(dos_set_attr("D", DOS_ATTR_VOLUME), -1);
  // The directory bit is accepted back only on something that is a directory.
  EXPECT_EQ(dos_set_attr("F.TXT", DOS_ATTR_DIRECTORY), -1);
  EXPECT_EQ(errno, 5);
}

TEST_F(FileTest, ValuesWrittenByOtherProgramsAreRead) {
  SKIP_WITHOUT_USER_XATTRS(tree);
  struct Case {
    // The raw bytes of the host attribute. Explicit lengths keep the embedded NULs, and "0x4"
    // shows that a value without a closing NUL is read too.
    std::string value;
    // 0x22 is archive 0x20 plus hidden 0x02. Text that holds no number gives archive, as if
    // nothing were stored.
    int attr;
  } cases[] = {
      {std::string("0x22\0", 5), DOS_ATTR_HIDDEN | DOS_ATTR_ARCHIVE},
      {"0x4", DOS_ATTR_SYSTEM},
      // Samba's binary form begins with the same text.
      {std::string("0x2\0\x03\0\x03\0\0\0\x11\0\0\0", 14), DOS_ATTR_HIDDEN},
      {"garbage", DOS_ATTR_ARCHIVE},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string name = "f" + std::to_string(i++);
    tree.file(name);
    // Written straight to the host, past the drive, on a new file for each case.
    setxattr(tree.path(name).c_str(), "user.DOSATTRIB", c.value.data(), c.value.size(), 0);
    EXPECT_EQ(dos_get_attr(name.c_str()), c.attr) << name;
  }
}

TEST_F(FileTest, DotNamesShowHiddenUntilTheirAttributesAreSet) {
  SKIP_WITHOUT_USER_XATTRS(tree);
  tree.file(".profile");
  // The leading dot is left out of the short name and shows as the hidden attribute, though
  // nothing is stored yet.
  EXPECT_EQ(dos_get_attr("PROFIL~1"), DOS_ATTR_HIDDEN | DOS_ATTR_ARCHIVE);
  // Clearing hidden stores a value, and from then on that value decides instead of the dot.
  ASSERT_EQ(dos_set_attr("PROFIL~1", DOS_ATTR_ARCHIVE), 0);
  EXPECT_EQ(dos_get_attr("PROFIL~1"), DOS_ATTR_ARCHIVE);
}

TEST_F(FileTest, AttributeChangesThatCannotBeStoredAreRefused) {
  // A FIFO takes no user extended attributes: hidden cannot be kept.
  ASSERT_EQ(mkfifo(tree.path("pipe").c_str(), 0644), 0);
  EXPECT_EQ(dos_set_attr("PIPE", DOS_ATTR_HIDDEN), -1);
  EXPECT_EQ(errno, 5);
  // The refused change must not show up in a later query either.
  EXPECT_EQ(dos_get_attr("PIPE") & DOS_ATTR_HIDDEN, 0);
  // What it already shows needs nothing stored and succeeds.
  EXPECT_EQ(dos_set_attr("PIPE", DOS_ATTR_ARCHIVE), 0);
}

TEST_F(FileTest, WithoutExtendedAttributesNothingPretendsToBeKept) {
  tree.file("old.txt", "old data");
  // From here the C: drive's host refuses to store extended attributes, as a file system without
  // them does.
  failing_host->xattr_error = EOPNOTSUPP;
  // The order of the cases matters. The second takes away the write permission and the third gives
  // it back, so that the last one is refused for its system attribute and not because the file is
  // read-only.
  struct Case {
    const char* what;
    std::function<long()> call;
    int result;
  } cases[] = {
      {"hidden refused", [] { return dos_set_attr("OLD.TXT", DOS_ATTR_HIDDEN); }, -1},
      {"read-only alone is a permission", [] { return dos_set_attr("OLD.TXT", DOS_ATTR_READONLY | DOS_ATTR_ARCHIVE); }, 0},
      {"back to what it shows", [] { return dos_set_attr("OLD.TXT", DOS_ATTR_ARCHIVE); }, 0},
      {"a new hidden file", [] { return dos_create("NEW.TXT", DOS_ATTR_HIDDEN); }, -1},
      {"emptying with system set", [] { return dos_create("OLD.TXT", DOS_ATTR_SYSTEM); }, -1},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(c.call(), c.result) << c.what;
    if (c.result < 0) {
      EXPECT_EQ(errno, 5) << c.what;
    }
  }
  failing_host->xattr_error = 0;
  // A refused create leaves no file behind, and a refused emptying leaves the old contents, so
  // neither may touch the host file for good before the attributes are known to be storable.
  EXPECT_FALSE(tree.exists("NEW.TXT"));
  EXPECT_EQ(tree.read("old.txt"), "old data");
  EXPECT_EQ(dos_get_attr("OLD.TXT"), DOS_ATTR_ARCHIVE);
  // An ordinary new file needs nothing stored.
  failing_host->xattr_error = EOPNOTSUPP;
  int h = dos_create("PLAIN.TXT", 0);
  failing_host->xattr_error = 0;
  ASSERT_GE(h, 5);
  dos_close(h);
}

TEST_F(FileTest, AFailingHostFailsOnlyTheDriveOpenedOverIt) {
  SKIP_WITHOUT_USER_XATTRS(tree);
  tree.file("x.txt");
  failing_host->xattr_error = EOPNOTSUPP;
  // The same directory as D:, over the host itself.
  veldo::platform::dos_mount(3, veldo::platform::open_host_drive(tree.root()));
  EXPECT_EQ(dos_set_attr("C:X.TXT", DOS_ATTR_HIDDEN), -1);
  EXPECT_EQ(dos_set_attr("D:X.TXT", DOS_ATTR_HIDDEN), 0);
  // The error is still set on C:, yet C: reads the value that D: stored in the shared file: the
  // injected failure stops the storing, not this query.
  EXPECT_EQ(dos_get_attr("C:X.TXT"), DOS_ATTR_HIDDEN);
}

TEST_F(FileTest, FifosAndDevicesAreListedButNeverOpened) {
  ASSERT_EQ(mkfifo(tree.path("pipe").c_str(), 0644), 0);
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("PIPE", 0, &rec), 0);
  EXPECT_EQ(rec.size, 0u);
  // Bounds the time of the refused opens. A FIFO opened for writing blocks as well while it has no
  // reader, so mode 1 is tried too.
  time_t start = time(nullptr);
  EXPECT_EQ(dos_open("PIPE", 0), -1);  // would block forever if opened
  EXPECT_EQ(errno, 5);
  EXPECT_EQ(dos_open("PIPE", 1), -1);
  EXPECT_EQ(dos_create("PIPE", 0), -1);
  // The clock counts whole seconds, so a difference of 1 may be no more than a tick passing during
  // the calls.
  EXPECT_LE(time(nullptr) - start, 1);
  // Character devices stand in the listing like files but must be refused in the same way as the
  // FIFO.
  veldo::platform::dos_mount(3, veldo::platform::open_host_drive("/dev"));
  EXPECT_EQ(dos_open("D:\\NULL", 0), -1);
  EXPECT_EQ(dos_open("D:\\ZERO", 2), -1);
  EXPECT_EQ(errno, 5);
}

TEST_F(FileTest, StampsInLocalTimeAtTwoSecondStepsClampedToTheDosRange) {
  tree.file("old.txt");
  tree.file("new.txt");
  tree.file("mid.txt");
  // Before 1980 the whole stamp becomes the first one DOS can hold, so the noon is lost and the
  // time reads 0. Past 2107 it becomes the last one, 23:59:58. Within the range only the odd
  // second is lost: 59 reads as 58.
  tree.set_mtime("old.txt", local_stamp(1975, 6, 1, 12, 0, 0));
  tree.set_mtime("new.txt", local_stamp(2150, 1, 1, 0, 0, 0));
  tree.set_mtime("mid.txt", local_stamp(1999, 12, 31, 23, 59, 59));
  struct Case {
    const char* name;
    uint16_t date, time;
  } cases[] = {
      {"OLD.TXT", dos_date(1980, 1, 1), 0},
      {"NEW.TXT", dos_date(2107, 12, 31), dos_time(23, 59, 58)},
      {"MID.TXT", dos_date(1999, 12, 31), dos_time(23, 59, 58)},
  };
  for (const auto& c : cases) {
    int h = dos_open(c.name, 0);
    ASSERT_GE(h, 5);
    // Started at 1, so that the time of 0 expected for OLD.TXT has to come from the call.
    uint16_t t = 1, d = 1;
    EXPECT_EQ(dos_get_file_time(h, &t, &d), 0);
    EXPECT_EQ(d, c.date) << c.name;
    EXPECT_EQ(t, c.time) << c.name;
    dos_close(h);
  }
}

TEST_F(FileTest, StampSetThroughAHandleOutlastsWritesAndClose) {
  tree.file("f.txt");
  chmod(tree.path("f.txt").c_str(), 0444);
  // Read access suffices to set the stamp, as MS-DOS allows.
  int h = dos_open("F.TXT", 0);
  ASSERT_GE(h, 5);
  ASSERT_EQ(dos_set_file_time(h, dos_time(10, 20, 30), dos_date(2020, 5, 6)), 0);
  ASSERT_EQ(dos_close(h), 0);
  struct stat st;
  stat(tree.path("f.txt").c_str(), &st);
  EXPECT_EQ(st.st_mtime, local_stamp(2020, 5, 6, 10, 20, 30));
  chmod(tree.path("f.txt").c_str(), 0644);
  h = dos_open("F.TXT", 2);
  ASSERT_GE(h, 5);
  // Set before the write on purpose: writing would move the host's time to now, so the stamp has
  // to be put back by the time the close is done.
  ASSERT_EQ(dos_set_file_time(h, dos_time(1, 2, 4), dos_date(1990, 1, 2)), 0);
  EXPECT_EQ(dos_write(h, "more", 4), 4);
  ASSERT_EQ(dos_close(h), 0);
  stat(tree.path("f.txt").c_str(), &st);
  EXPECT_EQ(st.st_mtime, local_stamp(1990, 1, 2, 1, 2, 4));
  // The last-access date is kept by the host and can be set.
  h = dos_open("F.TXT", 0);
  // 0 is no valid DOS date, so a call that filled in nothing would be noticed.
  uint16_t ad = 0;
  ASSERT_EQ(dos_set_access_date(h, dos_date(2001, 2, 3)), 0);
  ASSERT_EQ(dos_get_access_date(h, &ad), 0);
  EXPECT_EQ(ad, dos_date(2001, 2, 3));
  dos_close(h);
}

TEST_F(FileTest, DirectoryStampIsTheDirectorysOwnTime) {
  tree.dir("d");
  ASSERT_EQ(dos_set_dir_time("D", dos_time(8, 9, 10), dos_date(2010, 11, 12)), 0);
  struct stat st;
  stat(tree.path("d").c_str(), &st);
  EXPECT_EQ(st.st_mtime, local_stamp(2010, 11, 12, 8, 9, 10));
  DosFindRecord rec;
  // 0x10 asks the search to include directories.
  ASSERT_EQ(dos_find_first("D", 0x10, &rec), 0);
  EXPECT_EQ(rec.date, dos_date(2010, 11, 12));
  EXPECT_EQ(dos_set_dir_time("NOSUCH", 0, 0), -1);
  tree.file("f");
  // The call is for directories only: a file that exists is refused, just like a missing name.
  EXPECT_EQ(dos_set_dir_time("F", 0, 0), -1);
}

TEST_F(FileTest, BeyondFourGibibytesThePositionIsSixtyFourBits) {
  tree.file("big.dat");
  // Extending by truncate leaves a hole, so the 5 GiB need not be written to the disk.
  ASSERT_EQ(truncate(tree.path("big.dat").c_str(), (5ll << 30)), 0);
  int h = dos_open("BIG.DAT", 2);
  ASSERT_GE(h, 5);
  // Relies on long having 64 bits on the host: the value is 2^32 + 100.
  long far = (4l << 30) + 100;
  EXPECT_EQ(dos_seek(h, far, 0), 100);  // the low 32 bits
  EXPECT_EQ(dos_write(h, "tail", 4), 4);
  EXPECT_EQ(dos_seek(h, far, 0), 100);
  char buf[5] = {};
  EXPECT_EQ(dos_read(h, buf, 4), 4);
  EXPECT_STREQ(buf, "tail");
  // The end is at 5 GiB, whose low 32 bits are 1 GiB, or 1073741824.
  EXPECT_EQ(dos_seek(h, 0, 2), static_cast<long long>((5ull << 30) & 0xFFFFFFFF));
  dos_close(h);
  struct stat st;
  stat(tree.path("big.dat").c_str(), &st);
  // The four bytes went inside the file, so its size is unchanged.
  EXPECT_EQ(st.st_size, 5ll << 30);
}

// Block copies between two host files: every byte, whatever the size, in
// blocks of at most the count asked, ending with 0 (also when the size is
// a whole number of blocks); a stamp set through the handle is the one
// read back through it and the one the file keeps after the close.
TEST_F(FileTest, BlockCopiesMoveEveryByteAndStopAtTheEnd) {
  const unsigned kBlock = 32768;
  // The sizes stand around the edges of a block: empty, a single byte, one short of a block,
  // exactly one, and two blocks with 5 bytes over.
  for (size_t size : {size_t{0}, size_t{1}, size_t{kBlock - 1}, size_t{kBlock}, size_t{2 * kBlock + 5}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // The k / 251 term keeps blocks from repeating. With k * 7 alone, bytes 32768 apart would be
    // equal and a block copied to the wrong place would go unseen; the term shifts them by 130 or
    // 131.
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(k * 7 + k / 251);
    tree.file("SRC.BIN", bytes);
    int in = dos_open("SRC.BIN", 0);
    int out = dos_create("DST.BIN", 0);
    ASSERT_GE(in, 5);
    ASSERT_GE(out, 5);
    std::vector<char> buffer(kBlock);
    long total = 0, n = 0, written = 0;
    int steps = 0;
    // steps rises only when a block was moved, so it counts the copying calls and not the final 0.
    // The limit of 10 makes a copy that does not end fail the checks below instead of running on.
    while ((n = dos_copy_block(in, out, buffer.data(), kBlock, &written)) > 0 && steps++ < 10) {
      EXPECT_EQ(written, n);
      total += n;
    }
    // Between two host files the kernel moves a file this small in one step
    // whatever the buffer's size: the keyboard is polled once, not per block.
    EXPECT_EQ(steps, size > 0 ? 1 : 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(total, static_cast<long>(size));
    // Set while the copy is still open, so the close must not replace it with the time of the
    // writes.
    const uint16_t t = dos_time(10, 20, 30), d = dos_date(2001, 2, 3);
    EXPECT_EQ(dos_set_file_time(out, t, d), 0);
    uint16_t t2 = 0, d2 = 0;
    EXPECT_EQ(dos_get_file_time(out, &t2, &d2), 0);
    EXPECT_EQ(t2, t);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(dos_close(in), 0);
    EXPECT_EQ(dos_close(out), 0);
    EXPECT_EQ(tree.read("DST.BIN"), bytes);
    struct stat st;
    ASSERT_EQ(::stat(tree.path("DST.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, local_stamp(2001, 2, 3, 10, 20, 30));
    // Removed so that the next size starts with a newly created target.
    ASSERT_EQ(dos_delete("DST.BIN"), 0);
  }
}

TEST_F(FileTest, LinksToFilesActAsTheFileAndLinksToDirectoriesGoAlone) {
  tree.file("target.txt", "through the link");
  // A relative target is resolved from the directory that holds the link, so the link works
  // wherever the tree lies.
  ASSERT_EQ(symlink("target.txt", tree.path("link.txt").c_str()), 0);
  tree.dir("realdir");
  tree.file("realdir/keep.txt", "keep");
  ASSERT_EQ(symlink("realdir", tree.path("dirlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", tree.path("dangling").c_str()), 0);

  int h = dos_open("LINK.TXT", 0);
  ASSERT_GE(h, 5);
  char buf[32] = {};
  EXPECT_EQ(dos_read(h, buf, sizeof buf), 16);
  dos_close(h);
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("LINK.TXT", 0, &rec), 0);
  // The length of the target's text, not the 10 characters of the path stored in the link.
  EXPECT_EQ(rec.size, 16u);
  ASSERT_EQ(dos_find_first("DIRLINK", 0x10, &rec), 0);
  EXPECT_EQ(rec.attrib, DOS_ATTR_DIRECTORY);
  // A link that leads nowhere is still listed, but opening it reports a missing file.
  ASSERT_EQ(dos_find_first("DANGLING", 0, &rec), 0);
  EXPECT_EQ(dos_open("DANGLING", 0), -1);
  EXPECT_EQ(errno, 2);

  // Removing the directory link, though its target is not empty, removes
  // the link alone.
  ASSERT_EQ(dos_rmdir("DIRLINK"), 0);
  EXPECT_FALSE(tree.exists("dirlink"));
  EXPECT_EQ(tree.read("realdir/keep.txt"), "keep");
  ASSERT_EQ(symlink("realdir", tree.path("dirlink").c_str()), 0);
  platform::note_command_boundary();  // made by another program: seen at the next command
  // Delete refuses a real directory but takes a link to one, since what goes is only the link.
  ASSERT_EQ(dos_delete("DIRLINK"), 0);
  EXPECT_FALSE(tree.exists("dirlink"));
  EXPECT_EQ(tree.read("realdir/keep.txt"), "keep");
  ASSERT_EQ(dos_delete("LINK.TXT"), 0);
  EXPECT_EQ(tree.read("target.txt"), "through the link");
}

TEST_F(FileTest, NothingBehindADirectoryLinkIsDeletedThroughIt) {
  tree.dir("realdir");
  tree.dir("realdir/sub");
  tree.file("realdir/keep.txt", "keep");
  ASSERT_EQ(symlink("realdir", tree.path("dirlink").c_str()), 0);
  // What a delete with subtrees does: list the link's contents, delete
  // each, remove the directory. Listing works; the deletes are refused.
  DosFindRecord rec;
  // 0x16 adds hidden 2, system 4 and directories 0x10 to the ordinary files, so the listing covers
  // everything a subtree delete would go through.
  ASSERT_EQ(dos_find_first("DIRLINK\\*.*", 0x16, &rec), 0);
  EXPECT_EQ(dos_delete("DIRLINK\\KEEP.TXT"), -1);
  EXPECT_EQ(errno, 5);
  EXPECT_EQ(dos_rmdir("DIRLINK\\SUB"), -1);
  EXPECT_EQ(tree.read("realdir/keep.txt"), "keep");
  EXPECT_TRUE(tree.exists("realdir/sub"));
  // Reading and writing through the link work as usual.
  int h = dos_create("DIRLINK\\NEW.TXT", 0);
  ASSERT_GE(h, 5);
  dos_close(h);
  EXPECT_TRUE(tree.exists("realdir/NEW.TXT"));
  // The real directory's own path deletes as usual.
  EXPECT_EQ(dos_delete("REALDIR\\NEW.TXT"), 0);
}

TEST_F(FileTest, UnreadableAndVanishedDirectories) {
  tree.dir("gone");
  ASSERT_EQ(dos_chdir("GONE"), 0);
  // Removed behind the drive's back while it is the current directory. The relative search that
  // follows has no directory left to resolve against and must give path not found, not an empty
  // listing.
  rmdir(tree.path("gone").c_str());
  DosFindRecord rec;
  EXPECT_EQ(dos_find_first("*.*", 0x16, &rec), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(errno, 2);

  tree.dir("locked");
  tree.file("locked/x.txt");
  chmod(tree.path("locked").c_str(), 0);
  // The check runs in a child process, because giving up the superuser's rights could not be
  // undone for the tests after it. The child may become user 65534, who must still pass through
  // the root, or the refusal would come from there and not from LOCKED. The group is changed
  // first, as the right to do so goes with the user. Exit code 3 means the change failed and 1 a
  // wrong answer.
  chmod(tree.root().c_str(), 0755);
  // The superuser reads any directory: check as an ordinary user.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        DosFindRecord r;
        int got = dos_find_first("C:\\LOCKED\\*.*", 0x16, &r);
        _exit(got == -1 && dos_last_error() == DOSERR_ACCESS_DENIED && errno == 5 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veldo::testing
