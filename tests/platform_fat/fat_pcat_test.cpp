// Disks of PC/AT machines: cards and sticks copied with dd (a PC/AT MBR
// before FAT16 and FAT32 partitions, logical ones in an extended
// partition), fixed VHD disks, 4Kn disks, and the containers' write-protect
// marks. The disks are built here with sfdisk, mkfs.fat and python3 from
// the formats' published layouts; mtools and fsck.fat read what we wrote.
#include <gtest/gtest.h>

#include "fat_fixture.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "platform/fat/image_formats.h"

using namespace fat_test;
using veldo::platform::DriveFile;
using veldo::platform::fat::open_fat_image;

namespace {

const std::string kSource = VELDO_SOURCE_DIR;

void patch(const std::string& path, size_t at, const std::string& bytes) {
  std::string b = file_bytes(path);
  b.replace(at, bytes.size(), bytes);
  write_file(path, b);
}

// A 16-byte MBR entry: not bootable, no CHS, the type, LBA start and
// sector count.
std::string mbr_entry(uint8_t type, uint32_t start, uint32_t sectors) {
  std::string e(16, '\0');
  e[4] = static_cast<char>(type);
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<char>(start >> (8 * i));
    e[12 + i] = static_cast<char>(sectors >> (8 * i));
  }
  return e;
}

