// Find first / find next over host directories: wildcards, attribute masks,
// the "." and ".." entries, the record's fields and directory order.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "platform/dos/dos_internal.h"

namespace veldo::testing {
namespace {

// For tests that check which names are found and not their order, which comes from the directory.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

using FindTest = DosTest;

TEST_F(FindTest, WildcardsMatchNameAndExtensionApartAsMsDosDoes) {
  tree.file("readme");
  tree.file("readme.txt");
  tree.file("read.me");
  tree.file("a.b");
  tree.file("abc.bat");
  tree.dir("sub");
  struct Case {
    const char* pattern;
    std::vector<std::string> expect;
  } cases[] = {
      {"C:\\*.*", {"A.B", "ABC.BAT", "READ.ME", "README", "README.TXT", "SUB"}},
      {"*", {"README", "SUB"}},  // '*' alone: names without extension only
      {"*.", {"README", "SUB"}},
      {"READ*.*", {"READ.ME", "README", "README.TXT"}},
      {"READ????.*", {"READ.ME", "README", "README.TXT"}},
      {"A?.B*", {"A.B"}},
      {"?.?", {"A.B"}},
      {"*.T*", {"README.TXT"}},
      {"readme.txt", {"README.TXT"}},
      {"*.BATCH", {"ABC.BAT"}},   // the extension is cut to 3 like any name
      {"ABCDEFGHIJ.*", {}},
      {"NOSUCH.*", {}},
  };
  // A pattern is matched as 8 name and 3 extension places, where '*' fills the rest of its part
  // with '?' and a '?' also matches a blank. So "A?.B*" takes A.B but not ABC.BAT, whose third
  // letter meets a blank, and "*" alone leaves the extension blank, which shuts out README.TXT.
  // Mask 0x10 lets SUB in.
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(list(c.pattern, 0x10)), sorted(c.expect)) << c.pattern;
  }
}

TEST_F(FindTest, AttributeMaskAdmitsHiddenSystemAndDirectoriesOnlyThroughTheirBits) {
  // The hidden and system bits set below need user extended attributes on the host file system.
  SKIP_WITHOUT_USER_XATTRS(tree);
  tree.file("plain.txt");
  tree.file("ro.txt");
  // Without write permission the file counts as read-only, a bit that never keeps an entry out:
  // RO.TXT is found even with mask 0.
  chmod(tree.path("ro.txt").c_str(), 0444);
  tree.file("hidden.txt");
  ASSERT_EQ(dos_set_attr("HIDDEN.TXT", DOS_ATTR_HIDDEN), 0);
  tree.file("system.txt");
  ASSERT_EQ(dos_set_attr("SYSTEM.TXT", DOS_ATTR_SYSTEM), 0);
  // A leading dot makes the file hidden with no attribute set. The name does not fit 8.3, so it
  // loses the dot, is cut to six letters and gets a number: DOTFIL~1.
  tree.file(".dotfile");
  tree.dir("dir");
  struct Case {
    int mask;
    std::set<std::string> expect;
  } cases[] = {
      {0x00, {"PLAIN.TXT", "RO.TXT"}},
      {0x01, {"PLAIN.TXT", "RO.TXT"}},
      {0x20, {"PLAIN.TXT", "RO.TXT"}},
      {0x02, {"PLAIN.TXT", "RO.TXT", "HIDDEN.TXT", "DOTFIL~1"}},
      {0x10, {"PLAIN.TXT", "RO.TXT", "DIR"}},
      {0x13, {"PLAIN.TXT", "RO.TXT", "HIDDEN.TXT", "DOTFIL~1", "DIR"}},
      {0x17, {"PLAIN.TXT", "RO.TXT", "HIDDEN.TXT", "DOTFIL~1", "DIR", "SYSTEM.TXT"}},
      {0x08, {}},  // a host drive has no volume label
  };
  // The mask adds to the plain files and does not select: 0x13 brings in hidden entries and
  // directories, but SYSTEM.TXT needs bit 4 as well. Mask 0x08 alone is the exception, as it asks
  // for the volume label and gives no files.
  for (const auto& c : cases) {
    auto got = list("*.*", c.mask);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.expect) << "mask " << c.mask;
  }
}

