// Damaged images and interrupted writes: a clear failure of the call, never
// a crash, a hang or a write outside the volume; after an interruption at
// any point fsck.fat finds at worst lost clusters and every file that was
// not being written is intact.
#include <gtest/gtest.h>

#include <sstream>

#include "fat_fixture.h"
#include "platform/dos/dos.h"

using namespace fat_test;
using veldo::platform::DirEntry;
using veldo::platform::DriveFile;
using veldo::platform::fat::FaultInjectingDevice;
using veldo::platform::fat::SectorDevice;

namespace {

// Where an entry's 32 bytes lie: the sector and the offset in it.
struct RawEntry {
  uint32_t sector = 0;
  uint32_t offset = 0;
};

RawEntry raw_entry(veldo::platform::fat::FatDrive& d, const std::string& path) {
  DirEntry e;
  EXPECT_EQ(d.stat(P(path), e), 0) << path;
  const auto& b = d.volume()->bpb();
  uint32_t byte = e.index * 32u;
  uint32_t first = e.dir_cluster == 0 ? b.first_root_sector
                                      : static_cast<uint32_t>(d.volume()->cluster_sector(e.dir_cluster));
  // Fixture directories lie in consecutive clusters.
  return {first + byte / b.bytes_per_sector, byte % b.bytes_per_sector};
}

uint32_t first_cluster(veldo::platform::fat::FatDrive& d, const std::string& path) {
  RawEntry r = raw_entry(d, path);
  std::vector<uint8_t> sec(d.volume()->bpb().bytes_per_sector);
  EXPECT_EQ(d.read_sectors(r.sector, 1, sec.data()), 0);
  return sec[r.offset + 0x1A] | (sec[r.offset + 0x1B] << 8);
}

void patch_entry(veldo::platform::fat::FatDrive& d, const std::string& path, size_t field, uint32_t value,
                 int bytes) {
  RawEntry r = raw_entry(d, path);
  std::vector<uint8_t> sec(d.volume()->bpb().bytes_per_sector);
  ASSERT_EQ(d.read_sectors(r.sector, 1, sec.data()), 0);
  for (int i = 0; i < bytes; ++i) sec[r.offset + field + i] = static_cast<uint8_t>(value >> (8 * i));
  ASSERT_EQ(d.write_sectors(r.sector, 1, sec.data()), 0);
}

void patch_fat(veldo::platform::fat::FatDrive& d, uint32_t cluster, uint32_t value) {
  d.volume()->set_entry(cluster, value);
  ASSERT_EQ(d.volume()->flush_fat(), 0);
}

class DamagedImage : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedImage, ImpossibleBootSectorsAndTruncatedFilesAreRefusedAtMount) {
  struct Case {
    const char* what;
    size_t offset;  // into the boot sector; SIZE_MAX: cut the file in half
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"sector size 300", 0x0B, {0x2C, 0x01}, "sector size"},
      {"no sectors per FAT", 0x16, {0, 0}, "FAT32"},
      {"zero FATs", 0x10, {0}, "FAT count"},
      {"no root entries", 0x11, {0, 0}, "root"},
      {"huge FAT", 0x16, {0xFF, 0xFF}, "smaller than"},
      {"truncated", SIZE_MAX, {}, "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = fresh_copy(GetParam());
    std::string bytes = file_bytes(img);
    if (c.offset == SIZE_MAX) {
      bytes.resize(bytes.size() / 2);
    } else {
      const size_t boot = container_header(img);
      for (size_t i = 0; i < c.bytes.size(); ++i) bytes[boot + c.offset + i] = static_cast<char>(c.bytes[i]);
    }
    write_file(img, bytes);
    std::string err;
    EXPECT_EQ(veldo::platform::fat::open_fat_image(img, 0, err), nullptr);
    EXPECT_NE(err.find(img), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_TRUE(file_bytes(img) == bytes);
  }
}

TEST_P(DamagedImage, BrokenChainsFailTheCallAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::function<void(veldo::platform::fat::FatDrive&)> damage;
    const char* victim;  // the file whose calls must fail
    bool chain_broken = true;  // false: its chain is sound and may be freed
  } cases[] = {
      {"loop", [](auto& d) {
         uint32_t c = first_cluster(d, "NUMBERS.DAT");
         patch_fat(d, d.volume()->entry(c), c);  // second cluster back to the first
       }, "NUMBERS.DAT"},
      {"first cluster out of range", [](auto& d) {
         patch_entry(d, "NUMBERS.DAT", 0x1A, d.volume()->max_cluster() + 1, 2);
       }, "NUMBERS.DAT"},
      {"link out of range", [](auto& d) {
         patch_fat(d, first_cluster(d, "NUMBERS.DAT"), d.volume()->max_cluster() + 5);
       }, "NUMBERS.DAT"},
      {"link to a free cluster", [](auto& d) {
         patch_fat(d, first_cluster(d, "NUMBERS.DAT"), d.volume()->max_cluster() - 1);
       }, "NUMBERS.DAT"},
      {"size beyond the chain", [](auto& d) { patch_entry(d, "HELLO.TXT", 0x1C, 10'000'000, 4); }, "HELLO.TXT",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = fresh_copy(GetParam());
    {
      auto d = mount(img);
      ASSERT_TRUE(d);
      c.damage(*d);
    }
    std::string damaged = file_bytes(img);
    auto d = mount(img);
    ASSERT_TRUE(d);
    std::unique_ptr<DriveFile> f;
    EXPECT_EQ(d->open(P(c.victim), 0, f), DOSERR_GENERAL_FAILURE);
    d->set_attributes(P(c.victim), 0);  // may clear read-only: the FAT is not touched
    damaged = file_bytes(img);
    if (c.chain_broken) {
      EXPECT_EQ(d->remove(P(c.victim)), DOSERR_GENERAL_FAILURE);
      EXPECT_EQ(d->create(P(c.victim), 0, f), DOSERR_GENERAL_FAILURE);
      EXPECT_TRUE(file_bytes(img) == damaged) << "a refused call wrote";
    } else {
      EXPECT_EQ(d->remove(P(c.victim)), 0);
      std::string report;
      EXPECT_TRUE(fsck_clean(img, &report)) << report;
    }
    // The rest of the volume still works.
    EXPECT_EQ(read_all(*d, "SUB/INNER.DAT"), mtype(img, "/SUB/INNER.DAT"));
    std::vector<DirEntry> all;
    EXPECT_EQ(d->find({}, "???????????", all), 0);
  }
}

TEST_P(DamagedImage, ADirectoryWithoutEndFailsItsSearchesAndNothingElse) {
  std::string img = fresh_copy(GetParam());
  {
    auto d = mount(img);
    ASSERT_TRUE(d);
    uint32_t c = first_cluster(*d, "MANY");
    std::vector<uint32_t> chain;
    ASSERT_EQ(d->volume()->chain(c, chain), 0);
    patch_fat(*d, chain.back(), c);  // the last cluster leads back to the first
  }
  std::string damaged = file_bytes(img);
  auto d = mount(img);
  ASSERT_TRUE(d);
  std::vector<DirEntry> out;
  EXPECT_EQ(d->find(P("MANY"), "???????????", out), DOSERR_GENERAL_FAILURE);
  EXPECT_EQ(write_new(*d, "MANY/NEW.TXT", "x"), DOSERR_GENERAL_FAILURE);
  EXPECT_EQ(d->remove_dir(P("MANY")), DOSERR_GENERAL_FAILURE);
  EXPECT_TRUE(file_bytes(img) == damaged);
  EXPECT_EQ(d->find(P("SUB"), "???????????", out), 0);
}

TEST_P(DamagedImage, SectorCallsStayInsideTheVolume) {
  std::string img = fresh_copy(GetParam());
  std::string before = file_bytes(img);
  auto d = mount(img);
  ASSERT_TRUE(d);
  const auto& b = d->volume()->bpb();
  std::vector<uint8_t> buf(4 * b.bytes_per_sector, 0xAA);
  EXPECT_EQ(d->read_sectors(b.total_sectors, 1, buf.data()), DOSERR_SECTOR_NOT_FOUND);
  EXPECT_EQ(d->write_sectors(b.total_sectors - 2, 4, buf.data()), DOSERR_SECTOR_NOT_FOUND);
  EXPECT_EQ(d->write_sectors(0xFFFFFFFF, 2, buf.data()), DOSERR_SECTOR_NOT_FOUND);
  EXPECT_TRUE(file_bytes(img) == before);
}

INSTANTIATE_TEST_SUITE_P(Volumes, DamagedImage, ::testing::Values("fd2hd.hdm", "fat16.img", "fd2hd.nfd", "fd2hd.dim"), image_test_name);

// Every way the scenario below writes, in one function, run whole once to
// count the writes and then again failing from each of them on.
void scenario(veldo::platform::Drive& d, uint32_t cluster_bytes) {
  std::string a(cluster_bytes * 3 + 100, 'a');
  std::unique_ptr<DriveFile> f;
  uint32_t done;
  if (d.create(P("NEWFILE.BIN"), 0, f) == 0) {
    f->write(a.data(), static_cast<uint32_t>(a.size() / 2), done);
    f->write(a.data(), static_cast<uint32_t>(a.size() - a.size() / 2), done);
    f->close();
  }
  d.make_dir(P("NEWDIR"));
  write_new(d, "NEWDIR/IN.TXT", "inside");
  if (d.open(P("NUMBERS.DAT"), 2, f) == 0) {  // an existing chain grows
    uint64_t pos;
    f->seek(0, 2, pos);
    f->write(a.data(), cluster_bytes * 2, done);
    f->close();
  }
  if (d.open(P("SUB/INNER.DAT"), 2, f) == 0) {  // and one shrinks
    uint64_t pos;
    f->seek(10, 0, pos);
    f->write("", 0, done);
    f->close();
  }
  d.rename(P("EMPTY.TXT"), P("MANY/EMPTY.TXT"));
  d.remove(P("MANY/F1.TXT"));
  d.remove(P("LONGNA~1.TXT"));
}

// The fsck.fat report says no more than that clusters were lost (or that
// the second FAT lags behind the first, or that a file being written holds
// more clusters than its size).
bool at_worst_lost_clusters(const std::string& report) {
  static const char* const allowed[] = {
      "fsck.fat ", "Reclaimed ", "FATs differ but appear to be intact", "Using first FAT",
      "Leaving filesystem unchanged", "File size is ", "Truncating file to", "/NEWFILE.BIN",
      "/NUMBERS.DAT", "/SUB/INNER.DAT", "/NEWDIR/IN.TXT",
  };
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    size_t s = line.find_first_not_of(' ');
    if (s == std::string::npos) continue;
    line = line.substr(s);
    if (line.find(" files, ") != std::string::npos) continue;  // the summary
    bool ok = false;
    for (const char* a : allowed) ok = ok || line.rfind(a, 0) == 0;
    if (!ok) return false;
  }
  return true;
}