// Writes a file through the drive, then checks the volume at byte offset
// of disk with fsck.fat and reads the file back with mtools.
void write_and_check(veldo::platform::fat::FatDrive& d, const std::string& disk, size_t offset) {
  const std::string data(7000, 'w');
  ASSERT_EQ(write_new(d, "SUB/WRITTEN.BIN", data), 0);
  ASSERT_EQ(d.make_dir(P("NEWDIR")), 0);
  const std::string at = disk + "@@" + std::to_string(offset);
  EXPECT_TRUE(mtype(at, "/SUB/WRITTEN.BIN") == data);
  RunResult dir = run("mdir -b -i " + quote(at) + " ::/");
  EXPECT_NE(dir.out.find("NEWDIR"), std::string::npos) << dir.out;
  const std::string cut = disk + ".cut";
  RunResult r = run("dd if=" + quote(disk) + " of=" + quote(cut) + " bs=512 skip=" + std::to_string(offset / 512) +
                    " status=none && fsck.fat -n " + quote(cut));
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(PcAtDisks, PartitionsAreNumberedAsLinuxDoesAndTheRestIsRefusedSayingWhy) {
  const std::string disk = fresh_copy("mbr.img"), vhd = fresh_copy("mbr.vhd");
  struct Case {
    int partition;
    const char* format;  // "": refused
    int fat_bits;
    const char* reason;
  } cases[] = {
      {0, "+partition 1", 16, ""},
      {1, "+partition 1", 16, ""},
      {2, "+partition 2", 32, ""},
      {3, "", 0, "partition 3 is an extended partition"},
      {4, "", 0, "has no partition 4"},
      {5, "+partition 5", 12, ""},
      {6, "", 0, "has no partition 6"},
  };
  for (const auto& [image, kind] : {std::pair{disk, "raw"}, std::pair{vhd, "VHD"}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(image + "@" + std::to_string(c.partition));
      std::string err;
      auto d = open_fat_image(image, c.partition, err);
      if (c.format[0] == '\0') {
        EXPECT_FALSE(d);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        continue;
      }
      ASSERT_TRUE(d) << err;
      EXPECT_EQ(d->location().format, kind + std::string(c.format));
      EXPECT_EQ(d->volume()->bpb().fat_bits, c.fat_bits);
    }
  }
}

TEST(PcAtDisks, EveryFatTypeAndItsHiddenFormMountsAndOtherTypesAreNotTaken) {
  const std::string disk = fresh_copy("mbr.img");
  const size_t type1 = 0x1BE + 4, type2 = 0x1CE + 4;
  for (int t : {0x01, 0x04, 0x06, 0x0E, 0x11, 0x14, 0x16, 0x1E}) {
    SCOPED_TRACE(t);
    patch(disk, type1, std::string(1, static_cast<char>(t)));
    std::string err;
    auto d = open_fat_image(disk, 1, err);
    EXPECT_TRUE(d) << err;
  }
  for (int t : {0x0B, 0x0C, 0x1B, 0x1C}) {
    SCOPED_TRACE(t);
    patch(disk, type2, std::string(1, static_cast<char>(t)));
    std::string err;
    auto d = open_fat_image(disk, 2, err);
    ASSERT_TRUE(d) << err;
    EXPECT_TRUE(d->volume()->fat32());
  }
  // A Linux partition first: @1 says what it is, no @N takes the first FAT
  // partition.
  patch(disk, type1, "\x83");
  std::string err;
  EXPECT_FALSE(open_fat_image(disk, 1, err));
  EXPECT_NE(err.find("partition 1 is not a FAT partition (type 83h)"), std::string::npos) << err;
  auto d = open_fat_image(disk, 0, err);
  ASSERT_TRUE(d) << err;
  EXPECT_EQ(d->location().format, "raw+partition 2");
}

// A card as dd copies it: one FAT16 partition at sector 63, 55AAh at the
// end of the MBR as of every boot sector.
TEST(PcAtDisks, ACardWithOnePartitionAtSector63IsReadAndWrittenAsMtoolsAndFsckSeeIt) {
  const std::string dir = temp_dir(), card = dir + "/card.img", vol = dir + "/vol.img";
  RunResult r = run("truncate -s 9M " + quote(card) + " && printf 'start=63, type=6\\n' | sfdisk -q " + quote(card) +
                    " && mkfs.fat -C -F 16 -s 1 -h 63 " + quote(vol) + " 8000 >/dev/null && mcopy -i " + quote(vol) +
                    " " + quote(kSource + "/README.md") + " ::/README.MD && mmd -i " + quote(vol) +
                    " ::/SUB && dd if=" + quote(vol) + " of=" + quote(card) +
                    " bs=512 seek=63 conv=notrunc status=none");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string err;
  auto d = open_fat_image(card, 0, err);
  ASSERT_TRUE(d) << err;
  EXPECT_EQ(d->location().format, "raw+partition 1");
  EXPECT_EQ(read_all(*d, "README.MD"), file_bytes(kSource + "/README.md"));
  d->set_clock(fixed_clock);
  write_and_check(*d, card, 63 * 512);
}

TEST(PcAtDisks, GptAndDisksWithNoTableAreRefusedByName) {
  const std::string dir = temp_dir(), gpt = dir + "/gpt.img", blank = dir + "/blank.img", marked = dir + "/marked.img",
                    overlap = dir + "/overlap.img";
  RunResult r = run("truncate -s 4M " + quote(gpt) + " " + quote(blank) + " " + quote(marked) + " " + quote(overlap) +
                    " && printf 'label: gpt\\nstart=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q " +
                    quote(gpt) + " && printf 'start=63, size=2000, type=6\\nstart=2100, size=2000, type=6\\n' | sfdisk -q " +
                    quote(overlap));
  ASSERT_EQ(r.status, 0) << r.out;
  patch(marked, 0x1FE, "\x55\xAA");
  // A damaged card: the second partition moved into the first (start 1000).
  patch(overlap, 0x1BE + 16 + 8, std::string("\xE8\x03\x00\x00", 4));
  struct Case {
    std::string image;
    const char* reason;
  } cases[] = {
      {gpt, "GPT partition tables are not supported"},
      {blank, "no FAT volume, no PC/AT and no PC-98 partition table"},
      {marked, "no FAT volume, no PC/AT and no PC-98 partition table"},
      {overlap, "the PC/AT partition table is damaged (partitions 1 and 2 overlap)"},
  };
  for (const Case& c : cases) {
    for (int partition : {0, 1}) {
      SCOPED_TRACE(c.image + "@" + std::to_string(partition));
      std::string err;
      EXPECT_FALSE(open_fat_image(c.image, partition, err));
      EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
  }
}

// Whether qemu-img (qemu-utils) is there to make VHDs of its own.
bool have_qemu_img() { return run("qemu-img --version").status == 0; }

TEST(FixedVhd, TheFooterIsNeverWrittenAndAShortFooterOrAPeersVhdIsReadToo) {
  const std::string vhd = fresh_copy("mbr.vhd"), raw = fresh_copy("mbr.img");
  const std::string before = file_bytes(vhd);
  const std::string footer = before.substr(before.size() - 512);
  {
    std::string err;
    auto d = open_fat_image(vhd, 5, err);
    ASSERT_TRUE(d) << err;
    d->set_clock(fixed_clock);
    // The logical partition lies at the end of the disk, just before the
    // footer: fill it to the last cluster.
    std::string big(2'000'000, 'f');
    std::unique_ptr<DriveFile> f;
    ASSERT_EQ(d->create(P("BIG.BIN"), 0, f), 0);
    uint32_t done = 0;
    f->write(big.data(), static_cast<uint32_t>(big.size()), done);
    f->close();
    EXPECT_GT(done, 1'900'000u);
    write_and_check(*d, vhd, 88480 * 512);
  }
  const std::string after = file_bytes(vhd);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(after.substr(after.size() - 512) == footer) << "the footer was written";
  // Early Virtual PC wrote 511 bytes of footer.
  const std::string short_footer = temp_dir() + "/short.vhd";
  RunResult r = run("cp --sparse=always " + quote(raw) + " " + quote(short_footer) + " && python3 " +
                    quote(kSource + "/tests/platform_fat/fixed_vhd.py") + " " + quote(short_footer) + " --511");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string err;
  auto d = open_fat_image(short_footer, 2, err);
  ASSERT_TRUE(d) << err;
  EXPECT_EQ(d->location().format, "VHD+partition 2");
  EXPECT_EQ(listed(*d, "/SUB"), mdir(raw + "@@" + std::to_string(18432 * 512), "/SUB"));
  if (!have_qemu_img()) GTEST_SKIP() << "no qemu-img";
  const std::string peer = temp_dir() + "/peer.vhd";
  r = run("qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on " + quote(raw) + " " + quote(peer));
  ASSERT_EQ(r.status, 0) << r.out;
  d = open_fat_image(peer, 2, err);
  ASSERT_TRUE(d) << err;
  EXPECT_EQ(listed(*d, "/MANY").size(), 42u);
}

TEST(FixedVhd, DynamicDifferencingAndVhdxDisksAndADamagedFooterAreRefusedByName) {
  const std::string dir = temp_dir(), raw = fresh_copy("mbr.img");
  // The footer's disk type changed (and its checksum made right again), at
  // the end and in the copy a dynamic disk keeps at byte 0.
  auto retyped = [&](uint8_t type, bool copy_at_start, bool keep_checksum) {
    std::string b = file_bytes(fresh_copy("mbr.vhd"));
    std::string f = b.substr(b.size() - 512);
    f[0x3F] = static_cast<char>(type);
    if (!keep_checksum) {
      uint32_t sum = 0;
      for (size_t i = 0; i < 512; ++i) {
        if (i < 0x40 || i >= 0x44) sum += static_cast<uint8_t>(f[i]);
      }
      sum = ~sum;
      for (int i = 0; i < 4; ++i) f[0x40 + i] = static_cast<char>(sum >> (24 - 8 * i));
    }
    b.replace(b.size() - 512, 512, f);
    if (copy_at_start) b.replace(0, 512, f);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"dynamic", retyped(3, true, false), "dynamic VHD is not supported; convert it with qemu-img convert -O raw"},
      {"dynamic, footer only", retyped(3, false, false), "dynamic VHD is not supported"},
      {"differencing", retyped(4, true, false), "differencing VHD is not supported"},
      {"wrong checksum", retyped(3, false, true), "VHD footer with a wrong checksum"},
      {"VHDX", "vhdxfile" + std::string(1 << 20, '\0'), "VHDX is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/disk.vhd";
    write_file(path, c.bytes);
    std::string err;
    EXPECT_FALSE(open_fat_image(path, 0, err));
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_TRUE(file_bytes(path) == c.bytes);
  }
  if (!have_qemu_img()) GTEST_SKIP() << "no qemu-img";
  const std::string peer = dir + "/peer.vhd";
  RunResult r = run("qemu-img convert -f raw -O vpc " + quote(raw) + " " + quote(peer));
  ASSERT_EQ(r.status, 0) << r.out;
  std::string err;
  EXPECT_FALSE(open_fat_image(peer, 0, err));
  EXPECT_NE(err.find("dynamic VHD is not supported"), std::string::npos) << err;
}

// A 4Kn disk: its MBR counts in 4,096-byte sectors, and the partition
// holds a volume of 4,096-byte sectors.
TEST(FourKSectors, AnMbrOfA4KnDiskCountsIn4096ByteSectors) {
  const std::string dir = temp_dir(), disk = dir + "/4kn.img", vol = dir + "/vol.img";
  RunResult r = run("truncate -s 40M " + quote(disk) + " && mkfs.fat -C -F 16 -S 4096 -s 1 " + quote(vol) +
                    " 32768 >/dev/null && mcopy -i " +
                    quote(vol) + " " + quote(kSource + "/README.md") + " ::/README.MD && mmd -i " + quote(vol) +
                    " ::/SUB && dd if=" + quote(vol) + " of=" + quote(disk) + " bs=4096 seek=256 conv=notrunc status=none");
  ASSERT_EQ(r.status, 0) << r.out;
  // sfdisk here knows no other sector size: the entry is written from the
  // MBR's layout (type 06h, LBA start 256, 8,192 sectors; the mark).
  patch(disk, 0x1BE, mbr_entry(0x06, 256, 8192));
  patch(disk, 0x1FE, "\x55\xAA");
  std::string err;
  auto d = open_fat_image(disk, 0, err);
  ASSERT_TRUE(d) << err;
  EXPECT_EQ(d->location().format, "raw+partition 1");
  EXPECT_EQ(d->location().offset, 256u * 4096);
  EXPECT_EQ(d->volume()->bpb().bytes_per_sector, 4096u);
  EXPECT_EQ(read_all(*d, "README.MD"), file_bytes(kSource + "/README.md"));
  d->set_clock(fixed_clock);
  write_and_check(*d, disk, 256 * 4096);
}

// The containers' write-protect marks: the disk mounts, lists and reads;
// every change fails as on a write-protected disk, with the mark named in
// the reason line, and the file keeps every byte.
TEST(WriteProtectMarks, AMarkedNfdOrD88MountsReadOnlyAndSaysWhy) {
  const std::string plain = fresh_copy("fd2hd.hdm"), nfd = fresh_copy("fd2hd-wp.nfd");
  const std::string d88 = temp_dir() + "/wp.d88";
  std::string e;
  ASSERT_TRUE(veldo::platform::make_blank_image(d88, e)) << e;
  patch(d88, 0x1A, "\x10");
  for (const auto& [image, mark] : {std::pair{nfd, "NFD mark"}, std::pair{d88, "D88 mark"}}) {
    SCOPED_TRACE(image);
    veldo::platform::dos_reset_machine();
    const std::string before = file_bytes(image);
    auto d = mount(image);
    ASSERT_TRUE(d);
    if (image == nfd) {
      EXPECT_EQ(listed(*d, "/SUB"), mdir(plain, "/SUB"));
      EXPECT_EQ(read_all(*d, "SUB/DEEP/LEAF.TXT"), "deep\r\n");
    }
    veldo::platform::dos_mount(1, std::move(d));
    const std::string line = std::string("write-protected (") + mark + ")";
    EXPECT_EQ(dos_create("B:\\NEW.TXT", 0), -1);
    EXPECT_EQ(dos_last_error(), DOSERR_FAIL_ON_INT24);
    EXPECT_EQ(dos_take_error_detail(), line);
    EXPECT_EQ(dos_mkdir("B:\\NEWDIR"), -1);
    EXPECT_EQ(dos_take_error_detail(), line);
    if (image == nfd) {
      EXPECT_EQ(dos_delete("B:\\NUMBERS.DAT"), -1);
      EXPECT_EQ(dos_take_error_detail(), line);
    }
    veldo::platform::dos_reset_machine();
    EXPECT_TRUE(file_bytes(image) == before) << "a protected disk was written";
  }
}

}  // namespace

namespace {

// A boot sector whose jump was wiped but whose BPB is plainly there (its
// sector size and media byte sane) with impossible values: refused with
// the reason, never taken for an older floppy without a BPB and read by
// its size as an empty disk.
TEST(ImpossibleBpb, WithoutAJumpIsRefusedAtMountAndNotReadByTheFloppysSize) {
  const std::string d88 = temp_dir() + "/blank.d88";
  std::string e;
  ASSERT_TRUE(veldo::platform::make_blank_image(d88, e)) << e;
  struct Case {
    std::string image;
    size_t boot;  // where the boot sector lies in the file
  } cases[] = {{fresh_copy("fd2hd.hdm"), 0}, {fresh_copy("fd2hd.nfd"), 0}, {d88, 0x2B0 + 16}};
  cases[1].boot = container_header(cases[1].image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    std::string bytes = file_bytes(c.image);
    bytes[c.boot] = bytes[c.boot + 1] = bytes[c.boot + 2] = '\0';
    bytes[c.boot + 0x0D] = static_cast<char>(176);  // sectors per cluster
    bytes[c.boot + 0x10] = 79;                        // FATs
    write_file(c.image, bytes);
    std::string err;
    EXPECT_FALSE(open_fat_image(c.image, 0, err));
    EXPECT_NE(err.find("impossible sectors per cluster"), std::string::npos) << err;
  }
}

}  // namespace
