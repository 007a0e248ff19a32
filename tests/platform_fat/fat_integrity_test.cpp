// Damaged images and interrupted writes: a clear failure of the call, never
// a crash, a hang or a write outside the volume; after an interruption at
// any point fsck.fat finds at worst lost clusters and every file that was
// not being written is intact.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "fat_fixture.h"
#include "platform/common/command_boundary.h"
#include "platform/dos/dos.h"
#include "support/image_doubles.h"

using namespace fat_test;
using veldo::platform::DirEntry;
using veldo::platform::DriveFile;
using veldo::testing::FaultInjectingDevice;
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
  ASSERT_EQ(d.volume()->commit(), 0);
}

class DamagedImage : public ::testing::TestWithParam<const char*> {};

// Whether the fixture's volume has the FAT32 layout (its boot sector's
// 16-bit sectors per FAT 0).
bool is_fat32(const std::string& fixture) {
  const std::string img = fresh_copy(fixture), boot = file_bytes(img).substr(container_header(img), 0x18);
  return boot[0x16] == 0 && boot[0x17] == 0;
}

TEST_P(DamagedImage, ImpossibleBootSectorsAndTruncatedFilesAreRefusedAtMount) {
  struct Case {
    const char* what;
    size_t offset;  // into the boot sector; SIZE_MAX: cut the file in half
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const std::vector<Case> fat16_cases = {
      {"sector size 300", 0x0B, {0x2C, 0x01}, "sector size"},
      {"no sectors per FAT", 0x16, {0, 0}, "FAT32"},
      {"zero FATs", 0x10, {0}, "FAT count"},
      {"no root entries", 0x11, {0, 0}, "root"},
      {"huge FAT", 0x16, {0xFF, 0xFF}, "smaller than"},
      {"truncated", SIZE_MAX, {}, "truncated"},
  };
  // The FAT32 BPB: sectors per FAT at 24h, flags 28h, version 2Ah, root
  // cluster 2Ch.
  const std::vector<Case> fat32_cases = {
      {"sector size 300", 0x0B, {0x2C, 0x01}, "sector size"},
      {"no sectors per FAT", 0x24, {0, 0, 0, 0}, "FAT size"},
      {"zero FATs", 0x10, {0}, "FAT count"},
      {"root entries given", 0x11, {0x00, 0x02}, "root entries given"},
      {"root cluster beyond the volume", 0x2C, {0xFF, 0xFF, 0xFF, 0x0F}, "root directory cluster"},
      {"huge FAT", 0x24, {0, 0, 0, 1}, "smaller than"},
      {"a later FAT32 version", 0x2A, {0, 1}, "version"},
      {"one active FAT", 0x28, {0x81, 0}, "mirroring"},
      {"truncated", SIZE_MAX, {}, "truncated"},
  };
  for (const Case& c : is_fat32(GetParam()) ? fat32_cases : fat16_cases) {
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
    EXPECT_EQ(veldo::platform::fat::open_fat_image(img, partition_of(img), err), nullptr);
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

// Damage that a write could make worse: a cluster marked free inside a
// chain (a new file would get it), two files sharing clusters and a
// directory whose chain runs into a file's (freeing either frees the
// other's). Every write is refused with general failure and the check that
// failed is named; the image stays as it was, so fsck.fat reports the same
// as before; reading goes on.
TEST_P(DamagedImage, WritesOnAVolumeWhoseChainsAreDamagedAreRefused) {
  struct Case {
    const char* what;
    std::function<void(veldo::platform::fat::FatDrive&)> damage;
    const char* check;  // in what the check found
  } cases[] = {
      {"a free cluster inside a chain", [](auto& d) {
         uint32_t c = first_cluster(d, "NUMBERS.DAT");
         patch_fat(d, d.volume()->entry(c), 0);  // its second cluster marked free
       }, "is marked free"},
      {"two files sharing clusters", [](auto& d) {
         patch_entry(d, "MANY/F2.TXT", 0x1A, first_cluster(d, "NUMBERS.DAT"), 2);
       }, "share cluster"},
      {"a directory chain running into a file", [](auto& d) {
         std::vector<uint32_t> many;
         ASSERT_EQ(d.volume()->chain(first_cluster(d, "MANY"), many), 0);
         patch_fat(d, many.back(), first_cluster(d, "SUB/INNER.DAT"));
       }, "share cluster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = fresh_copy(GetParam());
    {
      auto d = mount(img);
      ASSERT_TRUE(d);
      c.damage(*d);
    }
    std::string report_before, report_after;
    EXPECT_FALSE(fsck_clean(img, &report_before)) << "the damage is real";
    const std::string damaged = file_bytes(img);
    auto d = mount(img);
    ASSERT_TRUE(d);
    uint32_t cb = d->volume()->cluster_bytes();
    std::unique_ptr<DriveFile> f;
    struct Write {
      const char* what;
      std::function<int()> call;
    } writes[] = {
        {"copy in", [&] { return write_new(*d, "NEW.BIN", std::string(cb * 4, 'n')); }},
        {"make directory", [&] { return d->make_dir(P("NEWDIR")); }},
        {"delete", [&] { return d->remove(P("NUMBERS.DAT")); }},
        {"delete the other", [&] { return d->remove(P("SUB/INNER.DAT")); }},
        {"overwrite", [&] { return write_new(*d, "MANY/F2.TXT", std::string(cb * 2, 'o')); }},
        {"overwrite by replace", [&] { return d->replace(P("MANY/F3.TXT"), P("MANY/F2.TXT")); }},
        {"move", [&] { return d->rename(P("MANY/F2.TXT"), P("SUB/F2.TXT")); }},
    };
    for (const Write& w : writes) {
      SCOPED_TRACE(w.what);
      EXPECT_EQ(w.call(), DOSERR_GENERAL_FAILURE);
    }
    EXPECT_NE(d->damage().find(c.check), std::string::npos) << d->damage();
    EXPECT_TRUE(file_bytes(img) == damaged) << "a refused write changed the image";
    fsck_clean(img, &report_after);
    EXPECT_EQ(report_after.substr(report_after.find('\n')), report_before.substr(report_before.find('\n')));
    // Reading stays possible.
    EXPECT_EQ(read_all(*d, "SUB/DEEP/LEAF.TXT"), "deep\r\n");
    std::vector<DirEntry> all;
    EXPECT_EQ(d->find(P("MANY"), "???????????", all), 0);
    // Once repaired by another program the volume takes writes again, from
    // the next command on (a key read).
    fsck_repair(img);
    ASSERT_TRUE(fsck_clean(img));
    veldo::platform::note_command_boundary();
    EXPECT_EQ(write_new(*d, "LATER.TXT", "later"), 0) << d->damage();
    std::string report;
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
  }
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

INSTANTIATE_TEST_SUITE_P(Volumes, DamagedImage, ::testing::Values("fd2hd.hdm", "fat16.img", "fd2hd.nfd", "fd2hd.dim", "fat32.img", "mbr.img@2"), image_test_name);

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
      // FAT32: the FSInfo free count is marked unknown while a batch writes.
      "Free cluster summary uninitialized",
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

// Runs a scenario once whole to count its writes, then again on a fresh
// copy for every count of writes allowed before all further writes fail
// (the image as a kill at that write leaves it), calling check on each.
// Returns the number of kill points.
int at_every_write(const char* image, const std::function<void(veldo::platform::fat::FatDrive&)>& scenario,
                   const std::function<void(const std::string& img, int n)>& check) {
  FaultInjectingDevice* fault = nullptr;
  auto wrap = [&](std::unique_ptr<SectorDevice> inner) {
    auto f = std::make_unique<FaultInjectingDevice>(std::move(inner));
    fault = f.get();
    return f;
  };
  int total;
  {
    std::string img = fresh_copy(image);
    auto d = mount(img, wrap);
    EXPECT_TRUE(d);
    if (!d) return 0;
    scenario(*d);
    total = fault->writes();
  }
  for (int n = 0; n <= total; ++n) {
    SCOPED_TRACE("writes allowed: " + std::to_string(n));
    std::string img = fresh_copy(image);
    {
      auto d = mount(img, wrap);
      EXPECT_TRUE(d);
      if (!d) return 0;
      fault->fail_writes_after(n);
      scenario(*d);
    }
    check(img, n);
  }
  return total;
}

// The fsck.fat report's lines that are neither the summary nor allowed.
std::vector<std::string> unexpected_lines(const std::string& report, const std::vector<std::string>& allowed) {
  std::vector<std::string> bad;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    size_t s = line.find_first_not_of(' ');
    if (s == std::string::npos) continue;
    line = line.substr(s);
    if (line.find(" files, ") != std::string::npos) continue;
    bool ok = false;
    for (const std::string& a : allowed) ok = ok || line.rfind(a, 0) == 0;
    if (!ok) bad.push_back(line);
  }
  return bad;
}

// Every file of the image as mcopy -s takes it out: "DIR/NAME.EXT" ->
// bytes (one run for the whole tree).
std::map<std::string, std::string> files_of(const std::string& img) {
  std::string out = temp_dir();
  RunResult r = run("mcopy -s -n -i " + quote(peer_image(img)) + " ::/ " + quote(out + "/"));
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::string> files;
  for (auto& e : std::filesystem::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), out).string()] = file_bytes(e.path());
  }
  return files;
}

const std::vector<std::string> kLostClusters = {"fsck.fat ", "Reclaimed ", "FATs differ but appear to be intact",
                                                "Using first FAT", "Leaving filesystem unchanged",
                                                "Free cluster summary uninitialized"};

TEST_P(Interruption, AFileMovedBetweenDirectoriesIsNeverInNeither) {
  // Ten files of MANY (one cluster each) and the several-cluster
  // NUMBERS.DAT moved into SUB, one rename each.
  std::vector<std::pair<std::string, std::string>> moves;
  for (int i = 1; i <= 10; ++i) {
    std::string f = "F" + std::to_string(i) + ".TXT";
    moves.push_back({"MANY/" + f, "SUB/" + f});
  }
  moves.push_back({"NUMBERS.DAT", "SUB/NUMBERS.DAT"});
  std::map<std::string, std::string> contents;
  {
    std::string img = fresh_copy(GetParam());
    for (auto& [from, to] : moves) contents[from] = mtype(img, "/" + from);
  }
  int points = at_every_write(
      GetParam(),
      [&](auto& d) {
        for (auto& [from, to] : moves) d.rename(P(from), P(to));
      },
      [&](const std::string& img, int) {
        int both = 0;
        std::map<std::string, std::string> files = files_of(img);
        for (auto& [from, to] : moves) {
          SCOPED_TRACE(from);
          std::string old_bytes = files.count(from) ? files[from] : "-", new_bytes = files.count(to) ? files[to] : "-";
          EXPECT_TRUE(old_bytes == contents[from] || new_bytes == contents[from]) << "in neither directory";
          if (old_bytes == contents[from] && new_bytes == contents[from]) ++both;
        }
        // At most the one file being moved is listed twice; fsck.fat then
        // names its two entries as sharing clusters, and nothing else but
        // lost clusters.
        EXPECT_LE(both, 1);
        std::string report;
        fsck_clean(img, &report);
        std::vector<std::string> allowed = kLostClusters;
        for (auto& [from, to] : moves) {
          allowed.push_back("/" + from);
          allowed.push_back("/" + to);
        }
        if (both == 1) {
          // fsck.fat would keep the first entry and empty the second.
          for (const char* line : {"share clusters.", "Truncating second to 0 bytes.", "File size is ",
                                   "Truncating file to 0 bytes."})
            allowed.push_back(line);
        }
        EXPECT_TRUE(unexpected_lines(report, allowed).empty()) << report;
        if (both == 0) {
          EXPECT_EQ(report.find("share"), std::string::npos) << report;
        }
      });
  EXPECT_GE(points, 22) << "a new entry and an old one for each file";
  std::printf("kill points of the move (%s): %d\n", GetParam(), points);
}

TEST_P(Interruption, AnOverwrittenNameHoldsTheOldFileOrTheWholeNewOne) {
  // Overwrites as a copy makes them: the new contents written in full under
  // a name of its own, stamped and closed, then put in the old one's place.
  // SUB/INNER.DAT and NUMBERS.DAT share a directory sector with their
  // temporary entry, MANY/F1.TXT does not; F1 grows from one cluster to
  // several, NUMBERS.DAT shrinks to one.
  uint32_t cb;
  {
    std::string img = fresh_copy(GetParam());
    cb = mount(img)->volume()->cluster_bytes();
  }
  struct Overwrite {
    std::string dest, temp, bytes, old_bytes;
  };
  std::vector<Overwrite> overwrites = {
      {"SUB/INNER.DAT", "SUB/VD000001.$$$", std::string(cb * 3 + 17, 'i'), ""},
      {"MANY/F1.TXT", "MANY/VD000002.$$$", std::string(cb * 2 + 5, 'f'), ""},
      {"NUMBERS.DAT", "VD000003.$$$", "short now", ""},
  };
  {
    std::string img = fresh_copy(GetParam());
    for (Overwrite& o : overwrites) o.old_bytes = mtype(img, "/" + o.dest);
  }
  int points = at_every_write(
      GetParam(),
      [&](auto& d) {
        for (const Overwrite& o : overwrites) {
          std::unique_ptr<DriveFile> f;
          if (d.create(P(o.temp), 0, f) != 0) continue;
          uint32_t done;
          f->write(o.bytes.data(), static_cast<uint32_t>(o.bytes.size()), done);
          f->set_time(kFixedTime, kFixedDate);
          if (f->close() == 0 && done == o.bytes.size()) d.replace(P(o.temp), P(o.dest));
        }
      },
      [&](const std::string& img, int) {
        std::map<std::string, std::string> files = files_of(img);
        for (const Overwrite& o : overwrites) {
          SCOPED_TRACE(o.dest);
          std::string now = files.count(o.dest) ? files[o.dest] : "-";
          EXPECT_TRUE(now == o.old_bytes || now == o.bytes) << "the name lost its file: " << now.size();
        }
        // Beside them: lost clusters, and a temporary file cut off while it
        // was written (its size behind its chain).
        std::string report;
        fsck_clean(img, &report);
        std::vector<std::string> allowed = kLostClusters;
        for (const Overwrite& o : overwrites) allowed.push_back("/" + o.temp);
        allowed.push_back("File size is ");
        allowed.push_back("Truncating file to");
        EXPECT_TRUE(unexpected_lines(report, allowed).empty()) << report;
        EXPECT_EQ(report.find("share"), std::string::npos) << report;
      });
  EXPECT_GE(points, 15);
  std::printf("kill points of the overwrites (%s): %d\n", GetParam(), points);
}

TEST_P(Interruption, AFailedWriteStopsTheVolumeWritingUntilTheBatchEnds) {
  // Files open on both sides of a write that fails: every later write of
  // the batch fails with that write's error and the line saying so,
  // nothing is freed, and the image stays as its last good writes left it.
  // The disk reset at the end of the batch takes the FAT in again.
  std::string img = fresh_copy(GetParam());
  FaultInjectingDevice* fault = nullptr;
  auto d = mount(img, [&](std::unique_ptr<SectorDevice> inner) {
    auto f = std::make_unique<FaultInjectingDevice>(std::move(inner));
    fault = f.get();
    return f;
  });
  ASSERT_TRUE(d);
  const std::string numbers = mtype(img, "/NUMBERS.DAT");
  const uint32_t cb = d->volume()->cluster_bytes();
  const std::string first(cb * 3, 'a');
  std::unique_ptr<DriveFile> a, b;
  uint32_t done;
  ASSERT_EQ(d->create(P("A.BIN"), 0, a), 0);
  ASSERT_EQ(a->write(first.data(), static_cast<uint32_t>(first.size()), done), 0);
  ASSERT_EQ(d->create(P("SUB/B.BIN"), 0, b), 0);
  fault->fail_writes_after(0);
  std::string bbytes(cb * 2, 'b');
  EXPECT_EQ(b->write(bbytes.data(), static_cast<uint32_t>(bbytes.size()), done), DOSERR_WRITE_FAULT);
  fault->fail_writes_after(-1);  // the device would take writes again
  const int writes = fault->writes();
  EXPECT_EQ(a->write(first.data(), 10, done), DOSERR_WRITE_FAULT);
  EXPECT_EQ(d->remove(P("NUMBERS.DAT")), DOSERR_WRITE_FAULT);
  EXPECT_EQ(write_new(*d, "C.BIN", "c"), DOSERR_WRITE_FAULT);
  EXPECT_EQ(d->volume()->latch_line(), "write failed: writes stopped");
  EXPECT_EQ(a->close(), DOSERR_WRITE_FAULT);
  EXPECT_EQ(b->close(), DOSERR_WRITE_FAULT);
  EXPECT_EQ(fault->writes(), writes) << "nothing more reached the device";
  EXPECT_EQ(mtype(img, "/NUMBERS.DAT"), numbers) << "nothing was freed";
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report) || at_worst_lost_clusters(report)) << report;
  EXPECT_EQ(report.find("share"), std::string::npos) << report;
  d->reset();
  ASSERT_EQ(write_new(*d, "C.BIN", std::string(cb * 2, 'c')), 0);
  EXPECT_EQ(mtype(img, "/C.BIN"), std::string(cb * 2, 'c'));
  EXPECT_TRUE(fsck_clean(img, &report) || at_worst_lost_clusters(report)) << report;
  EXPECT_EQ(report.find("FATs differ"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Volumes, Interruption, ::testing::Values("fd2hd.hdm", "fat16.img", "fd2hd.nfd", "fd2hd.dim", "fat32.img", "mbr.img@5", "mbr.vhd", "fat32k4.img"), image_test_name);

}  // namespace

