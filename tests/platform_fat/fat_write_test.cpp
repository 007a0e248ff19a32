// Writing through the drive: what it writes must list in mdir and mattrib,
// read back with mcopy, and leave fsck.fat with nothing to say.
#include <gtest/gtest.h>

#include <functional>

#include "fat_fixture.h"
#include "platform/dos/dos.h"
#include "support/image_doubles.h"

using namespace fat_test;
using veldo::platform::DirEntry;
using veldo::platform::DriveFile;
using veldo::platform::FreeSpace;

namespace {

std::string pattern_bytes(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

class ImageWriting : public MountedImage {
 protected:
  void expect_clean() {
    std::string report;
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
  }
  void expect_listing_as_mdir(const char* dir) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(listed(*d, dir), mdir(img, dir));
    std::map<std::string, uint8_t> attrs = mattrib(img, dir);
    std::vector<DirEntry> entries;
    ASSERT_EQ(d->find(P(dir), "???????????", entries), 0);
    for (const DirEntry& e : entries) {
      if (e.name == "." || e.name == ".." || (e.attr & DOS_ATTR_VOLUME)) continue;
      EXPECT_EQ(e.attr & ~DOS_ATTR_DIRECTORY, attrs[e.name]) << e.name;
    }
  }
};

TEST_P(ImageWriting, NewFilesAndDirectoriesListInMdirAndReadBackWithMcopy) {
  const std::string big = pattern_bytes(50000, 1), small = "small file\r\n";
  ASSERT_EQ(write_new(*d, "SMALL.TXT", small), 0);
  ASSERT_EQ(write_new(*d, "NULL.TXT", ""), 0);
  ASSERT_EQ(d->make_dir(P("NEWDIR")), 0);
  ASSERT_EQ(d->make_dir(P("NEWDIR/INNER")), 0);
  {
    // Written in uneven pieces, as a copy through a buffer would.
    std::unique_ptr<DriveFile> f;
    ASSERT_EQ(d->create(P("NEWDIR/INNER/BIG.BIN"), 0, f), 0);
    for (size_t at = 0; at < big.size();) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(7777, big.size() - at)), done = 0;
      ASSERT_EQ(f->write(big.data() + at, n, done), 0);
      ASSERT_EQ(done, n);
      at += n;
    }
    const uint16_t t = (9 << 11) | (8 << 5) | 7, dt = ((1995 - 1980) << 9) | (4 << 5) | 3;
    ASSERT_EQ(f->set_time(t, dt), 0);
    ASSERT_EQ(f->close(), 0);
    DirEntry e;
    ASSERT_EQ(d->stat(P("NEWDIR/INNER/BIG.BIN"), e), 0);
    EXPECT_EQ(e.time, t);
    EXPECT_EQ(e.date, dt);
    EXPECT_EQ(e.attr, DOS_ATTR_ARCHIVE);
  }
  ASSERT_EQ(d->set_attributes(P("SMALL.TXT"), DOS_ATTR_READONLY | DOS_ATTR_HIDDEN), 0);
  ASSERT_EQ(d->set_attributes(P("NEWDIR"), DOS_ATTR_SYSTEM), 0);

  for (const char* dir : {"/", "/NEWDIR", "/NEWDIR/INNER"}) expect_listing_as_mdir(dir);
  EXPECT_EQ(mtype(img, "/SMALL.TXT"), small);
  EXPECT_EQ(mtype(img, "/NULL.TXT"), "");
  EXPECT_EQ(mtype(img, "/NEWDIR/INNER/BIG.BIN"), big);
  EXPECT_EQ(read_all(*d, "NEWDIR/INNER/BIG.BIN"), big);
  // New entries carry the clock's stamp; the untouched long name stays.
  DirEntry e;
  ASSERT_EQ(d->stat(P("SMALL.TXT"), e), 0);
  EXPECT_EQ(e.time, kFixedTime);
  EXPECT_EQ(e.date, kFixedDate);
  EXPECT_NE(run("mdir -i " + quote(peer_image(img)) + " ::/").out.find("Long Name File.txt"), std::string::npos);
  expect_clean();
}

