// The directory time-stamp writer on image drives (the parent's entry and
// the "." and ".." entries patched in the sectors, checked with the drive,
// mdir and fsck.fat) and on host drives (the directory's own time).
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "core/core.h"
#include "direntry/direntry.h"
#include "platform/dos/dos_old_versions.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "platform/fat/sector_device.h"
#include "platform_fat/fat_fixture.h"
#include "support/program_fixture.h"
#include "support/image_doubles.h"

namespace {

using veldo::testing::FaultInjectingDevice;
using veldo::platform::fat::SectorDevice;

constexpr uint16_t kTime = (9 << 11) | (8 << 5) | (6 / 2);       // 09:08:06
constexpr uint16_t kDate = ((2031 - 1980) << 9) | (4 << 5) | 5;  // 2031-04-05

struct Stamp {
  uint16_t time = 0, date = 0;
};

// The stamp of what path names, as a search finds it.
Stamp found_stamp(const std::string& path, int attr = 0x17) {
  DosFindRecord r{};
  if (dos_find_first(path.c_str(), attr, &r) != 0) return {};
  return {r.time, r.date};
}

// The stamps of the "." and ".." entries of directory dir.
std::pair<Stamp, Stamp> dot_stamps(const std::string& dir) {
  DosFindRecord r{};
  std::pair<Stamp, Stamp> out;
  std::string pattern = dir + "\\*.*";
  if (dos_find_first(pattern.c_str(), 0x17, &r) != 0 || std::strcmp(r.name, ".") != 0) return out;
  out.first = {r.time, r.date};
  if (dos_find_next(&r) != 0 || std::strcmp(r.name, "..") != 0) return out;
  out.second = {r.time, r.date};
  return out;
}

bool operator==(Stamp a, Stamp b) { return a.time == b.time && a.date == b.date; }
std::ostream& operator<<(std::ostream& o, Stamp s) { return o << std::hex << s.date << ":" << s.time << std::dec; }

// write_dir_stamp on a path it may grow by its four bytes.
int stamp(const std::string& path, uint16_t time = kTime, uint16_t date = kDate, DosFindRecord* rec = nullptr) {
  char buf[128] = {};
  std::strncpy(buf, path.c_str(), sizeof buf - 1);  // the program's 128-byte path buffers
  DosFindRecord own{};
  int r = write_dir_stamp(buf, time, date, rec ? rec : &own, 0x10);
  EXPECT_EQ(std::string(buf), path) << "the path comes back unchanged";
  return r;
}

// The MS-DOS the DOS layer acts as: 7.10 (sectors read and written under a
// volume lock) or an older one (sectors patched in its disk buffers).
struct DosMode {
  int major;
  bool in_hma;
  const char* name;
};
constexpr DosMode kDos7{0, false, "Dos7"};
constexpr DosMode kDos2{2, false, "Dos2"};
constexpr DosMode kDos3{3, false, "Dos3"};
constexpr DosMode kDos5{5, false, "Dos5"};
constexpr DosMode kDos5Hma{5, true, "Dos5Hma"};

void PrintTo(const DosMode& m, std::ostream* os) { *os << m.name; }

using ImageAndMode = std::tuple<const char*, DosMode>;

std::string image_and_mode_name(const ::testing::TestParamInfo<ImageAndMode>& info) {
  std::string image = std::get<0>(info.param);
  return image.substr(0, image.find('.')) + "_" + std::get<1>(info.param).name;
}

class DirStampImageTest : public veldo::testing::ProgramTest, public ::testing::WithParamInterface<ImageAndMode> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    img = fat_test::fresh_copy(std::get<0>(GetParam()));
    mount_image();
    mode = std::get<1>(GetParam());
    ASSERT_TRUE(veldo::platform::dos_set_emulated_version(mode.major, mode.in_hma));
  }
  DosMode mode{};
  void mount_image(veldo::platform::fat::DeviceWrapper wrap = nullptr) {
    auto d = fat_test::mount(img, wrap);
    ASSERT_TRUE(d);
    veldo::platform::dos_mount(1, std::move(d));
  }
  // fsck.fat checks volumes of 512 bytes a sector and more only.
  void expect_clean() {
    dos_disk_reset();
    if (std::string(std::get<0>(GetParam())).find("s256") != std::string::npos) return;
    std::string report;
    EXPECT_TRUE(fat_test::fsck_clean(img, &report)) << report;
  }
  std::string img;
};