namespace {

// What another program does to an image is seen from the next command on
// (a key read, a disk reset), not at every call; a batch that writes holds
// the image's lock, so a second drive on the same image file (another
// VELDO) cannot write it until the batch ends.
TEST(ImageCommands, AnotherProgramsChangeIsSeenAtTheNextCommandAndABatchHoldsTheImage) {
  std::string img = fresh_copy("fat16.img");
  auto d = mount(img);
  ASSERT_TRUE(d);
  veldo::platform::note_command_boundary();
  ASSERT_EQ(listed(*d, "/SUB").size(), mdir(img, "/SUB").size());
  const std::string host = temp_dir() + "/OTHER.TXT";
  write_file(host, "by mtools");
  ASSERT_EQ(run("mcopy -i " + quote(img) + " " + quote(host) + " ::/SUB/OTHER.TXT").status, 0);
  DirEntry e;
  EXPECT_EQ(d->stat(P("SUB/OTHER.TXT"), e), DOSERR_FILE_NOT_FOUND) << "within the command the listing is trusted";
  veldo::platform::note_command_boundary();
  EXPECT_EQ(d->stat(P("SUB/OTHER.TXT"), e), 0) << "the next command sees it";

  auto other = mount(img);
  ASSERT_TRUE(other);
  d->set_write_behind(true);
  ASSERT_EQ(write_new(*d, "BATCH.TXT", "held back"), 0);
  EXPECT_EQ(write_new(*other, "OTHER2.TXT", "refused"), DOSERR_LOCK_VIOLATION);
  d->set_write_behind(false);
  ASSERT_EQ(d->flush(), 0);
  veldo::platform::note_command_boundary();
  EXPECT_EQ(write_new(*other, "OTHER2.TXT", "after the batch"), 0);
  EXPECT_EQ(mtype(img, "/BATCH.TXT"), "held back");
  EXPECT_EQ(mtype(img, "/OTHER2.TXT"), "after the batch");
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

}  // namespace
