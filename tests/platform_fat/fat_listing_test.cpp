// Listing and reading images that mkfs.fat and mtools made: what the drive
// shows must be what mdir and mattrib show, and the image stays untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fat_fixture.h"
#include "platform/dos/dos.h"
#include "platform/fat/image_drive.h"

using namespace fat_test;
using veldo::platform::DirEntry;
using veldo::platform::DriveFile;

namespace {

// Each test takes one image name as its parameter, makes its own copy with fresh_copy and mounts
// that, so a test that writes or deletes can't affect the next one. Expected values come mostly
// from running mtools on the same copy, not from constants.
class ImageListing : public ::testing::TestWithParam<const char*> {};

// Both the listing comparison and the no-write test walk these. The drive and mtools get the same
// strings, so each directory has to exist in every image of the suite.
const char* const kDirs[] = {"/", "/SUB", "/SUB/DEEP", "/MANY"};

TEST_P(ImageListing, NamesSizesStampsAndAttributesAreWhatMdirAndMattribShow) {
  std::string img = fresh_copy(GetParam());
  auto d = mount(img);
  ASSERT_TRUE(d);
  for (const char* dir : kDirs) {
    SCOPED_TRACE(dir);
    std::vector<Listed> ours = listed(*d, dir), theirs = mdir(img, dir);
    // Two empty lists would compare equal, so a failed mdir run must stop the test here.
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
    std::vector<DirEntry> entries;
    // Eleven question marks cover the eight name and three extension characters of a directory
    // entry, so this matches every name.
    ASSERT_EQ(d->find(P(dir), "???????????", entries), 0);
    std::map<std::string, uint8_t> attrs = mattrib(img, dir);
    for (const DirEntry& e : entries) {
      // Dot entries and the volume label are not looked up in the mattrib result.
      if (e.name == "." || e.name == ".." || (e.attr & DOS_ATTR_VOLUME)) continue;
      // This has to be an ASSERT: attrs[e.name] below would quietly insert a zero for a missing
      // name and compare against that.
      ASSERT_TRUE(attrs.count(e.name)) << e.name;
      // The directory bit is masked off our side only, so the comparison covers the remaining
      // bits.
      EXPECT_EQ(e.attr & ~DOS_ATTR_DIRECTORY, attrs[e.name]) << e.name;
    }
  }
}

TEST_P(ImageListing, StampsKeepTheirSeconds) {
  auto d = mount(fresh_copy(GetParam()));
  ASSERT_TRUE(d);
  DirEntry e;
  ASSERT_EQ(d->stat(P("HELLO.TXT"), e), 0);
  // DOS time packs hours from bit 11, minutes from bit 5 and seconds halved in the low five bits,
  // so 16 seconds is stored as 8. Odd seconds can't be represented.
  EXPECT_EQ(e.time, (13 << 11) | (45 << 5) | 8);  // 13:45:16
  // Years count from 1980 in the bits from 9 up, then month and day: 40, 1, 2 is 2 January 2020.
  EXPECT_EQ(e.date, ((2020 - 1980) << 9) | (1 << 5) | 2);
  ASSERT_EQ(d->stat(P("NUMBERS.DAT"), e), 0);
  EXPECT_EQ(e.time, (23 << 11) | (59 << 5) | 29);  // 23:59:58
}

TEST_P(ImageListing, FilesReadBackAsMtypeGivesThem) {
  std::string img = fresh_copy(GetParam());
  auto d = mount(img);
  ASSERT_TRUE(d);
  // The set includes an empty file, a short alias of a long name and files one and two directories
  // down. The drive takes these paths without a leading slash; mtype gets one added.
  for (const char* f : {"HELLO.TXT", "NUMBERS.DAT", "EMPTY.TXT", "LONGNA~1.TXT", "SUB/INNER.DAT",
                        "SUB/DEEP/LEAF.TXT", "MANY/F40.TXT"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(read_all(*d, f), mtype(img, std::string("/") + f));
  }
}

TEST_P(ImageListing, SubdirectoriesStartWithDotEntriesAndTheRootHasNone) {
  auto d = mount(fresh_copy(GetParam()));
  ASSERT_TRUE(d);
  std::vector<DirEntry> root, sub;
  // An empty path stands for the root directory.
  ASSERT_EQ(d->find({}, "???????????", root), 0);
  ASSERT_EQ(d->find(P("SUB"), "???????????", sub), 0);
  // The next lines index the first two entries, so fewer than two must end the test.
  ASSERT_GE(sub.size(), 2u);
  EXPECT_EQ(sub[0].name, ".");
  EXPECT_EQ(sub[1].name, "..");
  for (const DirEntry& e : root) EXPECT_NE(e.name[0], '.');
  // The find record's index and directory cluster, as MS-DOS fills them.
  DirEntry inner;
  ASSERT_EQ(d->stat(P("SUB"), inner), 0);
  for (const DirEntry& e : sub) EXPECT_NE(e.dir_cluster, 0);
  // Entries in the root report cluster 0 on every volume in the suite, FAT32 included, while those
  // in SUB must report a nonzero one.
  EXPECT_EQ(root[0].dir_cluster, 0);
}

TEST_P(ImageListing, TheVolumeLabelIsFoundOnlyBySearchingForIt) {
  auto d = mount(fresh_copy(GetParam()));
  ASSERT_TRUE(d);
  std::vector<DirEntry> all;
  ASSERT_EQ(d->find({}, "???????????", all), 0);
  int labels = 0;
  for (const DirEntry& e : all) {
    // Long-name parts carry attribute 0x0F, which includes the volume bit, so one slipping through
    // would also upset this count.
    if (e.attr & DOS_ATTR_VOLUME) {
      ++labels;
      EXPECT_EQ(e.name, "VELDO");
    }
  }
  EXPECT_EQ(labels, 1);
  DirEntry e;
  // The label was just found by the wildcard search, yet asking for the same name as a file, by
  // stat or open, must fail.
  EXPECT_EQ(d->stat(P("VELDO"), e), DOSERR_FILE_NOT_FOUND);
  std::unique_ptr<DriveFile> f;
  EXPECT_EQ(d->open(P("VELDO"), 0, f), DOSERR_FILE_NOT_FOUND);
  // Long-name parts never show as entries.
  for (const DirEntry& x : all) EXPECT_NE(x.attr, 0x0F);
}

TEST_P(ImageListing, PatternsMatchInDirectoryForm) {
  auto d = mount(fresh_copy(GetParam()));
  ASSERT_TRUE(d);
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"HELLO   TXT", {"HELLO.TXT"}},
      {"????????TXT", {"HELLO.TXT", "EMPTY.TXT", "LONGNA~1.TXT"}},
      // '?' matches the blank padding too, as MS-DOS does: F1.TXT is in.
      {"F1?     TXT", {"F1.TXT", "F10.TXT", "F11.TXT", "F12.TXT", "F13.TXT", "F14.TXT", "F15.TXT", "F16.TXT", "F17.TXT",
                       "F18.TXT", "F19.TXT"}},
      {"NOPE    ???", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<DirEntry> got;
    // The expected count picks the directory: the case with eleven names searches MANY, the others
    // the root. A new case with eleven names would therefore also run in MANY.
    ASSERT_EQ(d->find(c.names.size() == 11 ? P("MANY") : DosPath{}, c.pattern, got), 0);
    std::vector<std::string> names;
    for (const DirEntry& e : got) names.push_back(e.name);
    // Vectors compare in order, so the names above must be listed in the order the search returns
    // them.
    EXPECT_EQ(names, c.names);
  }
}

TEST_P(ImageListing, ListingAndReadingNeverWriteTheImage) {
  std::string img = fresh_copy(GetParam());
  std::string before = file_bytes(img);
  struct stat st0;
  ASSERT_EQ(::stat(img.c_str(), &st0), 0);
  {
    // The inner block destroys the drive before the second stat, so a write made on closing would
    // be caught too.
    auto d = mount(img);
    ASSERT_TRUE(d);
    for (const char* dir : kDirs) listed(*d, dir);
    read_all(*d, "NUMBERS.DAT");
    std::unique_ptr<DriveFile> f;
    ASSERT_EQ(d->open(P("SUB/INNER.DAT"), 2, f), 0);  // opened for writing, nothing written
    uint16_t t, dt;
    f->get_time(t, dt);
    f->close();
    veldo::platform::FreeSpace fs;
    d->free_space(fs);
    d->reset();
    std::array<uint8_t, 64> dpb;
    d->get_dpb(dpb);
    d->set_attributes(P("HELLO.TXT"), DOS_ATTR_READONLY | DOS_ATTR_ARCHIVE);  // unchanged: no write
  }
  struct stat st1;
  ASSERT_EQ(::stat(img.c_str(), &st1), 0);
  // The modification time catches a write that puts back identical bytes, which the content
  // comparison below can't see.
  EXPECT_EQ(st0.st_mtim.tv_sec, st1.st_mtim.tv_sec);
  EXPECT_EQ(st0.st_mtim.tv_nsec, st1.st_mtim.tv_nsec);
  EXPECT_TRUE(file_bytes(img) == before);
}

TEST_P(ImageListing, FreeSpaceIsWhatMdirCounts) {
  std::string img = fresh_copy(GetParam());
  auto d = mount(img);
  ASSERT_TRUE(d);
  veldo::platform::FreeSpace fs;
  ASSERT_EQ(d->free_space(fs), 0);
  // Only the last lines are kept, because every digit before "bytes free" is joined into one
  // number and counts from earlier lines would corrupt it.
  RunResult r = run("mdir -i " + quote(peer_image(img)) + " ::/ | tail -n 2");
  std::string digits;
  for (char c : r.out.substr(0, r.out.find("bytes free"))) {
    // Dropping the other characters removes digit grouping: "1 213 952" becomes 1213952.
    if (isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  ASSERT_FALSE(digits.empty()) << r.out;
  EXPECT_EQ(fs.free_clusters * fs.sectors_per_cluster * fs.bytes_per_sector, std::stoull(digits));
}

TEST_P(ImageListing, DiskResetSeesWhatAnotherProgramChanged) {
  std::string img = fresh_copy(GetParam());
  auto d = mount(img);
  ASSERT_TRUE(d);
  veldo::platform::FreeSpace before;
  d->free_space(before);
  std::string host = temp_dir() + "/added.bin";
  write_file(host, std::string(20000, 'z'));
  ASSERT_EQ(run("mcopy -i " + quote(peer_image(img)) + " " + quote(host) + " ::/ADDED.BIN").status, 0);
  // One addition and one deletion, so the reset has to show both a new entry and a vanished one.
  ASSERT_EQ(run("mdel -i " + quote(peer_image(img)) + " ::/SUB/INNER.DAT").status, 0);
  d->reset();
  DirEntry e;
  ASSERT_EQ(d->stat(P("ADDED.BIN"), e), 0);
  EXPECT_EQ(e.size, 20000u);
  EXPECT_EQ(d->stat(P("SUB/INNER.DAT"), e), DOSERR_FILE_NOT_FOUND);
  EXPECT_EQ(read_all(*d, "ADDED.BIN"), std::string(20000, 'z'));
  veldo::platform::FreeSpace after;
  d->free_space(after);
  // The drop shows that the free count was taken again after the reset; the added file must use
  // more clusters than the deletion gave back.
  EXPECT_LT(after.free_clusters, before.free_clusters);
  // Our next allocation must not land on the clusters mcopy took.
  ASSERT_EQ(write_new(*d, "MINE.BIN", std::string(9000, 'm')), 0);
  // The two files have different fill bytes, so a cluster given to both would show up as "m"
  // inside ADDED.BIN.
  EXPECT_EQ(mtype(img, "/ADDED.BIN"), std::string(20000, 'z'));
  EXPECT_TRUE(fsck_clean(img));
}

TEST_P(ImageListing, WritesByAnotherProgramAreTakenInBeforeOursEvenWithoutAReset) {
  std::string img = fresh_copy(GetParam());
  auto d = mount(img);
  ASSERT_TRUE(d);
  std::string host = temp_dir() + "/added.bin";
  write_file(host, std::string(30000, 'q'));
  ASSERT_EQ(run("mcopy -i " + quote(peer_image(img)) + " " + quote(host) + " ::/SUB/ADDED.BIN").status, 0);
  // The drive was mounted before mcopy ran and no reset follows, so it has to notice the change by
  // itself.
  EXPECT_EQ(read_all(*d, "SUB/ADDED.BIN"), std::string(30000, 'q'));
  ASSERT_EQ(write_new(*d, "MINE.BIN", std::string(30000, 'm')), 0);
  // Both files are read back through mtype, so the check rests on what reached the image and not
  // on what the drive holds in memory.
  EXPECT_EQ(mtype(img, "/SUB/ADDED.BIN"), std::string(30000, 'q'));
  EXPECT_EQ(mtype(img, "/MINE.BIN"), std::string(30000, 'm'));
  EXPECT_TRUE(fsck_clean(img));
}

TEST_P(ImageListing, DiskResetFollowsAnImageReplacedUnderItsName) {
  std::string img = fresh_copy(GetParam());
  auto d = mount(img);
  ASSERT_TRUE(d);
  std::string copy = img + ".new";
  ASSERT_EQ(run("cp --sparse=always " + quote(img) + " " + quote(copy)).status, 0);  // large volumes stay holes
  // Deleting a file from the copy makes the two images distinguishable after the swap.
  ASSERT_EQ(run("mdel -i " + quote(peer_image(copy)) + " ::/HELLO.TXT").status, 0);
  // After the rename, a handle opened earlier still refers to the old file, so the reset has to
  // open the path again.
  ASSERT_EQ(std::rename(copy.c_str(), img.c_str()), 0);
  d->reset();
  DirEntry e;
  EXPECT_EQ(d->stat(P("HELLO.TXT"), e), DOSERR_FILE_NOT_FOUND);
  ASSERT_EQ(write_new(*d, "AFTER.TXT", "into the new file"), 0);
  // mtype opens the image by name, so a write that went to the replaced file would not be found
  // here.
  EXPECT_EQ(mtype(img, "/AFTER.TXT"), "into the new file");
}

INSTANTIATE_TEST_SUITE_P(Volumes, ImageListing,
                         ::testing::Values("fd2hd.hdm", "fat16.img", "fd2hd.nfd", "fd2hd.dim", "fat32.img", "fat16k2.img", "fat12s256.img", "mbr.img", "mbr.img@2", "mbr.img@5", "mbr.vhd", "fat32k4.img"), image_test_name);

// A plain TEST, since it builds its own bad files and needs no image parameter.
TEST(ImageDriveOpen, RefusesWhatIsNotAnImageNamingTheFileAndTheReason) {
  std::string dir = temp_dir();
  struct Case {
    const char* file;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"text.txt", std::string(5000, 'a'), "no FAT volume"},
      {"empty.img", "", "too short"},
      {"zeros.img", std::string(1261568 - 1, '\0'), "no FAT volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir + "/" + c.file;
    write_file(path, c.bytes);
    std::string err;
    // Refusal means a null result plus a message in err that holds both the full path and the
    // reason.
    EXPECT_EQ(veldo::platform::open_image_drive(path, 0, err), nullptr);
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  std::string err;
  EXPECT_EQ(veldo::platform::open_image_drive(dir + "/missing.img", 0, err), nullptr);
  // For a file that doesn't exist only the name is checked, not the wording of the reason.
  EXPECT_NE(err.find("missing.img"), std::string::npos);
}

}  // namespace