TEST_P(DirStampImageTest, EntryInTheParentAndTheDotEntriesCarryTheStamp) {
  for (const char* dir : {"B:\\SUB", "B:\\SUB\\DEEP", "B:\\MANY"}) {
    SCOPED_TRACE(dir);
    DosFindRecord rec{};
    ASSERT_EQ(stamp(dir, kTime, kDate, &rec), 0);
    EXPECT_EQ(found_stamp(dir), (Stamp{kTime, kDate}));
    auto dots = dot_stamps(dir);
    EXPECT_EQ(dots.first, (Stamp{kTime, kDate}));
    EXPECT_EQ(dots.second, (Stamp{kTime, kDate}));
    EXPECT_STREQ(rec.name, ".") << "the record holds the search of the directory's contents";
  }
  dos_disk_reset();
  bool seen = false;
  for (const auto& l : fat_test::mdir(img, "/SUB")) {
    if (l.name != "DEEP") continue;
    seen = true;
    EXPECT_EQ(l.year, 2031);
    EXPECT_EQ(l.month, 4);
    EXPECT_EQ(l.day, 5);
    EXPECT_EQ(l.hour, 9);
    EXPECT_EQ(l.minute, 8);
  }
  EXPECT_TRUE(seen);
  expect_clean();
}

TEST_P(DirStampImageTest, AFileOrAMissingPathWritesNothing) {
  std::string before = fat_test::file_bytes(img);
  EXPECT_EQ(stamp("B:\\HELLO.TXT"), 0) << "a file has none of the required bits";
  EXPECT_EQ(stamp("B:\\NOSUCH"), -1);
  EXPECT_EQ(stamp("B:\\SUB\\NOSUCH\\X"), -1);
  dos_disk_reset();
  EXPECT_EQ(fat_test::file_bytes(img), before);
}

// The parent's second cluster lies far from its first, so the entry is
// found by following the FAT, not in the sector after the first cluster.
TEST_P(DirStampImageTest, AnEntryInALaterClusterOfAFragmentedParent) {
  ASSERT_EQ(dos_mkdir("B:\\FRAG"), 0);
  const uint8_t* dpb = nullptr;
  ASSERT_EQ(dos_get_dpb(2, &dpb), 0);
  unsigned per_cluster = (dpb[2] | (dpb[3] << 8)) * (dpb[4] + 1u) / 32;
  auto make = [](const std::string& path, size_t bytes) {
    int h = dos_create(path.c_str(), 0);
    ASSERT_GE(h, 0) << path;
    std::string data(bytes, 'x');
    if (bytes) {
      ASSERT_EQ(dos_write(h, data.data(), static_cast<unsigned>(bytes)), static_cast<long>(bytes));
    }
    dos_close(h);
  };
  for (unsigned i = 0; i + 2 < per_cluster; ++i) make("B:\\FRAG\\F" + std::to_string(i) + ".TXT", 0);
  make("B:\\BETWEEN.BIN", 8 * 2048);  // takes the clusters after the directory's first
  ASSERT_EQ(dos_mkdir("B:\\FRAG\\LATER"), 0);
  DosFindRecord rec{};
  ASSERT_EQ(dos_find_first("B:\\FRAG\\LATER", 0x10, &rec), 0);
  ASSERT_GE(rec.reserved[13] | (rec.reserved[14] << 8), static_cast<int>(per_cluster));

  ASSERT_EQ(stamp("B:\\FRAG\\LATER"), 0);
  EXPECT_EQ(found_stamp("B:\\FRAG\\LATER"), (Stamp{kTime, kDate}));
  EXPECT_EQ(dot_stamps("B:\\FRAG\\LATER").first, (Stamp{kTime, kDate}));
  expect_clean();
}

