// The sector level that the directory time-stamp writer relies on: the
// drive parameter block, absolute sector read and write, the entry index
// and directory cluster of a find, and the volume lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fat_fixture.h"
#include "platform/common/little_endian.h"
#include "platform/dos/dos.h"

using namespace fat_test;
using veldo::platform::le_get16;
using veldo::platform::DirEntry;

namespace {

// A type of its own lets these tests run over their own list of images.
class SectorLevel : public MountedImage {};

TEST_P(SectorLevel, TheParameterBlockDescribesTheVolumeAsItsBootSectorDoes) {
  std::array<uint8_t, 64> dpb;
  ASSERT_EQ(d->get_dpb(dpb), 0);
  // container_header is the offset of the boot sector within the image, so the expected values
  // come from the raw bytes and not from the drive under test.
  std::string boot = file_bytes(img).substr(container_header(img), 64);
  const auto* b = reinterpret_cast<const uint8_t*>(boot.data());
  const uint32_t bps = le_get16(b + 0x0B), spc = b[0x0D], res = le_get16(b + 0x0E), fats = b[0x10],
                 root = le_get16(b + 0x11), spf = le_get16(b + 0x16);
  // The 16-bit sector count is zero when the total is held in the 32-bit field at 0x20.
  const uint32_t total =
      le_get16(b + 0x13) ? le_get16(b + 0x13) : (b[0x20] | b[0x21] << 8 | b[0x22] << 16 | b[0x23] << 24);
  // The root's size is rounded up to whole sectors: 224 entries take 7168 bytes, which is 14
  // sectors of 512.
  const uint32_t first_root = res + fats * spf, first_data = first_root + (root * 32 + bps - 1) / bps;
  EXPECT_EQ(le_get16(&dpb[0x02]), bps);
  // Sectors per cluster appear twice, as a mask and as a shift: 4 gives 3 here and 2 in the next
  // byte.
  EXPECT_EQ(dpb[0x04], spc - 1);
  EXPECT_EQ(1u << dpb[0x05], spc);
  EXPECT_EQ(le_get16(&dpb[0x06]), res);
  EXPECT_EQ(dpb[0x08], fats);
  EXPECT_EQ(le_get16(&dpb[0x09]), root);
  EXPECT_EQ(le_get16(&dpb[0x0B]), first_data);
  // This is the highest cluster number, not the count. Numbering starts at 2, so 100 clusters end
  // at 101.
  EXPECT_EQ(le_get16(&dpb[0x0D]), (total - first_data) / spc + 1);
  EXPECT_EQ(le_get16(&dpb[0x0F]), spf);
  EXPECT_EQ(le_get16(&dpb[0x11]), first_root);
  EXPECT_EQ(dpb[0x17], b[0x15]);  // media byte
}

// Where a find says an entry is, its 32 bytes must be: cluster_to_sector
// of the directory cluster (0: the root) plus index * 32.
TEST_P(SectorLevel, AFindsIndexAndDirectoryClusterLeadToTheEntrysBytes) {
  std::array<uint8_t, 64> dpb;
  ASSERT_EQ(d->get_dpb(dpb), 0);
  const uint32_t bps = le_get16(&dpb[0x02]);
  for (const char* dir : {"/", "/SUB", "/SUB/DEEP"}) {
    SCOPED_TRACE(dir);
    std::vector<DirEntry> entries;
    ASSERT_EQ(d->find(P(dir), "???????????", entries), 0);
    for (const DirEntry& e : entries) {
      // Cluster 2 is the first in the data area. With a shift of 1 and data from sector 11,
      // cluster 5 starts at (3 << 1) + 11 = 17.
      uint32_t base = e.dir_cluster == 0 ? le_get16(&dpb[0x11])
                                         : ((e.dir_cluster - 2u) << dpb[0x05]) + le_get16(&dpb[0x0B]);
      // Index 20 is byte 640: with 512-byte sectors, the second sector at offset 128.
      uint32_t byte = e.index * 32u;
      std::vector<uint8_t> sec(bps);
      ASSERT_EQ(d->read_sectors(base + byte / bps, 1, sec.data()), 0);
      const uint8_t* raw = &sec[byte % bps];
      EXPECT_EQ(raw[0x0B], e.attr) << e.name;
      EXPECT_EQ(le_get16(raw + 0x16), e.time) << e.name;
      EXPECT_EQ(le_get16(raw + 0x18), e.date) << e.name;
    }
  }
}

TEST_P(SectorLevel, AnAbsoluteWriteIsSeenByTheNextSearch) {
  DirEntry e;
  ASSERT_EQ(d->stat(P("SUB"), e), 0);
  std::array<uint8_t, 64> dpb;
  ASSERT_EQ(d->get_dpb(dpb), 0);
  const uint32_t bps = le_get16(&dpb[0x02]), sector = le_get16(&dpb[0x11]) + e.index * 32u / bps;
  std::vector<uint8_t> sec(bps);
  ASSERT_EQ(d->read_sectors(sector, 1, sec.data()), 0);
  uint8_t* raw = &sec[e.index * 32u % bps];
  // Seconds are stored in units of two, so this is 12:34:56 on 25 December 1990.
  const uint16_t t = (12 << 11) | (34 << 5) | 28, dt = ((1990 - 1980) << 9) | (12 << 5) | 25;
  raw[0x16] = t & 0xFF, raw[0x17] = t >> 8, raw[0x18] = dt & 0xFF, raw[0x19] = dt >> 8;
  ASSERT_EQ(d->write_sectors(sector, 1, sec.data()), 0);
  // The first stat has already read this entry, so an answer kept from then would show the old
  // stamp.
  ASSERT_EQ(d->stat(P("SUB"), e), 0);
  EXPECT_EQ(e.time, t);
  EXPECT_EQ(e.date, dt);
  std::vector<Listed> l = mdir(img, "/");
  bool seen = false;
  for (const Listed& x : l) seen = seen || (x.name == "SUB" && x.year == 1990 && x.hour == 12 && x.minute == 34);
  EXPECT_TRUE(seen);
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

TEST_P(SectorLevel, TheVolumeLockHoldsTheImageAgainstOtherPrograms) {
  // With -n, flock fails at once instead of waiting. The first check, on the unlocked image, also
  // proves that the command itself works.
  auto busy = [&] { return run("flock -n " + quote(img) + " true").status != 0; };
  EXPECT_FALSE(busy());
  ASSERT_EQ(d->lock(0), 0);
  EXPECT_TRUE(busy());
  ASSERT_EQ(d->lock(1), 0);  // a new level while held
  EXPECT_TRUE(busy());
  // One unlock ends both lock calls: levels replace each other and are not counted.
  ASSERT_EQ(d->unlock(), 0);
  EXPECT_FALSE(busy());
  EXPECT_NE(d->unlock(), 0);  // nothing held
  // Held by another program: the lock is refused. The holder says when it
  // holds the image and keeps it until its pipe is closed.
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(held[0]);
    // If the child kept this write end, its read below would never see the end of the pipe and it
    // would never exit.
    close(release[1]);
    // An flock lock belongs to the open file description, so the child must open the image itself
    // to compete with the drive.
    int fd = open(img.c_str(), O_RDONLY | O_CLOEXEC);
    char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (write(held[1], &answer, 1) != 1) _exit(1);
    char end;
    while (read(release[0], &end, 1) > 0) {
    }
    _exit(0);
  }
  // Without this close, the read below would hang if the child died before answering.
  close(held[1]);
  close(release[0]);
  char answer = 0;
  EXPECT_EQ(read(held[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  EXPECT_TRUE(busy());
  EXPECT_EQ(d->lock(0), DOSERR_LOCK_VIOLATION);
  close(release[1]);
  close(held[0]);
  // The lock goes when the holder exits, so wait for that before testing.
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  EXPECT_FALSE(busy());  // free again once the holder is gone
}

INSTANTIATE_TEST_SUITE_P(Volumes, SectorLevel, ::testing::Values("fd2hd.hdm", "fat16.img", "fd2hd.nfd", "fd2hd.dim", "mbr.img@5", "mbr.vhd"), image_test_name);

}  // namespace