class Interruption : public ::testing::TestWithParam<const char*> {};

TEST_P(Interruption, AFailedWriteAtAnyPointLeavesAtWorstLostClusters) {
  std::string img = fresh_copy(GetParam());
  FaultInjectingDevice* fault = nullptr;
  auto wrap = [&](std::unique_ptr<SectorDevice> inner) {
    auto f = std::make_unique<FaultInjectingDevice>(std::move(inner));
    fault = f.get();
    return f;
  };
  int total;
  uint32_t cb;
  {
    auto d = mount(img, wrap);
    ASSERT_TRUE(d);
    cb = d->volume()->cluster_bytes();
    scenario(*d, cb);
    total = fault->writes();
    std::string report;
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
  }
  ASSERT_GT(total, 10);
  const std::string hello = mtype(img, "/HELLO.TXT"), leaf = mtype(img, "/SUB/DEEP/LEAF.TXT"),
                    f40 = mtype(img, "/MANY/F40.TXT");
  for (int n = 0; n < total; ++n) {
    SCOPED_TRACE("writes allowed: " + std::to_string(n));
    img = fresh_copy(GetParam());
    auto d = mount(img, wrap);
    ASSERT_TRUE(d);
    fault->fail_writes_after(n);
    scenario(*d, cb);
    std::string report;
    if (!fsck_clean(img, &report)) {
      EXPECT_TRUE(at_worst_lost_clusters(report)) << report;
    }
    EXPECT_EQ(mtype(img, "/HELLO.TXT"), hello);
    EXPECT_EQ(mtype(img, "/SUB/DEEP/LEAF.TXT"), leaf);
    EXPECT_EQ(mtype(img, "/MANY/F40.TXT"), f40);
    // Once writes work again, the next change makes the FAT copies equal.
    fault->fail_writes_after(-1);
    d->reset();
    ASSERT_EQ(write_new(*d, "LATER.TXT", "later"), 0);
    fsck_clean(img, &report);
    EXPECT_EQ(report.find("FATs differ"), std::string::npos) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, Interruption, ::testing::Values("fd2hd.hdm", "fat16.img", "fd2hd.nfd", "fd2hd.dim"), image_test_name);

}  // namespace