// What only MS-DOS 7 does: last-access dates and volume locks.
class DirStampDos7Test : public DirStampImageTest {};

TEST_P(DirStampDos7Test, LastAccessDatesChangeOnlyWhereTheyAreKept) {
  const uint8_t* dpb = nullptr;
  ASSERT_EQ(dos_get_dpb(2, &dpb), 0);
  unsigned ss = dpb[2] | (dpb[3] << 8);
  uint32_t root = dpb[0x11] | (dpb[0x12] << 8);
  DosFindRecord rec{};
  ASSERT_EQ(dos_find_first("B:\\SUB", 0x10, &rec), 0);
  unsigned index = rec.reserved[13] | (rec.reserved[14] << 8);
  std::vector<uint8_t> sector(ss);
  uint32_t at = root + index * 32 / ss;
  unsigned off = index * 32 % ss;
  // The parent's entry gets an access date of its own; the "." entry none.
  ASSERT_EQ(dos_abs_read(1, at, 1, sector.data()), 0);
  sector[off + 0x12] = 0x21;
  sector[off + 0x13] = 0x00;
  ASSERT_EQ(dos_abs_write(1, at, 1, sector.data()), 0);
  uint16_t first_cluster = static_cast<uint16_t>(sector[off + 0x1A] | (sector[off + 0x1B] << 8));
  uint32_t own = cluster_to_sector(2, first_cluster);
  std::vector<uint8_t> dots(ss);
  ASSERT_EQ(dos_abs_read(1, own, 1, dots.data()), 0);
  std::memset(&dots[0x12], 0, 2);
  std::memset(&dots[0x32], 0, 2);
  ASSERT_EQ(dos_abs_write(1, own, 1, dots.data()), 0);

  ASSERT_EQ(stamp("B:\\SUB"), 0);
  ASSERT_EQ(dos_abs_read(1, at, 1, sector.data()), 0);
  EXPECT_EQ(sector[off + 0x12] | (sector[off + 0x13] << 8), kDate);
  ASSERT_EQ(dos_abs_read(1, own, 1, dots.data()), 0);
  EXPECT_EQ(dots[0x12] | (dots[0x13] << 8), 0);
  EXPECT_EQ(dots[0x32] | (dots[0x33] << 8), 0);
  EXPECT_EQ(dots[0x16] | (dots[0x17] << 8), kTime);
  EXPECT_EQ(dots[0x38] | (dots[0x39] << 8), kDate);
}

TEST_P(DirStampImageTest, ADotEntryWithoutItsPairIsLeftAlone) {
  const uint8_t* dpb = nullptr;
  ASSERT_EQ(dos_get_dpb(2, &dpb), 0);
  unsigned ss = dpb[2] | (dpb[3] << 8);
  DosFindRecord sub{};
  ASSERT_EQ(dos_find_first("B:\\SUB\\DEEP", 0x10, &sub), 0);
  // Read DEEP's first sector through the parent entry found by the drive.
  std::vector<uint8_t> sector(ss);
  uint32_t own = 0;
  {
    // MS-DOS 2 keeps the searched directory's cluster at 19-20.
    unsigned at = mode.major == 2 ? 19 : 15;
    uint32_t parent = cluster_to_sector(2, static_cast<uint16_t>(sub.reserved[at] | (sub.reserved[at + 1] << 8)));
    unsigned index = sub.reserved[13] | (sub.reserved[14] << 8);
    std::vector<uint8_t> p(ss);
    ASSERT_EQ(dos_abs_read(1, parent + index * 32 / ss, 1, p.data()), 0);
    unsigned off = index * 32 % ss;
    own = cluster_to_sector(2, static_cast<uint16_t>(p[off + 0x1A] | (p[off + 0x1B] << 8)));
  }
  ASSERT_EQ(dos_abs_read(1, own, 1, sector.data()), 0);
  ASSERT_EQ(sector[0x20], '.');
  sector[0x21] = 'X';  // ".." becomes ".X"
  ASSERT_EQ(dos_abs_write(1, own, 1, sector.data()), 0);
  std::vector<uint8_t> before = sector;

  EXPECT_EQ(stamp("B:\\SUB\\DEEP"), -1);
  ASSERT_EQ(dos_abs_read(1, own, 1, sector.data()), 0);
  EXPECT_EQ(sector, before) << "nothing written into the directory's sector";
  EXPECT_EQ(found_stamp("B:\\SUB\\DEEP"), (Stamp{kTime, kDate})) << "the parent's entry was written first";
}

