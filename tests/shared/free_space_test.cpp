// The free-space field: the ten-column number, the drive of the path, the
// bell for a missing drive, checked against mtools and the host's own count.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "shared/shared.h"
#include "support/command_output.h"
#include "support/listview_support.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

// The number shown, with a unit letter multiplied out.
long double shown_bytes(const std::string& field) {
  long double v = std::strtold(field.c_str(), nullptr);
  const std::string units = "KMGTPE";
  size_t u = units.find(field.back());
  for (size_t i = 0; u != std::string::npos && i <= u; ++i) v *= 1024;
  return v;
}

class FreeSpaceTest : public ListViewTest {};

TEST_F(FreeSpaceTest, TenColumnsExactUpToTenDigitsThenScaled) {
  struct Case {
    int64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "         0"},
      {1310720, "   1310720"},
      {40000LL * 32 * 1024, "1310720000"},            // 1,024-byte sectors, 32 a cluster
      {2147483648LL, "2147483648"},                   // past what a signed 32-bit count holds
      {9999999999LL, "9999999999"},
      {10000000000LL, "  9765625K"},
      {12345LL << 30, " 12641280M"},
      {(3LL << 40) + 12345, "  3145728M"},
      {int64_t{1} << 62, "  4194304T"},
  };
  for (const auto& c : cases) {
    char field[16] = {};
    format_free_bytes(c.bytes, field);
    EXPECT_EQ(std::string(field).size(), 10u) << c.bytes;
    EXPECT_STREQ(field, c.shown) << c.bytes;
    long double back = shown_bytes(field);
    EXPECT_LE(back, static_cast<long double>(c.bytes));
    EXPECT_GT(back * 1.001L + 1024, static_cast<long double>(c.bytes)) << "scaled within a unit";
  }
}

TEST_F(FreeSpaceTest, ImageDriveShowsWhatMtoolsCountsWithALowerCaseLetter) {
  if (command_output("command -v mkfs.fat mcopy mdir").empty()) GTEST_SKIP() << "no dosfstools/mtools";
  std::string img = root() + "/../lv_free.img";
  std::filesystem::remove(img);
  ASSERT_EQ(std::system(("mkfs.fat -C " + img + " 1440 >/dev/null 2>&1").c_str()), 0);
  make_file("PAYLOAD.BIN", std::string(50000, 'x'));
  ASSERT_EQ(std::system(("mcopy -i " + img + " " + host("PAYLOAD.BIN") + " ::/ 2>/dev/null").c_str()), 0);
  std::string mdir = command_output("mdir -i " + img + " :: 2>/dev/null");
  size_t at = mdir.find("bytes free");
  ASSERT_NE(at, std::string::npos) << mdir;
  size_t start = mdir.rfind("  ", at - 2);
  std::string number;
  for (size_t i = start; i < at; ++i)
    if (std::isdigit(static_cast<unsigned char>(mdir[i]))) number += mdir[i];

  ASSERT_TRUE(mount_image('B', img));
  EXPECT_EQ(disk_free_bytes("b:\\"), std::stoll(number));
  show_free_space("b:\\");
  char want[16];
  std::snprintf(want, sizeof want, "%10s", number.c_str());
  EXPECT_EQ(row_text(21, 62, 10), want);
  EXPECT_EQ(cell_colour(62, 21), 47);
  EXPECT_EQ(colour_code, 7);
  std::filesystem::remove(img);
}

TEST_F(FreeSpaceTest, HostDriveShowsWhatTheHostReportsForTheUser) {
  show_free_space("A:\\");
  long double shown = shown_bytes(row_text(21, 62, 10));
  auto space = std::filesystem::space(root());
  long double avail = static_cast<long double>(space.available);
  EXPECT_NEAR(static_cast<double>(shown), static_cast<double>(avail), static_cast<double>(avail) * 0.01 + 2048 * 1024)
      << row_text(21, 62, 10);
}

// A small tmpfs mounted below drive A:'s root: the listed directory, a
// path with a file name behind it and a directory not made yet all show the
// tmpfs's room, not the room of the file system that holds the drive's
// root; 36h reports the file system of the drive's current directory.
TEST_F(FreeSpaceTest, HostDirectoryOnAFileSystemOfItsOwnShowsItsOwnRoom) {
  std::string small = host("SMALL");
  std::filesystem::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a 4 MiB tmpfs here (" << std::strerror(errno)
                 << "): the test needs root and a kernel that lets it mount";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  std::ofstream(small + "/X.BIN") << std::string(1 << 20, 'x');
  auto tmpfs_free = static_cast<int64_t>(std::filesystem::space(small).available);
  auto root_free = static_cast<int64_t>(std::filesystem::space(root()).available);
  ASSERT_LT(tmpfs_free, 4 << 20);
  ASSERT_NE(tmpfs_free, root_free);

  for (const char* path : {"A:\\SMALL\\", "a:\\small\\X.BIN", "A:\\SMALL\\NEW\\DEEP\\"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(disk_free_bytes(path), tmpfs_free);
    show_free_space(path);
    char want[16];
    std::snprintf(want, sizeof want, "%10lld", static_cast<long long>(tmpfs_free));
    EXPECT_EQ(row_text(21, 62, 10), want);
  }
  EXPECT_NEAR(static_cast<double>(disk_free_bytes("A:\\")), static_cast<double>(root_free),
              static_cast<double>(root_free) * 0.01 + 2048 * 1024)
      << "the drive's root is on the other file system";

  // 36h names a drive only: the file system of its current directory.
  ASSERT_EQ(dos_chdir("A:\\SMALL"), 0);
  DosDiskFree f{};
  dos_get_disk_free(1, &f);
  EXPECT_EQ(static_cast<int64_t>(f.free_clusters) * f.sectors_per_cluster * f.bytes_per_sector, tmpfs_free);
}

TEST_F(FreeSpaceTest, AMissingDriveShowsZeroWithABellEveryTime) {
  for (int i = 0; i < 2; ++i) {
    take_output();
    show_free_space("Q:\\");
    EXPECT_EQ(row_text(21, 62, 10), "         0");
    EXPECT_EQ(bells(output_of(CON_OUT)), 1);
  }
}

}  // namespace
