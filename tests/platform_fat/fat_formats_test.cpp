// The containers around a FAT volume: HDI, FDI and NHD headers, and PC-98
// hard disks with their partition table (start given in cylinders, heads and
// sectors of the physical geometry, which may differ from the BPB's sector
// size). Images are built here by putting a header and a table in front of
// the fixture volumes.
#include <gtest/gtest.h>

#include "fat_fixture.h"
#include "platform/dos/dos.h"
#include "platform/fat/image_drive.h"

using namespace fat_test;
using veldo::platform::DirEntry;

namespace {

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

struct Geometry {
  uint32_t sector_size, sectors, heads;
  uint64_t cylinder_bytes() const { return uint64_t{sector_size} * sectors * heads; }
};

// HDI or FDI: eight 32-bit fields, then the data at the header size.
std::string anex_header(uint32_t type, uint32_t header_size, uint32_t data_size, Geometry g) {
  std::string h(header_size, '\0');
  put32(h, 0x04, type);
  put32(h, 0x08, header_size);
  put32(h, 0x0C, data_size);
  put32(h, 0x10, g.sector_size);
  put32(h, 0x14, g.sectors);
  put32(h, 0x18, g.heads);
  put32(h, 0x1C, static_cast<uint32_t>(data_size / g.cylinder_bytes()));
  return h;
}

std::string nhd_header(uint64_t data_size, Geometry g) {
  std::string h(0x200, '\0');
  std::string sig = "T98HDDIMAGE.R0";
  h.replace(0, sig.size(), sig);
  put32(h, 0x110, 0x200);
  put32(h, 0x114, static_cast<uint32_t>(data_size / g.cylinder_bytes()));
  put16(h, 0x118, static_cast<uint16_t>(g.heads));
  put16(h, 0x11A, static_cast<uint16_t>(g.sectors));
  put16(h, 0x11C, static_cast<uint16_t>(g.sector_size));
  return h;
}

struct Part {
  std::string volume;
  uint16_t start_cylinder;
  uint8_t sid;           // 0x81 FAT12, 0xA1 FAT16
  int spare_cylinders = 0;  // negative: an end before the volume's end
};

// A PC-98 hard disk: boot loader in sector 0, the table after it, and
// each volume from the start of its cylinder.
std::string pc98_disk(Geometry g, const std::vector<Part>& parts) {
  uint64_t size = 0;
  for (const Part& p : parts) {
    uint64_t cyls = (p.volume.size() + g.cylinder_bytes() - 1) / g.cylinder_bytes();
    size = std::max<uint64_t>(size, (p.start_cylinder + cyls + std::max(0, p.spare_cylinders)) * g.cylinder_bytes());
  }
  std::string disk(size, '\0');
  disk.replace(0, 4, "\xEB\x0A\x90\x90");
  disk.replace(4, 4, "IPL1");
  disk[0x1FE] = '\x55';
  disk[0x1FF] = '\xAA';
  const size_t table = g.sector_size < 512 ? 512 : g.sector_size;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    size_t e = table + 32 * i;
    uint64_t cyls = (p.volume.size() + g.cylinder_bytes() - 1) / g.cylinder_bytes();
    uint16_t end = static_cast<uint16_t>(p.start_cylinder + cyls - 1 + p.spare_cylinders);
    disk[e + 0] = '\xA0';  // DOS, bootable
    disk[e + 1] = static_cast<char>(p.sid);
    put16(disk, e + 0x06, p.start_cylinder);  // IPL
    put16(disk, e + 0x0A, p.start_cylinder);  // start: sector 0, head 0
    disk[e + 0x0C] = static_cast<char>(g.sectors - 1);
    disk[e + 0x0D] = static_cast<char>(g.heads - 1);
    put16(disk, e + 0x0E, end);
    disk.replace(e + 0x10, 16, "MS-DOS 6.20     ");
    disk.replace(p.start_cylinder * g.cylinder_bytes(), p.volume.size(), p.volume);
  }
  return disk;
}