TEST_P(ImageWriting, OverwritingTruncatingAndExtendingKeepTheBytesRight) {
  std::string model = mtype(img, "/NUMBERS.DAT");
  std::unique_ptr<DriveFile> f;
  ASSERT_EQ(d->open(P("NUMBERS.DAT"), 2, f), 0);
  uint64_t pos;
  uint32_t done;
  struct Step {
    int64_t seek;      // from the start
    std::string data;  // empty: truncate or extend at the position
  } steps[] = {
      {1000, "overwritten in the middle"},
      {static_cast<int64_t>(model.size()) - 3, "grown past the old end"},
      {2500, ""},                                   // truncate inside a cluster
      {4100, ""},                                   // extend: the gap reads as zeros
      {9000, pattern_bytes(3000, 7)},               // write beyond the end: zeros before it
      {1, ""},                                      // down to one byte
      {0, ""},                                      // and to nothing: no cluster left
      {0, pattern_bytes(5000, 8)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.seek);
    ASSERT_EQ(f->seek(s.seek, 0, pos), 0);
    size_t at = static_cast<size_t>(s.seek);
    if (s.data.empty()) {
      ASSERT_EQ(f->write("", 0, done), 0);
      model.resize(at, '\0');
    } else {
      ASSERT_EQ(f->write(s.data.data(), static_cast<uint32_t>(s.data.size()), done), 0);
      ASSERT_EQ(done, s.data.size());
      if (model.size() < at + s.data.size()) model.resize(at + s.data.size(), '\0');
      model.replace(at, s.data.size(), s.data);
    }
    ASSERT_EQ(f->seek(0, 2, pos), 0);
    EXPECT_EQ(pos, model.size());
  }
  ASSERT_EQ(f->close(), 0);
  EXPECT_EQ(mtype(img, "/NUMBERS.DAT"), model);
  EXPECT_EQ(read_all(*d, "NUMBERS.DAT"), model);
  // A written file gets the archive bit and the time of its close.
  DirEntry e;
  ASSERT_EQ(d->stat(P("NUMBERS.DAT"), e), 0);
  EXPECT_EQ(e.attr, DOS_ATTR_ARCHIVE);
  EXPECT_EQ(e.time, kFixedTime);
  expect_clean();
}

TEST_P(ImageWriting, CreateOverAnExistingFileEmptiesItAndFreesItsClusters) {
  FreeSpace before, after;
  d->free_space(before);
  ASSERT_EQ(write_new(*d, "NUMBERS.DAT", "short"), 0);
  d->free_space(after);
  EXPECT_GT(after.free_clusters, before.free_clusters);
  EXPECT_EQ(mtype(img, "/NUMBERS.DAT"), "short");
  expect_clean();
}

TEST_P(ImageWriting, DeleteRenameAndMoveAsMsDosDoes) {
  FreeSpace start;
  d->free_space(start);
  // A file with a long name: its long-name entries go with it.
  ASSERT_EQ(d->remove(P("LONGNA~1.TXT")), 0);
  std::vector<uint8_t> root(d->volume()->bpb().root_sectors * d->volume()->bpb().bytes_per_sector);
  ASSERT_EQ(d->read_sectors(d->volume()->bpb().first_root_sector, d->volume()->bpb().root_sectors, root.data()),
            0);
  for (size_t i = 0; i < root.size(); i += 32) {
    if (root[i] == 0) break;
    EXPECT_FALSE(root[i + 11] == 0x0F && root[i] != 0xE5) << "long-name part left at slot " << i / 32;
  }
  // Read-only files may be renamed (not deleted).
  ASSERT_EQ(d->rename(P("HELLO.TXT"), P("GREET.TXT")), 0);
  EXPECT_EQ(d->remove(P("GREET.TXT")), DOSERR_ACCESS_DENIED);
  // Across directories: the file moves, its clusters with it.
  ASSERT_EQ(d->rename(P("SUB/INNER.DAT"), P("MANY/MOVED.DAT")), 0);
  ASSERT_EQ(d->rename(P("SUB"), P("SUBDIR")), 0);
  EXPECT_EQ(d->rename(P("SUBDIR/DEEP"), P("MANY/DEEP")), DOSERR_ACCESS_DENIED);  // directories do not move
  EXPECT_EQ(mtype(img, "/MANY/MOVED.DAT"), read_all(*d, "MANY/MOVED.DAT"));
  for (const char* dir : {"/", "/SUBDIR", "/SUBDIR/DEEP", "/MANY"}) expect_listing_as_mdir(dir);
  // The moved directory's ".." and the subtree still resolve.
  EXPECT_EQ(read_all(*d, "SUBDIR/DEEP/LEAF.TXT"), "deep\r\n");
  ASSERT_EQ(d->remove(P("SUBDIR/DEEP/LEAF.TXT")), 0);
  EXPECT_EQ(d->remove_dir(P("SUBDIR")), DOSERR_ACCESS_DENIED);  // not empty
  ASSERT_EQ(d->remove_dir(P("SUBDIR/DEEP")), 0);
  ASSERT_EQ(d->remove_dir(P("SUBDIR")), 0);
  for (const char* dir : {"/", "/MANY"}) expect_listing_as_mdir(dir);
  expect_clean();
}