TEST_F(FindTest, RequiredAttributesInTheHighByteKeepOnlyEntriesThatHaveThem) {
  SKIP_WITHOUT_USER_XATTRS(tree);
  tree.file("plain.txt");
  tree.file("hidden.txt");
  ASSERT_EQ(dos_set_attr("HIDDEN.TXT", DOS_ATTR_HIDDEN), 0);
  tree.dir("dir");
  tree.dir("hiddir");
  ASSERT_EQ(dos_set_attr("HIDDIR", DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN), 0);
  tree.dir("sysdir");
  ASSERT_EQ(dos_set_attr("SYSDIR", DOS_ATTR_DIRECTORY | DOS_ATTR_SYSTEM), 0);
  ASSERT_EQ(symlink("dir", tree.path("linkdir").c_str()), 0);
  ASSERT_EQ(symlink("plain.txt", tree.path("linkfile").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", tree.path("dangling").c_str()), 0);
  // The FIFO and the dangling link are neither files nor directories to MS-DOS, and LINKFILE leads
  // to a file, so none of the three may pass as a subdirectory.
  ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0644), 0);
  tree.file("dir/inner.txt");
  struct Case {
    const char* path;
    int attr;
    std::set<std::string> expect;
  } cases[] = {
      // Subdirectories the mask admits; a link counts by what it points at.
      {"*.*", 0x10 | DOS_FIND_SUBDIRS_ONLY, {"DIR", "LINKDIR"}},
      {"*.*", 0x12 | DOS_FIND_SUBDIRS_ONLY, {"DIR", "LINKDIR", "HIDDIR"}},
      {"*.*", 0x17 | DOS_FIND_SUBDIRS_ONLY, {"DIR", "LINKDIR", "HIDDIR", "SYSDIR"}},
      // A mask without the directory bit admits no subdirectory at all.
      {"*.*", 0x06 | DOS_FIND_SUBDIRS_ONLY, {}},
      {"H*.*", 0x17 | DOS_FIND_SUBDIRS_ONLY, {"HIDDIR"}},
      {"DIR\\*.*", 0x10 | DOS_FIND_SUBDIRS_ONLY, {".", ".."}},
      // Any bit can be required: hidden entries alone.
      {"*.*", 0x12 | (DOS_ATTR_HIDDEN << 8), {"HIDDEN.TXT", "HIDDIR"}},
  };
  // The low byte admits entries first, then the high byte drops those without the required bits.
  // HIDDIR is a directory, but with 0x10 in the low byte it stays out, because its hidden bit is
  // not admitted; 0x12 lets it in.
  for (const auto& c : cases) {
    auto got = list(c.path, c.attr);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.expect) << c.path << " attr " << std::hex << c.attr;
  }
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("D*.*", 0x10 | DOS_FIND_SUBDIRS_ONLY, &rec), 0);
  EXPECT_STREQ(rec.name, "DIR");
  EXPECT_EQ(rec.reserved[12], 0x10) << "the record keeps the mask byte";
  // The second call takes nothing but the record, so the requirement given to dos_find_first must
  // still hold here. The pattern D*.* fits the dangling link by name, and only the directory test
  // keeps it out.
  EXPECT_EQ(dos_find_next(&rec), -1) << "the dangling link and the files stay out";
  EXPECT_EQ(dos_last_error(), DOSERR_NO_MORE_FILES);
}

TEST_F(FindTest, DotEntriesComeFirstInSubdirectoriesOnlyAsMsDosDoes) {
  tree.dir("sub");
  tree.file("sub/x.txt");
  tree.file("top.txt");
  auto sub = list("C:\\SUB\\*.*", 0x10);
  // The order is checked here, not just the set of names, so the list is left unsorted.
  ASSERT_EQ(sub.size(), 3u);
  EXPECT_EQ(sub[0], ".");
  EXPECT_EQ(sub[1], "..");
  EXPECT_EQ(sub[2], "X.TXT");
  auto root = list("C:\\*.*", 0x10);
  EXPECT_EQ(std::count(root.begin(), root.end(), "."), 0);
  EXPECT_EQ(std::count(root.begin(), root.end(), ".."), 0);
  // Without the directory bit in the mask the dot entries stay out too.
  EXPECT_EQ(list("C:\\SUB\\*.*", 0), std::vector<std::string>{"X.TXT"});
  // An empty subdirectory lists exactly its two dot entries.
  tree.dir("empty");
  EXPECT_EQ(list("EMPTY\\*.*", 0x16), (std::vector<std::string>{".", ".."}));
}