// Mounts the image, checks its listing against mdir on the plain volume,
// writes a file, and checks the volume cut out of the container with
// fsck.fat and mcopy; nothing outside the volume may change.
void check_container(const std::string& image_bytes, uint64_t volume_offset, const std::string& fixture,
                     int partition, const char* format) {
  std::string dir = temp_dir(), img = dir + "/disk.img", plain = fresh_copy(fixture);
  write_file(img, image_bytes);
  std::string err;
  auto d = veldo::platform::fat::open_fat_image(img, partition, err);
  ASSERT_TRUE(d) << err;
  EXPECT_EQ(d->location().offset, volume_offset);
  EXPECT_NE(d->location().format.find(format), std::string::npos) << d->location().format;
  for (const char* p : {"/", "/SUB", "/MANY"}) EXPECT_EQ(listed(*d, p), mdir(plain, p)) << p;
  d->set_clock(fixed_clock);
  ASSERT_EQ(write_new(*d, "SUB/ADDED.TXT", "added through the container\r\n"), 0);
  d.reset();
  std::string after = file_bytes(img);
  const uint64_t vsize = file_bytes(plain).size();
  ASSERT_EQ(after.size(), image_bytes.size());
  EXPECT_TRUE(after.substr(0, volume_offset) == image_bytes.substr(0, volume_offset)) << "header or table written";
  EXPECT_TRUE(after.substr(volume_offset + vsize) == image_bytes.substr(volume_offset + vsize))
      << "written past the volume";
  std::string cut = dir + "/volume.img";
  write_file(cut, after.substr(volume_offset, vsize));
  std::string report;
  EXPECT_TRUE(fsck_clean(cut, &report)) << report;
  EXPECT_EQ(mtype(cut, "/SUB/ADDED.TXT"), "added through the container\r\n");
}

const Geometry kSasi{256, 33, 8}, kScsi{512, 17, 8}, kFloppy{1024, 8, 2};

TEST(ImageFormats, AVolumeInsideEachKindOfContainer) {
  const std::string f16 = file_bytes(fresh_copy("fat16.img")), fd = file_bytes(fresh_copy("fd2hd.hdm"));
  {
    SCOPED_TRACE("HDI holding a bare volume");
    check_container(anex_header(0, 4096, static_cast<uint32_t>(f16.size()), kScsi) + f16, 4096, "fat16.img", 0,
                    "HDI");
  }
  {
    SCOPED_TRACE("FDI of a 2HD floppy");
    check_container(anex_header(0x90, 4096, static_cast<uint32_t>(fd.size()), kFloppy) + fd, 4096, "fd2hd.hdm", 0,
                    "FDI");
  }
  std::string disk = pc98_disk(kScsi, {{f16, 1, 0xA1}});
  const uint64_t at = kScsi.cylinder_bytes();
  {
    SCOPED_TRACE("HDI of a partitioned hard disk");
    check_container(anex_header(0, 4096, static_cast<uint32_t>(disk.size()), kScsi) + disk, 4096 + at, "fat16.img",
                    0, "HDI+partition 1");
  }
  {
    SCOPED_TRACE("NHD of a partitioned hard disk");
    check_container(nhd_header(disk.size(), kScsi) + disk, 0x200 + at, "fat16.img", 0, "NHD+partition 1");
  }
  {
    SCOPED_TRACE("raw partitioned hard disk, geometry guessed");
    check_container(disk, at, "fat16.img", 0, "raw+partition 1");
  }
  {
    SCOPED_TRACE("256-byte physical sectors under a 1024-byte BPB");
    std::string sasi = pc98_disk(kSasi, {{fd, 1, 0x81}});
    check_container(anex_header(0, 4096, static_cast<uint32_t>(sasi.size()), kSasi) + sasi,
                    4096 + kSasi.cylinder_bytes(), "fd2hd.hdm", 0, "HDI+partition 1");
  }
}