// A path that cannot take "\*.*" within the 128-byte path buffers is
// refused before anything is written; one that can is stamped.
TEST_P(DirStampDos7Test, APathTooLongForTheSearchOfItsContentsIsRefused) {
  std::string path = "B:";
  for (int i = 0; i < 9; ++i) {
    path += "\\ABCDEFGH.IJK";
    ASSERT_EQ(dos_mkdir(path.c_str()), 0) << path;
  }
  std::string fits = path + "\\AB";  // 122 bytes: with "\*.*" and the NUL 127
  std::string too_long = path + "\\ABCD";
  ASSERT_EQ(dos_mkdir(fits.c_str()), 0);
  ASSERT_EQ(dos_mkdir(too_long.c_str()), 0);
  Stamp before = found_stamp(too_long);
  EXPECT_EQ(stamp(fits), 0);
  EXPECT_EQ(stamp(too_long), -1);
  EXPECT_EQ(found_stamp(too_long), before);
}

TEST_P(DirStampDos7Test, AVolumeLockedByAnotherProgramIsNotTouched) {
  std::string before = fat_test::file_bytes(img);
  int fd = ::open(img.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  errno = 0;
  EXPECT_EQ(stamp("B:\\SUB"), -1);
  EXPECT_EQ(errno, 33) << "the lock's code (lock violation) is the error";
  ::close(fd);
  dos_disk_reset();
  EXPECT_EQ(fat_test::file_bytes(img), before);
  EXPECT_EQ(stamp("B:\\SUB"), 0) << "and the volume is free again afterwards";
}

TEST_P(DirStampImageTest, FailedWritesFailTheCall) {
  FaultInjectingDevice* dev = nullptr;
  mount_image([&](std::unique_ptr<SectorDevice> inner) {
    auto f = std::make_unique<FaultInjectingDevice>(std::move(inner));
    dev = f.get();
    return f;
  });
  ASSERT_TRUE(dev);
  Stamp old_dir = found_stamp("B:\\SUB");
  auto old_dots = dot_stamps("B:\\SUB");

  dev->fail_writes_after(0);
  errno = 0;
  EXPECT_EQ(stamp("B:\\SUB"), -1);
  EXPECT_EQ(errno, 29) << "write fault";
  EXPECT_EQ(found_stamp("B:\\SUB"), old_dir);
  // The failed write stopped the volume writing until the batch ends.
  dev->fail_writes_after(-1);
  EXPECT_EQ(stamp("B:\\SUB"), -1);
  EXPECT_EQ(errno, 29) << "the failed write's error";
  dos_disk_reset();
  ASSERT_EQ(dos_commit_disks(), 0) << "the FAT copies are made equal again";

  dev->fail_writes_after(1);  // the parent's entry is written, the "." sector not
  EXPECT_EQ(stamp("B:\\SUB"), -1);
  EXPECT_EQ(found_stamp("B:\\SUB"), (Stamp{kTime, kDate}));
  EXPECT_EQ(dot_stamps("B:\\SUB").first, old_dots.first);
  dev->fail_writes_after(-1);
  EXPECT_EQ(dos_unlock_volume(2), -1) << "no lock is left held";
}

INSTANTIATE_TEST_SUITE_P(Images, DirStampImageTest,
                         ::testing::Combine(::testing::Values("fd2hd.hdm", "fat16.img", "fat16k2.img", "fat12s256.img"),
                                            ::testing::Values(kDos7, kDos2, kDos3, kDos5, kDos5Hma)),
                         image_and_mode_name);
INSTANTIATE_TEST_SUITE_P(Images, DirStampDos7Test,
                         ::testing::Combine(::testing::Values("fd2hd.hdm", "fat16.img", "fat16k2.img", "fat12s256.img"),
                                            ::testing::Values(kDos7)),
                         image_and_mode_name);

// What the older MS-DOS shows a program: its version, its parameter block
// layout, and the disk buffers holding what the writer patched.
class OldDosTest : public veldo::testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    img = fat_test::fresh_copy("fat16.img");
    auto d = fat_test::mount(img);
    ASSERT_TRUE(d);
    veldo::platform::dos_mount(1, std::move(d));
  }
  static uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
  static const uint8_t* far(const uint8_t* p) { return dos_far_pointer(get16(p + 2), get16(p)); }
  std::string img;
};

