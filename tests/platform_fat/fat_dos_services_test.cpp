// An image drive under the MS-DOS services, called as the program calls
// them: find first / next and their records, rename by extended FCB, free
// space, and the sector-level sequence with which a directory's stamp is
// written into its entry and its "." and ".." entries (MS-DOS 7 style:
// lock, absolute read, patch, absolute write, unlock).
#include <gtest/gtest.h>

#include <cstring>

#include "fat_fixture.h"
#include "platform/common/little_endian.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"

using namespace fat_test;
using veldo::platform::le_get16;
using veldo::platform::le_put16;

namespace {

class DosOnImage : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    veldo::platform::dos_reset_machine();
    img = fresh_copy(GetParam());
    auto d = mount(img);
    ASSERT_TRUE(d);
    fat32 = d->volume()->fat32();
    veldo::platform::dos_mount(1, std::move(d));  // B:
  }
  void TearDown() override { veldo::platform::dos_reset_machine(); }
  std::string img;
  bool fat32 = false;  // the volume has the FAT32 layout
};

TEST_P(DosOnImage, FindRecordsCarryDriveNameAttributesIndexAndDirectoryCluster) {
  DosFindRecord rec;
  std::vector<std::string> names;
  ASSERT_EQ(dos_find_first("B:\\SUB\\*.*", 0x16, &rec), 0);
  do {
    names.push_back(rec.name);
    EXPECT_EQ(rec.reserved[0], 2);  // B:
    EXPECT_EQ(std::memcmp(rec.reserved + 1, "???????????", 11), 0);
    EXPECT_EQ(rec.reserved[12], 0x16);
  } while (dos_find_next(&rec) == 0);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "DEEP", "INNER.DAT"}));
  // The index and cluster of the last record point at INNER.DAT's entry.
  const uint8_t* dpb;
  if (fat32) {
    // MS-DOS 7 has no 16-bit parameter block for a FAT32 drive.
    EXPECT_NE(dos_get_dpb(2, &dpb), 0);
    return;
  }
  ASSERT_EQ(dos_get_dpb(2, &dpb), 0);
  const uint16_t bps = le_get16(dpb + 2), index = le_get16(rec.reserved + 13), cluster = le_get16(rec.reserved + 15);
  ASSERT_NE(cluster, 0);
  uint32_t sector = ((cluster - 2u) << dpb[5]) + le_get16(dpb + 0x0B) + index * 32u / bps;
  std::vector<uint8_t> sec(bps);
  ASSERT_EQ(dos_abs_read(1, sector, 1, sec.data()), 0);
  EXPECT_EQ(std::memcmp(&sec[index * 32u % bps], "INNER   DAT", 11), 0);
  // The volume label, by a search for it alone.
  ASSERT_EQ(dos_find_first("B:\\*.*", DOS_ATTR_VOLUME, &rec), 0);
  EXPECT_STREQ(rec.name, "VELDO");
  EXPECT_EQ(dos_find_first("B:\\VELDO", 0x16, &rec), -1);
}

// The directory time-stamp writer's MS-DOS 7 path, step by step.
int write_dir_stamp(const char* path, uint16_t time, uint16_t date) {
  DosFindRecord rec;
  if (dos_find_first(path, 0x10 | 0x07, &rec) != 0 || !(rec.attrib & 0x10)) return -1;
  const int drive = rec.reserved[0];
  const uint8_t* dpb;
  if (dos_get_dpb(drive, &dpb) != 0) return -1;
  const uint16_t bps = le_get16(dpb + 2);
  auto cluster_to_sector = [&](uint16_t c) -> uint32_t {
    return c == 0 ? le_get16(dpb + 0x11) : ((c - 2u) << dpb[5]) + le_get16(dpb + 0x0B);
  };
  const uint16_t index = le_get16(rec.reserved + 13), parent = le_get16(rec.reserved + 15);
  uint32_t sector = cluster_to_sector(parent) + index * 32u / bps;
  const uint32_t offset = index * 32u % bps;
  std::vector<uint8_t> buf(bps);
  if (dos_lock_volume(drive, 0) != 0) return -1;
  if (dos_abs_read(drive - 1, sector, 1, buf.data()) != 0) return dos_unlock_volume(drive), -1;
  uint8_t* e = &buf[offset];
  if (e[0x0B] != rec.attrib || le_get16(e + 0x16) != rec.time || le_get16(e + 0x18) != rec.date)
    return dos_unlock_volume(drive), -1;
  le_put16(e + 0x16, time);
  le_put16(e + 0x18, date);
  if (le_get16(e + 0x12) != 0) le_put16(e + 0x12, date);
  int w = dos_abs_write(drive - 1, sector, 1, buf.data());
  const uint16_t first = le_get16(e + 0x1A);
  dos_unlock_volume(drive);
  if (w != 0) return -1;
  sector = cluster_to_sector(first);
  if (dos_lock_volume(drive, 0) != 0) return -1;
  if (dos_abs_read(drive - 1, sector, 1, buf.data()) != 0 || std::memcmp(&buf[0], ". ", 2) != 0 ||
      std::memcmp(&buf[32], "..", 2) != 0)
    return dos_unlock_volume(drive), -1;
  for (int at : {0x16, 0x36}) le_put16(&buf[at], time);
  for (int at : {0x18, 0x38}) le_put16(&buf[at], date);
  w = dos_abs_write(drive - 1, sector, 1, buf.data());
  dos_unlock_volume(drive);
  return w;
}