TEST(ImageFormats, PartitionsAreChosenByNumber) {
  const std::string f16 = file_bytes(fresh_copy("fat16.img")), fd = file_bytes(fresh_copy("fd2hd.hdm"));
  const uint16_t second = static_cast<uint16_t>(1 + (f16.size() + kScsi.cylinder_bytes() - 1) / kScsi.cylinder_bytes());
  std::string disk = pc98_disk(kScsi, {{f16, 1, 0xA1}, {fd, second, 0x81}});
  std::string image = anex_header(0, 4096, static_cast<uint32_t>(disk.size()), kScsi) + disk;
  std::string path = temp_dir() + "/two.hdi";
  write_file(path, image);
  struct Case {
    int partition;
    uint32_t bytes_per_sector;  // 0: refused
    const char* reason;
  } cases[] = {{0, 512, ""}, {1, 512, ""}, {2, 1024, ""}, {3, 0, "no partition 3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partition);
    std::string err;
    auto d = veldo::platform::fat::open_fat_image(path, c.partition, err);
    if (c.bytes_per_sector == 0) {
      EXPECT_FALSE(d);
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
      EXPECT_NE(err.find(path), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(d) << err;
    EXPECT_EQ(d->volume()->bpb().bytes_per_sector, c.bytes_per_sector);
  }
  // Writing into the second leaves the first as it was.
  check_container(image, 4096 + second * kScsi.cylinder_bytes(), "fd2hd.hdm", 2, "HDI+partition 2");
  // And the public entry point mounts the same.
  std::string err;
  EXPECT_TRUE(veldo::platform::open_image_drive(path, 2, err)) << err;
}

// A D88 floppy: a header before every sector, sectors stored out of order
// within their track (interleaved), as disk-copy tools record them.
std::string d88_of(const std::string& volume, std::vector<size_t>* header_at) {
  const uint32_t tracks = 154, spt = 8, ss = 1024;
  std::string d(0x2B0, '\0');
  d.replace(0, 5, "VELDO");
  d[0x1B] = 0x20;  // 2HD
  const int order[spt] = {1, 3, 5, 7, 2, 4, 6, 8};
  for (uint32_t t = 0; t < tracks; ++t) {
    put32(d, 0x20 + 4 * t, static_cast<uint32_t>(d.size()));
    for (int r : order) {
      std::string h(16, '\0');
      h[0] = static_cast<char>(t / 2), h[1] = static_cast<char>(t % 2), h[2] = static_cast<char>(r), h[3] = 3;
      put16(h, 4, spt);
      put16(h, 0x0E, ss);
      if (header_at) header_at->push_back(d.size());
      d += h;
      d += volume.substr((t * spt + r - 1) * ss, ss);
    }
  }
  put32(d, 0x1C, static_cast<uint32_t>(d.size()));
  return d;
}

TEST(ImageFormats, AD88FloppyIsReadAndWrittenSectorBySector) {
  const std::string fd = file_bytes(fresh_copy("fd2hd.hdm"));
  std::vector<size_t> headers;
  const std::string image = d88_of(fd, &headers);
  std::string dir = temp_dir(), path = dir + "/disk.d88", plain = fresh_copy("fd2hd.hdm");
  write_file(path, image);
  std::string err;
  auto d = veldo::platform::fat::open_fat_image(path, 0, err);
  ASSERT_TRUE(d) << err;
  EXPECT_EQ(d->location().format, "D88");
  for (const char* p : {"/", "/SUB", "/MANY"}) EXPECT_EQ(listed(*d, p), mdir(plain, p)) << p;
  EXPECT_EQ(read_all(*d, "NUMBERS.DAT"), mtype(plain, "/NUMBERS.DAT"));
  d->set_clock(fixed_clock);
  ASSERT_EQ(write_new(*d, "MANY/D88.TXT", std::string(5000, 'd')), 0);
  // The volume as a linear image again, for fsck.fat and mcopy.
  const uint32_t total = d->volume()->bpb().total_sectors;
  std::string linear(static_cast<size_t>(total) * 1024, '\0');
  ASSERT_EQ(d->read_sectors(0, total, linear.data()), 0);
  std::string cut = dir + "/linear.img";
  write_file(cut, linear);
  std::string report;
  EXPECT_TRUE(fsck_clean(cut, &report)) << report;
  EXPECT_EQ(mtype(cut, "/MANY/D88.TXT"), std::string(5000, 'd'));
  std::string after = file_bytes(path);
  ASSERT_EQ(after.size(), image.size());
  EXPECT_TRUE(after.substr(0, 0x2B0) == image.substr(0, 0x2B0));
  for (size_t at : headers) ASSERT_TRUE(after.substr(at, 16) == image.substr(at, 16)) << "sector header at " << at;
  // A D88 with a track of mixed sector sizes is refused.
  std::string bad = image;
  bad[headers[3] + 3] = 2;
  write_file(path, bad);
  EXPECT_FALSE(veldo::platform::fat::open_fat_image(path, 0, err));
  EXPECT_NE(err.find("D88"), std::string::npos) << err;
}

TEST(ImageFormats, BadContainersAreRefusedWithTheirReason) {
  const std::string f16 = file_bytes(fresh_copy("fat16.img"));
  std::string overrun = pc98_disk(kScsi, {{f16, 1, 0xA1, -5}});
  std::string no_fat = pc98_disk(kScsi, {{std::string(f16.size(), 'x'), 1, 0xA1}});
  std::string hdi = anex_header(0, 4096, static_cast<uint32_t>(f16.size()), kScsi) + f16;
  struct Case {
    const char* what;
    std::string bytes;
    int partition;
    const char* reason;
  } cases[] = {
      {"volume larger than its partition",
       anex_header(0, 4096, static_cast<uint32_t>(overrun.size()), kScsi) + overrun, 1, "shorter than its volume"},
      {"partition without a FAT volume", anex_header(0, 4096, static_cast<uint32_t>(no_fat.size()), kScsi) + no_fat,
       1, "partition 1"},
      {"HDI cut short", hdi.substr(0, hdi.size() / 2), 0, "truncated"},
      {"partition asked of a bare volume", f16, 1, "no partition 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = temp_dir() + "/bad.hdi";
    write_file(path, c.bytes);
    std::string err;
    EXPECT_FALSE(veldo::platform::fat::open_fat_image(path, c.partition, err));
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
}

}  // namespace

namespace {

// NFD r0 and DIM fixtures (floppy_container.sh), damaged one field at a
// time: each is refused, naming what is wrong.
TEST(ImageFormats, NfdAndDimHeadersThatDoNotFitTheFileAreRefusedWithTheReason) {
  const std::string nfd = file_bytes(fresh_copy("fd2hd.nfd")), dim = file_bytes(fresh_copy("fd2hd.dim"));
  const size_t id0 = 0x120;  // the first sector ID of an NFD image
  auto patched = [](std::string s, size_t at, std::string bytes) { return s.replace(at, bytes.size(), bytes); };
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"NFD r1", patched(nfd, 0, "T98FDDIMAGE.R1"), "NFD r1"},
      {"NFD header size inside the sector table", patched(nfd, 0x110, std::string("\x00\x01\x00\x00", 4)),
       "NFD header with impossible values"},
      {"NFD cut short", nfd.substr(0, nfd.size() - 1024), "truncated"},
      {"NFD sector of 512 bytes among 1024", patched(nfd, id0 + 16 * 3 + 3, "\x02"), "different sizes"},
      {"NFD sector number given twice", patched(nfd, id0 + 16 * 3 + 2, "\x01"), "consecutive"},
      {"NFD track missing a sector", patched(nfd, id0 + 26 * 16 * 5 + 16 * 7, "\xFF"), "different lengths"},
      {"NFD empty track inside the disk", [&] {
         std::string s = nfd;
         for (int i = 0; i < 8; ++i) s[id0 + 26 * 16 * 9 + 16 * i] = '\xFF';
         return s;
       }(), "empty track"},
      {"DIM of an unknown medium", patched(dim, 0, "\x07"), "unknown media type 07h"},
      {"DIM of an N88-BASIC disk", patched(dim, 0, "\x11"), "N88-BASIC"},
      {"DIM cut short", dim.substr(0, dim.size() - 1024), "truncated"},
      {"DIM with a track left out inside", patched(dim, 1 + 40, std::string(1, '\0')), "missing inside"},
      {"DIM asked for a partition", dim, "no partition 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = temp_dir() + "/bad.img";
    write_file(path, c.bytes);
    std::string err;
    int partition = std::string(c.what).find("partition") != std::string::npos ? 1 : 0;
    EXPECT_FALSE(veldo::platform::fat::open_fat_image(path, partition, err));
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_TRUE(file_bytes(path) == c.bytes);
  }
}

// Sector IDs of an NFD track may come in any order (as the disk was read,
// interleaved); the data follows the IDs' order.
TEST(ImageFormats, AnNfdTrackRecordedOutOfOrderIsReadBySectorNumber) {
  const std::string plain = fresh_copy("fd2hd.hdm");
  std::string nfd = file_bytes(fresh_copy("fd2hd.nfd"));
  const size_t id0 = 0x120, data0 = container_header(fresh_copy("fd2hd.nfd"));
  for (size_t track : {0, 1, 77}) {  // the boot sector and FAT, the root, the data area
    const size_t ids = id0 + track * 26 * 16, data = data0 + track * 8 * 1024;
    std::string id_copy = nfd.substr(ids, 8 * 16), data_copy = nfd.substr(data, 8 * 1024);
    for (size_t i = 0; i < 8; ++i) {  // reversed: sector 8 first
      nfd.replace(ids + i * 16, 16, id_copy.substr((7 - i) * 16, 16));
      nfd.replace(data + i * 1024, 1024, data_copy.substr((7 - i) * 1024, 1024));
    }
  }
  std::string path = temp_dir() + "/shuffled.nfd";
  write_file(path, nfd);
  std::string err;
  auto d = veldo::platform::fat::open_fat_image(path, 0, err);
  ASSERT_TRUE(d) << err;
  EXPECT_EQ(d->location().format, "NFD");
  for (const char* p : {"/", "/SUB", "/MANY"}) EXPECT_EQ(listed(*d, p), mdir(plain, p)) << p;
  EXPECT_EQ(read_all(*d, "NUMBERS.DAT"), mtype(plain, "/NUMBERS.DAT"));
  d->set_clock(fixed_clock);
  ASSERT_EQ(write_new(*d, "ADDED.TXT", std::string(20000, 'n')), 0);
  const uint32_t total = d->volume()->bpb().total_sectors;
  std::string linear(static_cast<size_t>(total) * 1024, '\0');
  ASSERT_EQ(d->read_sectors(0, total, linear.data()), 0);
  std::string cut = temp_dir() + "/linear.img";
  write_file(cut, linear);
  std::string report;
  EXPECT_TRUE(fsck_clean(cut, &report)) << report;
  EXPECT_EQ(mtype(cut, "/ADDED.TXT"), std::string(20000, 'n'));
  EXPECT_TRUE(file_bytes(path).substr(0, data0) == nfd.substr(0, data0)) << "the header was written";
}

// Floppies formatted without a BPB are known by their size, when their
// FAT starts with the media byte of that size; the BPB area blank, or a
// boot loader there that does not start with a jump.
TEST(ImageFormats, RawFloppiesWithoutABpbAreKnownByTheirSize) {
  struct Case {
    const char* what;
    uint32_t sector_size, per_cluster, root, sectors;
    const char* media;
    const char* geometry;
  } cases[] = {
      {"2HD 1.25 MB", 1024, 1, 192, 1232, "0xFE", "2/8"}, {"1.44 MB", 512, 1, 224, 2880, "0xF0", "2/18"},
      {"2HC 1.21 MB", 512, 1, 224, 2400, "0xF9", "2/15"}, {"2DD 720 KB", 512, 2, 112, 1440, "0xF9", "2/9"},
      {"2DD 640 KB", 512, 2, 112, 1280, "0xFB", "2/8"},
  };
  for (const Case& c : cases) {
    for (bool blank : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (blank ? ", BPB area blank" : ", boot code without a jump"));
      std::string img = temp_dir() + "/floppy.img", host = temp_dir() + "/OLD.TXT";
      ASSERT_EQ(run("mkfs.fat -C -a -F 12 -R 1 -f 2 -S " + std::to_string(c.sector_size) + " -s " +
                    std::to_string(c.per_cluster) + " -r " + std::to_string(c.root) + " -M " + c.media + " -g " +
                    c.geometry + " --invariant " + quote(img) + " " +
                    std::to_string(c.sectors * c.sector_size / 1024))
                    .status,
                0);
      write_file(host, "written with a BPB\r\n");
      ASSERT_EQ(run("mcopy -i " + quote(img) + " " + quote(host) + " ::/").status, 0);
      std::string bytes = file_bytes(img);
      const std::string boot = bytes.substr(0, 64);
      for (size_t i = 0; i < 64; ++i) bytes[i] = blank ? '\0' : static_cast<char>(0x8E + i * 7);
      write_file(img, bytes);
      std::string err;
      auto d = veldo::platform::fat::open_fat_image(img, 0, err);
      ASSERT_TRUE(d) << err;
      EXPECT_EQ(d->location().format, "raw floppy");
      EXPECT_EQ(d->volume()->bpb().total_sectors, c.sectors);
      EXPECT_EQ(read_all(*d, "OLD.TXT"), "written with a BPB\r\n");
      d->set_clock(fixed_clock);
      ASSERT_EQ(write_new(*d, "NEW.TXT", std::string(3000, 'f')), 0);
      d.reset();
      // With its BPB back, the peers check what was written.
      bytes = file_bytes(img);
      bytes.replace(0, 64, boot);
      write_file(img, bytes);
      std::string report;
      EXPECT_TRUE(fsck_clean(img, &report)) << report;
      EXPECT_EQ(mtype(img, "/NEW.TXT"), std::string(3000, 'f'));
      // Without the media byte at the start of the FAT the size proves
      // nothing.
      bytes[static_cast<size_t>(c.sector_size)] = 0x00;
      for (size_t i = 0; i < 64; ++i) bytes[i] = '\0';
      write_file(img, bytes);
      EXPECT_FALSE(veldo::platform::fat::open_fat_image(img, 0, err));
    }
  }
}

}  // namespace

namespace {

uint32_t le32_at(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// FAT32 keeps its free count in the FSInfo sector (1 in mkfs.fat's
// layout) and a copy of the boot sectors from sector 6. The count is
// marked unknown (FFFFFFFFh) before the first change and written right at
// the disk reset that ends a batch; the boot sector and its backup are
// never written.
TEST(Fat32, TheFreeCountIsUnknownWhileABatchWritesAndRightAfterItAndTheBootSectorsStay) {
  const std::string img = fresh_copy("fat32.img");
  const std::string before = file_bytes(img);
  const size_t fs_info = 512 * 1, backup = 512 * 6;
  ASSERT_EQ(le32_at(before, fs_info), 0x41615252u) << "FSInfo signature";
  auto d = mount(img);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->volume()->fat32());
  std::array<uint8_t, 64> dpb;
  EXPECT_NE(d->get_dpb(dpb), 0) << "no 16-bit parameter block for FAT32";
  ASSERT_EQ(d->make_dir(P("NEWDIR")), 0);
  ASSERT_EQ(write_new(*d, "NEWDIR/BIG.BIN", std::string(300000, 'x')), 0);
  ASSERT_EQ(d->remove(P("NUMBERS.DAT")), 0);
  std::string during = file_bytes(img);
  EXPECT_EQ(le32_at(during, fs_info + 0x1E8), 0xFFFFFFFFu) << "unknown while the batch writes";
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
  ASSERT_EQ(d->flush(), 0);
  veldo::platform::FreeSpace fs;
  ASSERT_EQ(d->free_space(fs), 0);
  std::string after = file_bytes(img);
  EXPECT_EQ(le32_at(after, fs_info + 0x1E8), fs.free_clusters);
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
  EXPECT_EQ(report.find("Free cluster summary"), std::string::npos) << report;
  EXPECT_TRUE(after.substr(0, 512) == before.substr(0, 512)) << "boot sector";
  EXPECT_TRUE(after.substr(backup, 3 * 512) == before.substr(backup, 3 * 512)) << "backup boot sectors";
  EXPECT_EQ(mtype(img, "/NEWDIR/BIG.BIN"), std::string(300000, 'x'));
  // Nothing to put right: a batch that only reads writes nothing.
  ASSERT_EQ(d->flush(), 0);
  (void)read_all(*d, "NEWDIR/BIG.BIN");
  ASSERT_EQ(d->flush(), 0);
  EXPECT_TRUE(file_bytes(img) == after);
}

// A FAT32 partition (system 61h) of a PC-98 hard disk.
TEST(Fat32, APartitionOfAPc98HardDisk) {
  const std::string f32 = file_bytes(fresh_copy("fat32.img"));
  std::string disk = pc98_disk(kScsi, {{f32, 1, 0xE1}});
  check_container(anex_header(0, 4096, static_cast<uint32_t>(disk.size()), kScsi) + disk,
                  4096 + kScsi.cylinder_bytes(), "fat32.img", 0, "HDI+partition 1");
}

}  // namespace