TEST_F(FindTest, RecordHoldsSearchStateAttributesStampAndSize) {
  tree.dir("sub");
  tree.file("sub/data.bin", std::string(1234, 'x'));
  // 2001-02-03 04:05:06 local time.
  struct tm tm {};
  tm.tm_year = 101;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 7;  // odd seconds go down to the 2-second step
  // A negative value lets mktime work out whether daylight saving time applies, so the stamp is
  // right in any time zone.
  tm.tm_isdst = -1;
  tree.set_mtime("sub/data.bin", mktime(&tm));
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("c:/sub/d*.*", 0x16, &rec), 0);
  EXPECT_EQ(rec.reserved[0], 3);  // drive C: as 1 = A
  // The pattern is kept as 11 bytes without the dot, padded with '?': D and seven '?' for the
  // name, three for the extension.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.reserved + 1), 11), "D??????????");
  EXPECT_EQ(rec.reserved[12], 0x16);
  // The entry's place in the directory, low byte first: "." is 0, ".." is 1 and DATA.BIN is 2.
  EXPECT_EQ(rec.reserved[13] | (rec.reserved[14] << 8), 2);  // after "." and ".."
  EXPECT_EQ(rec.reserved[15] | (rec.reserved[16] << 8), 0);
  EXPECT_STREQ(rec.name, "DATA.BIN");
  EXPECT_EQ(rec.attrib, DOS_ATTR_ARCHIVE);
  EXPECT_EQ(rec.size, 1234u);
  // Years count from 1980 in the bits above 9, then month and day: 21 x 512 + 2 x 32 + 3 = 10819.
  EXPECT_EQ(rec.date, ((2001 - 1980) << 9) | (2 << 5) | 3);
  // Seconds are stored halved, so 7 gives 3: 4 x 2048 + 5 x 32 + 3 = 8355.
  EXPECT_EQ(rec.time, (4 << 11) | (5 << 5) | 3);
  EXPECT_EQ(dos_find_next(&rec), -1);
  EXPECT_EQ(errno, 2);
  EXPECT_EQ(dos_last_error(), DOSERR_NO_MORE_FILES);
}

TEST_F(FindTest, FilesOfFourGibibytesAndMoreShowTheLargest32BitSize) {
  // Sparse files: no disk space is used.
  ASSERT_EQ(truncate((tree.file("big.dat"), tree.path("big.dat")).c_str(), (5ll << 30)), 0);
  // The comma expression makes the file first and then yields its path for truncate. This size is
  // the largest that 32 bits hold and is reported as it is, while the 5 GB of BIG.DAT must be cut
  // to the same value.
  ASSERT_EQ(truncate((tree.file("edge.dat"), tree.path("edge.dat")).c_str(), 0xFFFFFFFFll), 0);
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("BIG.DAT", 0, &rec), 0);
  EXPECT_EQ(rec.size, 0xFFFFFFFFu);
  ASSERT_EQ(dos_find_first("EDGE.DAT", 0, &rec), 0);
  EXPECT_EQ(rec.size, 0xFFFFFFFFu);
}

TEST_F(FindTest, FailuresGiveMsDosCodesAndErrnoTwo) {
  tree.file("file.txt");
  struct Case {
    const char* path;
    int code;
    int err;
  } cases[] = {
      {"NOSUCH.*", DOSERR_NO_MORE_FILES, 2},
      {"NODIR\\*.*", DOSERR_PATH_NOT_FOUND, 2},
      {"FILE.TXT\\*.*", DOSERR_PATH_NOT_FOUND, 2},
      {"C:\\", DOSERR_NO_MORE_FILES, 2},
      {"Q:\\*.*", DOSERR_INVALID_DRIVE, 5},
      {"BAD+NAME\\*.*", DOSERR_PATH_NOT_FOUND, 2},
  };
  // An existing directory without a match gives no more files, but a missing directory, or a file
  // used as one, gives path not found. An unknown drive letter is the one case with errno 5.
  for (const auto& c : cases) {
    DosFindRecord rec;
    errno = 0;
    EXPECT_EQ(dos_find_first(c.path, 0x16, &rec), -1) << c.path;
    EXPECT_EQ(dos_last_error(), c.code) << c.path;
    EXPECT_EQ(errno, c.err) << c.path;
  }
}