TEST_P(DosOnImage, ADirectorysStampWrittenIntoItsEntriesIsWhatMdirShows) {
  const uint16_t t = (7 << 11) | (6 << 5) | 5, d = ((1993 - 1980) << 9) | (9 << 5) | 27;
  // A FAT32 drive has no parameter block for the sector path: the stamp
  // goes through the drive's own directory stamp, as the writer falls back.
  auto write_dir_stamp = fat32
                             ? +[](const char* path, uint16_t time, uint16_t date) {
                                 DosFindRecord rec;
                                 if (dos_find_first(path, 0x10 | 0x07, &rec) != 0 || !(rec.attrib & 0x10)) return -1;
                                 return dos_set_dir_time(path, time, date);
                               }
                             : &::write_dir_stamp;
  ASSERT_EQ(write_dir_stamp("B:\\SUB\\DEEP", t, d), 0);  // entry in a subdirectory
  ASSERT_EQ(write_dir_stamp("B:\\MANY", t, d), 0);       // entry in the root
  EXPECT_EQ(write_dir_stamp("B:\\HELLO.TXT", t, d), -1);  // not a directory
  Listed want{"", -1, 1993, 9, 27, 7, 6};
  for (const auto& [dir, name] : {std::pair{"/SUB", "DEEP"}, std::pair{"/", "MANY"}, std::pair{"/MANY", "."},
                                  std::pair{"/MANY", ".."}, std::pair{"/SUB/DEEP", "."}}) {
    bool seen = false;
    for (Listed l : mdir(img, dir)) {
      if (l.name != name) continue;
      want.name = name;
      EXPECT_EQ(l, want) << dir << " " << name;
      seen = true;
    }
    EXPECT_TRUE(seen) << dir << " " << name;
  }
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

TEST_P(DosOnImage, RenameByExtendedFcbRenamesInTheCurrentDirectory) {
  ASSERT_EQ(dos_chdir("B:\\SUB"), 0);
  uint8_t xfcb[44] = {0xFF, 0, 0, 0, 0, 0, 0x00};
  xfcb[7] = 2;  // B:
  std::memcpy(xfcb + 8, "INNER   DAT", 11);
  std::memcpy(xfcb + 7 + 0x11, "RENAMED DAT", 11);
  ASSERT_EQ(dos_fcb_rename(xfcb), 0);
  bool seen = false;
  for (const Listed& l : mdir(img, "/SUB")) seen = seen || l.name == "RENAMED.DAT";
  EXPECT_TRUE(seen);
  std::memcpy(xfcb + 8, "NOSUCH  DAT", 11);
  EXPECT_EQ(dos_fcb_rename(xfcb), 0xFF);
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

TEST_P(DosOnImage, FilesAndFreeSpaceThroughTheServices) {
  int h = dos_create("B:\\SUB\\NEW.TXT", 0);
  ASSERT_GE(h, 0);
  ASSERT_EQ(dos_write(h, "through dos", 11), 11);
  ASSERT_EQ(dos_set_file_time(h, (1 << 11), (10 << 9) | (1 << 5) | 1), 0);
  ASSERT_EQ(dos_close(h), 0);
  EXPECT_EQ(mtype(img, "/SUB/NEW.TXT"), "through dos");
  EXPECT_EQ(dos_get_attr("B:\\SUB\\NEW.TXT"), DOS_ATTR_ARCHIVE);
  EXPECT_EQ(dos_open("B:\\SUB\\NOPE.TXT", 0), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_FILE_NOT_FOUND);
  DosDiskFree f;
  dos_get_disk_free(2, &f);
  veldo::platform::FreeSpace fs;
  veldo::platform::dos_drive(1)->free_space(fs);
  // As MS-DOS 7 reports a large volume: clusters doubled up to 64 sectors
  // while more than 65,535, the counts then cut to 16 bits.
  uint64_t spc = fs.sectors_per_cluster, free = fs.free_clusters, total = fs.total_clusters;
  while (total > 0xFFFF && spc < 64) spc *= 2, free /= 2, total /= 2;
  EXPECT_EQ(f.sectors_per_cluster, spc);
  EXPECT_EQ(f.free_clusters, std::min<uint64_t>(free, 0xFFFF));
  EXPECT_EQ(f.total_clusters, std::min<uint64_t>(total, 0xFFFF));
  EXPECT_EQ(f.bytes_per_sector, fs.bytes_per_sector);
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

INSTANTIATE_TEST_SUITE_P(Volumes, DosOnImage, ::testing::Values("fd2hd.hdm", "fat16.img", "fd2hd.nfd", "fd2hd.dim", "fat32.img", "mbr.img@2", "mbr.vhd", "fat32k4.img"), image_test_name);

}  // namespace