TEST_F(OldDosTest, VersionsAndParameterBlocksFollowTheSettingUntilTheMachineIsReset) {
  const uint8_t* dpb = nullptr;
  ASSERT_EQ(dos_get_dpb(2, &dpb), 0);
  uint16_t root = get16(dpb + 0x11);
  EXPECT_EQ(dos_get_version(), 0x0A07);

  ASSERT_TRUE(veldo::platform::dos_set_emulated_version(3));
  EXPECT_EQ(dos_get_version() & 0xFF, 3);
  EXPECT_EQ(dos_get_true_version() & 0xFF, 0xFF) << "3306h unknown before MS-DOS 5";
  ASSERT_EQ(dos_get_dpb(2, &dpb), 0);
  EXPECT_EQ(get16(dpb + 0x10), root) << "the root's sector at 10h up to MS-DOS 3";

  ASSERT_TRUE(veldo::platform::dos_set_emulated_version(2));
  EXPECT_EQ(dos_get_version() & 0xFF, 2);
  EXPECT_EQ(dos_get_true_version() & 0xFF, 0xFF);
  ASSERT_EQ(dos_get_dpb(2, &dpb), 0);
  EXPECT_EQ(get16(dpb + 0x10), root);

  ASSERT_TRUE(veldo::platform::dos_set_emulated_version(5, true));
  EXPECT_EQ(dos_get_version() & 0xFF, 5);
  EXPECT_EQ(dos_get_true_version() & 0xFF, 5);
  ASSERT_EQ(dos_get_dpb(2, &dpb), 0);
  EXPECT_EQ(get16(dpb + 0x11), root);
  EXPECT_FALSE(veldo::platform::dos_set_emulated_version(4));
  EXPECT_FALSE(veldo::platform::dos_set_emulated_version(3, true)) << "no high memory area for MS-DOS 3";

  veldo::platform::dos_reset_machine();
  EXPECT_EQ(veldo::platform::dos_emulated_version(), 0);
  EXPECT_EQ(dos_get_version(), 0x0A07);
}

TEST_F(OldDosTest, Dos3KeepsThePatchedSectorAtTheHeadOfItsChain) {
  ASSERT_TRUE(veldo::platform::dos_set_emulated_version(3));
  ASSERT_EQ(stamp("B:\\SUB"), 0);
  uint16_t seg = 0, off = 0;
  dos_get_list_of_lists(&seg, &off);
  const uint8_t* head = far(dos_far_pointer(seg, off) + 0x12);
  ASSERT_TRUE(head);
  EXPECT_EQ(head[4], 1) << "drive B";
  const uint8_t* data = head + 0x10;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 2), ". ");
  EXPECT_EQ(get16(data + 0x16), kTime);
  EXPECT_EQ(get16(data + 0x38), kDate);
}