TEST_F(FindTest, SuccessLeavesErrnoAsItWas) {
  tree.file("a.txt");
  tree.file("b.txt");
  DosFindRecord rec;
  // 77 is a marker that no call here would store. Host calls may change errno even when they
  // succeed, so a successful search must not let that show.
  errno = 77;
  ASSERT_EQ(dos_find_first("*.TXT", 0, &rec), 0);
  EXPECT_EQ(errno, 77);
  ASSERT_EQ(dos_find_next(&rec), 0);
  EXPECT_EQ(errno, 77);
}

TEST_F(FindTest, InterleavedSearchesKeepTheirOwnState) {
  tree.dir("one");
  tree.dir("two");
  for (const char* n : {"one/a1", "one/a2", "one/a3", "two/b1", "two/b2"}) tree.file(n);
  DosFindRecord r1, r2;
  ASSERT_EQ(dos_find_first("ONE\\*.*", 0, &r1), 0);
  ASSERT_EQ(dos_find_first("TWO\\*.*", 0, &r2), 0);
  std::set<std::string> a{r1.name}, b{r2.name};
  // The second search moves on inside the loop of the first and runs out in its second round, so
  // each record must lead to its own place and its own end.
  while (dos_find_next(&r1) == 0) {
    a.insert(r1.name);
    if (dos_find_next(&r2) == 0) b.insert(r2.name);
  }
  EXPECT_EQ(a, (std::set<std::string>{"A1", "A2", "A3"}));
  EXPECT_EQ(b, (std::set<std::string>{"B1", "B2"}));
}

TEST_F(FindTest, AbandonedSearchesAreDroppedAndOthersGoOn) {
  for (int i = 0; i < 10; ++i) tree.file("f" + std::to_string(i));
  DosFindRecord kept, reused;
  ASSERT_EQ(dos_find_first("*.*", 0, &kept), 0);
  // A program that stops after a few entries and searches again into the
  // same record, many times over.
  for (int round = 0; round < 500; ++round) {
    ASSERT_EQ(dos_find_first("*.*", 0, &reused), 0);
    ASSERT_EQ(dos_find_next(&reused), 0);
  }
  // A new search into the same record must replace the old one. If it did not, the 500 unfinished
  // searches would pile up beside the one in kept.
  EXPECT_LE(veldo::platform::machine().searches.size(), 2u);
  int rest = 0;
  while (dos_find_next(&kept) == 0) ++rest;
  // Ten files less the one that dos_find_first returned: dropping the others must not end or move
  // this search.
  EXPECT_EQ(rest, 9);
}

TEST_F(FindTest, LargeDirectoryListsEveryEntryOnceInTheSameOrderEveryTime) {
  // Even the longest name, file1499.dat, fits 8.3, so no entry needs a made-up short name.
  for (int i = 0; i < 1500; ++i) tree.file("file" + std::to_string(i) + ".dat");
  auto first = list("*.*", 0x16);
  ASSERT_EQ(first.size(), 1500u);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 1500u);
  dos_disk_reset();
  // The reset makes the directory be read anew, and the order must still come out the same.
  EXPECT_EQ(list("*.*", 0x16), first);
  // The index bytes count the entries in directory order.
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("*.*", 0x16, &rec), 0);
  for (int i = 1; i < 1024; ++i) ASSERT_EQ(dos_find_next(&rec), 0);
  // The root has no dot entries, so the first file is 0 and 1023 further steps reach 1023. That
  // number needs both bytes, FFh and 03h.
  EXPECT_EQ(rec.reserved[13] | (rec.reserved[14] << 8), 1023);
  EXPECT_EQ(rec.name, first[1023]);
}

TEST_F(FindTest, ChangesByAnotherProgramShowAfterDiskReset) {
  tree.file("old.txt");
  EXPECT_EQ(list("*.*", 0), std::vector<std::string>{"OLD.TXT"});
  // Made directly on the host, past the DOS calls. Whether it would show before the reset is left
  // open here.
  tree.file("new.txt");
  dos_disk_reset();
  EXPECT_EQ(sorted(list("*.*", 0)), (std::vector<std::string>{"NEW.TXT", "OLD.TXT"}));
}

}  // namespace
}  // namespace veldo::testing
