// Blank floppy images made by make_blank_image: every kind in every
// container mounts, takes files and checks clean with fsck.fat and mtools.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "fat_fixture.h"
#include "platform/dos/dos.h"
#include "platform/fat/image_drive.h"

using namespace fat_test;

namespace {

// The volume of a made image as a raw one, for the peers: FDI and HDI
// keep it after their 4096-byte header, D88 sector by sector.
std::string volume_of(veldo::platform::fat::FatDrive& d, const std::string& image, const std::string& container) {
  // A raw image is its own volume, so the peers check the very file that was mounted; the other
  // containers get a copy beside it.
  if (container == "raw") return image;
  std::string out = image + ".volume";
  if (container == "d88") {
    const auto& b = d.volume()->bpb();
    // Reading through the drive puts the D88 sectors back in linear order. The 2hd kind, for
    // example, needs 1232 sectors of 1024 bytes, a buffer of 1261568.
    std::string linear(static_cast<size_t>(b.total_sectors) * b.bytes_per_sector, '\0');
    EXPECT_EQ(d.read_sectors(0, b.total_sectors, linear.data()), 0);
    write_file(out, linear);
  } else {
    write_file(out, file_bytes(image).substr(4096));
  }
  return out;
}

TEST(BlankImage, EveryKindInEveryContainerMountsTakesFilesAndChecksClean) {
  struct Kind {
    const char* kind;  // as given after the colon ("" for none)
    uint64_t bytes;
    // The first two rows expect the same disk: a name with no kind must give the 2hd layout.
    uint32_t sector_size, clusters;
  } kinds[] = {
      {"", 1261568, 1024, 1221}, {"2hd", 1261568, 1024, 1221}, {"1.44M", 1474560, 512, 2847},
      {"720K", 737280, 512, 713}, {"640k", 655360, 512, 634},
  };
  const char* containers[] = {"raw", "fdi", "hdi", "d88"};
  for (const Kind& k : kinds) {
    for (const std::string c : containers) {
      SCOPED_TRACE(std::string(k.kind) + " " + c);
      // The container is chosen by the file's extension alone; a raw image goes by "hdm".
      std::string file = temp_dir() + "/blank." + (c == "raw" ? "hdm" : c);
      std::string err;
      // The colon is added only when there is a kind, as in "blank.fdi:1.44M"; the empty kind
      // passes the bare path.
      ASSERT_TRUE(veldo::platform::make_blank_image(*k.kind ? file + ":" + k.kind : file, err)) << err;
      auto d = mount(file);
      ASSERT_TRUE(d);
      const std::string format = d->location().format;
      EXPECT_EQ(format, c == "raw" ? "raw" : c == "d88" ? "D88" : c == "fdi" ? "FDI" : "HDI");
      EXPECT_EQ(d->volume()->bpb().bytes_per_sector, k.sector_size);
      EXPECT_EQ(static_cast<uint64_t>(d->volume()->bpb().total_sectors) * k.sector_size, k.bytes);
      veldo::platform::FreeSpace fs;
      ASSERT_EQ(d->free_space(fs), 0);
      EXPECT_EQ(fs.total_clusters, k.clusters);
      EXPECT_EQ(fs.free_clusters, k.clusters) << "a blank disk is empty";
      EXPECT_TRUE(listed(*d, "/").empty());
      ASSERT_EQ(d->make_dir(P("SUB")), 0);
      // 40000 bytes are no multiple of either sector size (39.06 sectors of 1024, 78.125 of 512),
      // so the file takes a chain of clusters with a partly filled last one.
      ASSERT_EQ(write_new(*d, "SUB/DATA.BIN", std::string(40000, 'b')), 0);
      // The copy is a snapshot, so it has to be taken after the directory and file are written.
      std::string vol = volume_of(*d, file, c);
      std::string report;
      EXPECT_TRUE(fsck_clean(vol, &report)) << report;
      EXPECT_EQ(mtype(vol, "/SUB/DATA.BIN"), std::string(40000, 'b'));
      RunResult r = run("mdir -i " + quote(vol) + " ::/SUB");
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("DATA     BIN     40000"), std::string::npos) << r.out;
    }
  }
}

// The volume serial (27h) comes from a random source: disks made one
// after the other, in the same second, differ.
TEST(BlankImage, TwoDisksMadeInOneSecondGetDifferentSerials) {
  std::string dir = temp_dir();
  std::set<uint32_t> serials;
  for (int i = 0; i < 8; ++i) {
    std::string file = dir + "/b" + std::to_string(i) + ".hdm", err;
    ASSERT_TRUE(veldo::platform::make_blank_image(file, err)) << err;
    const std::string b = file_bytes(file);
    // The serial is little-endian: bytes 12 34 56 78 give 78563412h. Each char goes through
    // uint8_t first, or a byte from 80h up would be sign-extended and set the bits above it.
    serials.insert(static_cast<uint8_t>(b[0x27]) | static_cast<uint8_t>(b[0x28]) << 8 |
                   static_cast<uint8_t>(b[0x29]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[0x2A])) << 24);
  }
  EXPECT_EQ(serials.size(), 8u);
}

TEST(BlankImage, AnExistingFileOrAnUnknownKindIsRefusedAndNothingIsWritten) {
  std::string dir = temp_dir(), existing = dir + "/old.hdm";
  write_file(existing, "precious");
  struct Case {
    std::string argument;
    // A part of the error text that must appear in it; the rest of the message is free.
    const char* reason;
  } cases[] = {
      {existing, "File exists"},
      {existing + ":1.44M", "File exists"},
      {dir + "/new.hdm:2HX", "unknown kind"},
      {dir + "/missing/new.hdm", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string err;
    EXPECT_FALSE(veldo::platform::make_blank_image(c.argument, err));
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  // The two refusals on the existing file must have left its content as it was, not merely
  // reported an error.
  EXPECT_EQ(file_bytes(existing), "precious");
  EXPECT_FALSE(std::ifstream(dir + "/new.hdm").good()) << "nothing made for a refused kind";
}

}  // namespace