// MS-DOS 2 orders a find record's search state its own way; find next
// still goes on with a search, and the stamp writer reads the record
// after turning it into the later order.
TEST_F(OldDosTest, Dos2RecordsKeepTheirOwnOrderAndSearchesGoOn) {
  ASSERT_TRUE(veldo::platform::dos_set_emulated_version(2));
  DosFindRecord r{};
  ASSERT_EQ(dos_find_first("B:\\SUB\\*.*", 0x17, &r), 0);
  EXPECT_EQ(r.reserved[0], 0x17) << "search attributes first";
  EXPECT_EQ(r.reserved[1], 1) << "drive B, counted from 0";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.reserved + 2), 11), "???????????");
  EXPECT_NE(r.reserved[19] | (r.reserved[20] << 8), 0) << "SUB's cluster at 19-20";
  std::vector<std::string> names{r.name};
  while (dos_find_next(&r) == 0) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "DEEP", "INNER.DAT"})) << "directory order";
  ASSERT_EQ(stamp("B:\\SUB\\DEEP"), 0);
  EXPECT_EQ(dot_stamps("B:\\SUB\\DEEP").first, (Stamp{kTime, kDate}));
}

TEST_F(OldDosTest, Dos5BuffersInTheHighMemoryAreaAreWrittenThroughTheWorkspace) {
  ASSERT_TRUE(veldo::platform::dos_set_emulated_version(5, true));
  ASSERT_EQ(stamp("B:\\SUB\\DEEP"), 0);
  uint16_t seg = 0, off = 0;
  dos_get_list_of_lists(&seg, &off);
  const uint8_t* info = far(dos_far_pointer(seg, off) + 0x12);
  ASSERT_TRUE(info);
  EXPECT_NE(info[0x0C], 0);
  EXPECT_EQ(get16(info + 2), 0xFFFF) << "the buffers lie in the high memory area";
  const uint8_t* workspace = far(info + 0x0D);
  ASSERT_TRUE(workspace);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(workspace), 2), ". ") << "the last sector written went through it";
  EXPECT_EQ(get16(workspace + 0x36), kTime);
  EXPECT_EQ(found_stamp("B:\\SUB\\DEEP"), (Stamp{kTime, kDate}));
  EXPECT_EQ(dot_stamps("B:\\SUB\\DEEP").second, (Stamp{kTime, kDate}));
}

class DirStampHostTest : public veldo::testing::ProgramTest {};

TEST_F(DirStampHostTest, AHostDirectoryGetsItsOwnTime) {
  make_dir("SUB/DEEP");
  ASSERT_EQ(stamp("A:\\SUB\\DEEP"), 0);
  struct stat st;
  ASSERT_EQ(::stat(host("SUB/DEEP").c_str(), &st), 0);
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2031);
  EXPECT_EQ(tm.tm_mon + 1, 4);
  EXPECT_EQ(tm.tm_mday, 5);
  EXPECT_EQ(tm.tm_hour, 9);
  EXPECT_EQ(tm.tm_min, 8);
  EXPECT_EQ(tm.tm_sec, 6);
  EXPECT_EQ(found_stamp("A:\\SUB\\DEEP"), (Stamp{kTime, kDate}));
}

TEST_F(DirStampHostTest, AHostFileIsLeftAloneAndAMissingDirectoryFails) {
  make_file("FILE.TXT", "x");
  struct stat before;
  ASSERT_EQ(::stat(host("FILE.TXT").c_str(), &before), 0);
  EXPECT_EQ(stamp("A:\\FILE.TXT"), 0);
  struct stat after;
  ASSERT_EQ(::stat(host("FILE.TXT").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  errno = 0;
  EXPECT_EQ(stamp("A:\\GONE"), -1);
}

}  // namespace