TEST_P(ImageWriting, FailuresGiveMsDosErrorCodesAndChangeNothing) {
  std::string before = file_bytes(img);
  std::unique_ptr<DriveFile> f;
  DirEntry e;
  std::vector<DirEntry> found;
  struct Case {
    const char* what;
    int got;
    int want;
  } cases[] = {
      {"open missing", d->open(P("NOPE.TXT"), 0, f), DOSERR_FILE_NOT_FOUND},
      {"open in missing dir", d->open(P("NODIR/X.TXT"), 0, f), DOSERR_PATH_NOT_FOUND},
      {"open through a file", d->open(P("HELLO.TXT/X.TXT"), 0, f), DOSERR_PATH_NOT_FOUND},
      {"open a directory", d->open(P("SUB"), 0, f), DOSERR_ACCESS_DENIED},
      {"open read-only for writing", d->open(P("HELLO.TXT"), 1, f), DOSERR_ACCESS_DENIED},
      {"create over read-only", d->create(P("HELLO.TXT"), 0, f), DOSERR_ACCESS_DENIED},
      {"create over a directory", d->create(P("SUB"), 0, f), DOSERR_ACCESS_DENIED},
      {"create in missing dir", d->create(P("NODIR/X.TXT"), 0, f), DOSERR_PATH_NOT_FOUND},
      {"create a bad name", d->create(P("A+B.TXT"), 0, f), DOSERR_PATH_NOT_FOUND},
      {"delete read-only", d->remove(P("HELLO.TXT")), DOSERR_ACCESS_DENIED},
      {"delete a directory", d->remove(P("SUB")), DOSERR_ACCESS_DENIED},
      {"delete missing", d->remove(P("NOPE.TXT")), DOSERR_FILE_NOT_FOUND},
      {"rename onto existing", d->rename(P("EMPTY.TXT"), P("NUMBERS.DAT")), DOSERR_ACCESS_DENIED},
      {"rename missing", d->rename(P("NOPE.TXT"), P("X.TXT")), DOSERR_FILE_NOT_FOUND},
      {"rename into missing dir", d->rename(P("EMPTY.TXT"), P("NODIR/X.TXT")), DOSERR_PATH_NOT_FOUND},
      // MS-DOS opens its character devices for these names, with any
      // extension: an entry so named could never be reached.
      {"rename to CON", d->rename(P("EMPTY.TXT"), P("CON")), DOSERR_ACCESS_DENIED},
      {"rename to NUL.TXT", d->rename(P("EMPTY.TXT"), P("NUL.TXT")), DOSERR_ACCESS_DENIED},
      {"move to SUB/AUX", d->rename(P("EMPTY.TXT"), P("SUB/AUX")), DOSERR_ACCESS_DENIED},
      {"rename a directory to PRN", d->rename(P("SUB"), P("PRN")), DOSERR_ACCESS_DENIED},
      {"rename to COM1", d->rename(P("EMPTY.TXT"), P("COM1.DAT")), DOSERR_ACCESS_DENIED},
      {"rename to LPT9", d->rename(P("EMPTY.TXT"), P("LPT9")), DOSERR_ACCESS_DENIED},
      {"rename to CLOCK$", d->rename(P("EMPTY.TXT"), P("CLOCK$")), DOSERR_ACCESS_DENIED},
      {"mkdir CON", d->make_dir(P("CON")), DOSERR_ACCESS_DENIED},
      {"mkdir SUB/LPT1.X", d->make_dir(P("SUB/LPT1.X")), DOSERR_ACCESS_DENIED},
      {"mkdir COM4", d->make_dir(P("COM4")), DOSERR_ACCESS_DENIED},
      {"create AUX.TXT", d->create(P("AUX.TXT"), 0, f), DOSERR_ACCESS_DENIED},
      {"mkdir existing", d->make_dir(P("SUB")), DOSERR_ACCESS_DENIED},
      {"mkdir over a file", d->make_dir(P("HELLO.TXT")), DOSERR_ACCESS_DENIED},
      {"mkdir in missing dir", d->make_dir(P("NODIR/X")), DOSERR_PATH_NOT_FOUND},
      {"rmdir not empty", d->remove_dir(P("SUB")), DOSERR_ACCESS_DENIED},
      {"rmdir a file", d->remove_dir(P("HELLO.TXT")), DOSERR_PATH_NOT_FOUND},
      {"rmdir missing", d->remove_dir(P("NODIR")), DOSERR_PATH_NOT_FOUND},
      {"attributes of missing", d->set_attributes(P("NOPE.TXT"), 0), DOSERR_FILE_NOT_FOUND},
      {"attributes: volume bit", d->set_attributes(P("EMPTY.TXT"), DOS_ATTR_VOLUME), DOSERR_ACCESS_DENIED},
      {"find in a file", d->find(P("HELLO.TXT"), "???????????", found), DOSERR_PATH_NOT_FOUND},
      {"stat missing", d->stat(P("SUB/NOPE"), e), DOSERR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Handles refuse the direction they were not opened for.
  uint32_t done;
  char buf[4];
  ASSERT_EQ(d->open(P("NUMBERS.DAT"), 0, f), 0);
  EXPECT_EQ(f->write("x", 1, done), DOSERR_ACCESS_DENIED);
  f->close();
  ASSERT_EQ(d->open(P("NUMBERS.DAT"), 1, f), 0);
  EXPECT_EQ(f->read(buf, 4, done), DOSERR_ACCESS_DENIED);
  uint64_t pos;
  EXPECT_NE(f->seek(-1, 0, pos), 0);
  // A seek past what a position can hold fails and leaves the position.
  ASSERT_EQ(f->seek(10, 0, pos), 0);
  EXPECT_EQ(f->seek(INT64_MAX, 1, pos), DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(f->seek(INT64_MAX, 2, pos), DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(f->seek(0, 1, pos), 0);
  EXPECT_EQ(pos, 10u);
  f->close();
  EXPECT_TRUE(file_bytes(img) == before) << "a failed call wrote to the image";
}

TEST_P(ImageWriting, ShiftJisNamesAndALeadByteE5StoredAs05) {
  const std::string kanji = "\x83\x65\x83\x58\x83\x67.TXT";  // テスト.TXT
  const std::string e5 = "\xE5\x8F" "A.TXT";                  // a character with lead byte E5h
  ASSERT_EQ(write_new(*d, kanji, "k"), 0);
  ASSERT_EQ(write_new(*d, e5, "e5"), 0);
  DirEntry e;
  ASSERT_EQ(d->stat(P(e5), e), 0);
  EXPECT_EQ(e.name, e5);
  std::vector<uint8_t> sec(d->volume()->bpb().bytes_per_sector);
  const auto& b = d->volume()->bpb();
  ASSERT_EQ(d->read_sectors(b.first_root_sector + e.index * 32 / b.bytes_per_sector, 1, sec.data()), 0);
  EXPECT_EQ(sec[e.index * 32 % b.bytes_per_sector], 0x05);
  std::vector<DirEntry> all;
  ASSERT_EQ(d->find({}, "???????????", all), 0);
  int seen = 0;
  for (const DirEntry& x : all) seen += (x.name == kanji) + (x.name == e5);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(read_all(*d, e5), "e5");
  // mdir reading short names as code page 932 shows the kanji name. (It
  // shows a name whose stored first byte is 05h wrongly, so that one is
  // only counted.)
  std::string conf = temp_dir() + "/mtoolsrc";
  write_file(conf, "default_codepage=932\n");
  RunResult r = run("MTOOLSRC=" + quote(conf) + " LC_ALL=C.UTF-8 mdir -a -i " + quote(peer_image(img)) + " ::/");
  EXPECT_NE(r.out.find("\u30c6\u30b9\u30c8   TXT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" " + std::to_string(listed(*d, "/").size()) + " files"), std::string::npos) << r.out;
  expect_clean();
  ASSERT_EQ(d->remove(P(e5)), 0);
  EXPECT_EQ(d->stat(P(e5), e), DOSERR_FILE_NOT_FOUND);
  expect_clean();
}

TEST_P(ImageWriting, SubdirectoriesGrowAndTheRootFillsUp) {
  ASSERT_EQ(d->make_dir(P("GROW")), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(write_new(*d, "GROW/N" + std::to_string(i) + ".TXT", "n"), 0) << i;
  expect_listing_as_mdir("/GROW");
  if (d->volume()->fat32()) {
    // A FAT32 root is a chain: it grows as a subdirectory does.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(write_new(*d, "R" + std::to_string(i) + ".TXT", ""), 0) << i;
    expect_listing_as_mdir("/");
    expect_clean();
    return;
  }
  // The root is fixed: creating fails with access denied once it is full.
  int made = 0, e = 0;
  while ((e = write_new(*d, "R" + std::to_string(made) + ".TXT", "")) == 0) ++made;
  EXPECT_EQ(e, DOSERR_ACCESS_DENIED);
  EXPECT_EQ(d->make_dir(P("ONEMORE")), DOSERR_ACCESS_DENIED);
  std::vector<DirEntry> root;
  d->find({}, "???????????", root);
  EXPECT_GT(made, 0);
  expect_listing_as_mdir("/");
  expect_clean();
}

TEST_P(ImageWriting, AFullVolumeGivesAShortWriteAndNoDamage) {
  FreeSpace fs;
  d->free_space(fs);
  const uint64_t room = fs.free_clusters * fs.sectors_per_cluster * fs.bytes_per_sector;
  if (room > 20'000'000) GTEST_SKIP() << "volume too large to fill in a test";
  std::string data = pattern_bytes(static_cast<size_t>(room) + 10000, 3);
  std::unique_ptr<DriveFile> f;
  ASSERT_EQ(d->create(P("FILL.BIN"), 0, f), 0);
  uint32_t done = 0;
  ASSERT_EQ(f->write(data.data(), static_cast<uint32_t>(data.size()), done), 0);
  EXPECT_EQ(done, room);
  ASSERT_EQ(f->write("more", 4, done), 0);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(f->close(), 0);
  d->free_space(fs);
  EXPECT_EQ(fs.free_clusters, 0u);
  EXPECT_EQ(write_new(*d, "SUB/MORE.TXT", "x"), -1);  // made, but empty: a short write
  EXPECT_EQ(d->make_dir(P("MANY/NEWDIR")), DOSERR_ACCESS_DENIED);
  EXPECT_TRUE(mtype(img, "/FILL.BIN") == data.substr(0, static_cast<size_t>(room)));
  EXPECT_EQ(mtype(img, "/NUMBERS.DAT"), read_all(*d, "NUMBERS.DAT"));
  expect_clean();
  ASSERT_EQ(d->remove(P("FILL.BIN")), 0);
  ASSERT_EQ(write_new(*d, "AFTER.TXT", "room again"), 0);
  expect_clean();
}

TEST_P(ImageWriting, TheVerifySwitchCatchesASectorThatDoesNotReadBack) {
  veldo::testing::FaultInjectingDevice* fault = nullptr;
  d = mount(img, [&](std::unique_ptr<veldo::platform::fat::SectorDevice> inner) {
    auto f = std::make_unique<veldo::testing::FaultInjectingDevice>(std::move(inner));
    fault = f.get();
    return f;
  });
  ASSERT_TRUE(d && fault);
  fault->corrupt_writes(true);
  EXPECT_EQ(write_new(*d, "OFF.TXT", "not checked"), 0);  // the switch is off
  // What went out unchecked may have damaged the chains, and a damaged
  // volume takes no more writes: the rest works on a fresh copy.
  img = fresh_copy(GetParam());
  d = mount(img, [&](std::unique_ptr<veldo::platform::fat::SectorDevice> inner) {
    auto f = std::make_unique<veldo::testing::FaultInjectingDevice>(std::move(inner));
    fault = f.get();
    return f;
  });
  ASSERT_TRUE(d && fault);
  fault->corrupt_writes(true);
  d->set_verify(true);
  EXPECT_EQ(write_new(*d, "ON.TXT", "checked"), DOSERR_WRITE_FAULT);
  std::vector<uint8_t> sec(d->volume()->bpb().bytes_per_sector, 0);
  EXPECT_EQ(d->write_sectors(d->volume()->bpb().first_data_sector, 1, sec.data()), DOSERR_WRITE_FAULT);
  fault->corrupt_writes(false);
  // The failed verify stopped the volume writing until the batch ends (a
  // disk reset).
  EXPECT_EQ(write_new(*d, "GOOD.TXT", "checked and right"), DOSERR_WRITE_FAULT);
  d->reset();
  // On FAT32 the unchecked write's flipped FAT byte lands inside a chain
  // (4-byte entries), and the sector written directly is the root's: the
  // volume is then rightly refused as damaged.
  if (d->volume()->fat32()) return;
  EXPECT_EQ(write_new(*d, "GOOD.TXT", "checked and right"), 0) << d->damage();
  EXPECT_EQ(mtype(img, "/GOOD.TXT"), "checked and right");
}

// A directory path reached once is not trusted past a change of the
// directories: each file lands in the directory the path names now.
TEST_P(ImageWriting, FilesGoWhereTheirPathLeadsAfterItsDirectoriesChanged) {
  struct Step {
    const char* what;
    std::function<int(veldo::platform::Drive&)> change;
    const char* moved_file;  // where the first file is afterwards ("" gone)
  };
  const Step steps[] = {
      {"renamed, then made again", [](auto& dr) { return dr.rename(P("CHG"), P("OLD")) || dr.make_dir(P("CHG")); },
       "/OLD/F1.TXT"},
      {"removed, then made again",
       [](auto& dr) { return dr.remove(P("CHG/F1.TXT")) || dr.remove_dir(P("CHG")) || dr.make_dir(P("CHG")); }, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    img = fresh_copy(GetParam());
    d = mount(img);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->make_dir(P("CHG")), 0);
    ASSERT_EQ(write_new(*d, "CHG/F1.TXT", "first"), 0);
    ASSERT_EQ(step.change(*d), 0);
    ASSERT_EQ(write_new(*d, "CHG/F2.TXT", "second"), 0);
    EXPECT_EQ(mtype(img, "/CHG/F2.TXT"), "second");
    std::vector<DirEntry> in_chg;
    ASSERT_EQ(d->find(P("CHG"), "???????????", in_chg), 0);
    for (const DirEntry& e : in_chg) EXPECT_NE(e.name, "F1.TXT");
    if (*step.moved_file) {
      EXPECT_EQ(mtype(img, step.moved_file), "first");
    }
    expect_clean();
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ImageWriting,
                         ::testing::Values("fd2hd.hdm", "fat16.img", "fd2hd.nfd", "fd2hd.dim", "fat32.img", "fat16k2.img", "fat12s256.img", "mbr.img", "mbr.img@2", "mbr.img@5", "mbr.vhd", "fat32k4.img"), image_test_name);

}  // namespace

namespace {

// An image the host will not let us write (a read-only file or medium).
class WriteProtectedStore : public veldo::testing::MemoryStore {
 public:
  using MemoryStore::MemoryStore;
  veldo::platform::fat::IoStatus write_at(uint64_t, const void*, size_t) override { return DOSERR_WRITE_PROTECT; }
};

TEST(ImageWriteProtect, ListsAndReadsButEveryChangeFailsAsWriteProtected) {
  std::string bytes = file_bytes(fresh_copy("fd2hd.hdm"));
  std::string reason;
  auto d = veldo::platform::fat::FatDrive::open(
      std::make_unique<WriteProtectedStore>(std::vector<uint8_t>(bytes.begin(), bytes.end())), 0, reason);
  ASSERT_TRUE(d) << reason;
  EXPECT_EQ(listed(*d, "/SUB").size(), 4u);
  EXPECT_EQ(read_all(*d, "SUB/DEEP/LEAF.TXT"), "deep\r\n");
  FreeSpace before, after;
  d->free_space(before);
  std::unique_ptr<DriveFile> f;
  EXPECT_EQ(d->create(P("NEW.TXT"), 0, f), DOSERR_WRITE_PROTECT);
  EXPECT_EQ(d->make_dir(P("NEWDIR")), DOSERR_WRITE_PROTECT);
  EXPECT_EQ(d->remove(P("NUMBERS.DAT")), DOSERR_WRITE_PROTECT);
  ASSERT_EQ(d->open(P("NUMBERS.DAT"), 2, f), 0);
  uint32_t done = 1;
  EXPECT_EQ(f->write("abc", 3, done), DOSERR_WRITE_PROTECT);
  EXPECT_EQ(done, 0u);
  f->close();
  // Nothing the failed calls meant to allocate is kept.
  d->free_space(after);
  EXPECT_EQ(after.free_clusters, before.free_clusters);
  EXPECT_EQ(read_all(*d, "NUMBERS.DAT"), mtype(fresh_copy("fd2hd.hdm"), "/NUMBERS.DAT"));
}

}  // namespace
