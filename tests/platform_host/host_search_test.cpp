// Searches of host directories that go on while the host changes: entries
// are looked at as the search reaches them, over the names it began with.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "platform/dos/dos_internal.h"
#include "platform/host/host_attrs.h"

namespace veldo::testing {
namespace {

int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

using HostSearchTest = DosTest;

TEST_F(HostSearchTest, EntriesRemovedDuringASearchAreLeftOutAndTheRestFollowInOrder) {
  for (int i = 0; i < 20; ++i) tree.file("f" + std::to_string(i) + ".txt");
  auto all = list("*.*", 0);
  ASSERT_EQ(all.size(), 20u);
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("*.*", 0, &rec), 0);
  ASSERT_STREQ(rec.name, all[0].c_str());
  // Another program removes every other entry not yet handed out beyond the
  // one the search holds ahead.
  std::vector<std::string> expect = {all[0], all[1]};
  for (size_t i = 2; i < all.size(); ++i) {
    std::string host = all[i];
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (i % 2 == 0) {
      ASSERT_EQ(unlink(tree.path(host).c_str()), 0);
    } else {
      expect.push_back(all[i]);
    }
  }
  std::vector<std::string> got = {rec.name};
  while (dos_find_next(&rec) == 0) got.push_back(rec.name);
  EXPECT_EQ(got, expect);
  EXPECT_EQ(errno, 2);
}

// What a search has left, counted without a look at each entry: the same
// count find next would reach, for files, subdirectories, dot names and
// both masks, after any number of entries taken.
TEST_F(HostSearchTest, TheRestOfASearchCountsAsFindNextWouldReachIt) {
  for (int i = 0; i < 40; ++i) tree.file("f" + std::to_string(i) + ".txt");
  for (int i = 0; i < 7; ++i) tree.dir("d" + std::to_string(i));
  tree.file(".profile");
  tree.file("A Long Name.text");
  tree.dir("sub");
  for (int i = 0; i < 5; ++i) tree.file("sub/s" + std::to_string(i));
  struct Case {
    const char* pattern;
    int attr;
    int taken;  // entries handed out before the count
  } cases[] = {{"*.*", 0x16, 1}, {"*.*", 0x16, 10}, {"*.*", 0x00, 3}, {"*.*", 0x10 | 0x1000, 2},
               {"F1*.TXT", 0x16, 1}, {"SUB\\*.*", 0x16, 1}, {"SUB\\*.*", 0x16, 3}, {"*.*", 0x16, 49}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " attr " + std::to_string(c.attr) + " after " + std::to_string(c.taken));
    DosFindRecord walked, counted;
    ASSERT_EQ(dos_find_first(c.pattern, c.attr, &walked), 0);
    ASSERT_EQ(dos_find_first(c.pattern, c.attr, &counted), 0);
    for (int k = 1; k < c.taken; ++k) {
      ASSERT_EQ(dos_find_next(&walked), 0);
      ASSERT_EQ(dos_find_next(&counted), 0);
    }
    long rest = 0;
    while (dos_find_next(&walked) == 0) {
      if (walked.name[0] != '.') ++rest;
    }
    EXPECT_EQ(dos_find_count_rest(&counted), rest);
    // The search is used up.
    EXPECT_NE(dos_find_next(&counted), 0);
    EXPECT_EQ(dos_find_count_rest(&counted), 0);
  }
}

// The price of counting by name: an entry another program removed since the
// directory was read, or one only its stored attributes keep out, is
// counted; find next looks and leaves them out.
TEST_F(HostSearchTest, TheCountByNameIncludesWhatOnlyALookWouldLeaveOut) {
  for (int i = 0; i < 10; ++i) tree.file("f" + std::to_string(i));
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("*.*", 0x16, &rec), 0);
  std::string first = rec.name;
  for (int i = 0; i < 10; ++i) {
    std::string host = "f" + std::to_string(i);
    if (first != "F" + std::to_string(i)) {
      ASSERT_EQ(unlink(tree.path(host).c_str()), 0);
      break;
    }
  }
  EXPECT_EQ(dos_find_count_rest(&rec), 9);
}

TEST_F(HostSearchTest, NamedAndWildcardSearchesShowTheSameAttributes) {
  SKIP_WITHOUT_USER_XATTRS(tree);
  // A named search looks by the full path, a listing relative to the open
  // directory; both must read the same stored bits.
  tree.file("plain.txt");
  tree.file("hidden.txt");
  tree.file("system.txt");
  tree.file("both.txt");
  tree.file(".profile");
  tree.file("target.txt");
  tree.dir("sub");
  tree.dir("hiddir");
  ASSERT_EQ(dos_set_attr("HIDDEN.TXT", DOS_ATTR_HIDDEN), 0);
  ASSERT_EQ(dos_set_attr("SYSTEM.TXT", DOS_ATTR_SYSTEM), 0);
  ASSERT_EQ(dos_set_attr("BOTH.TXT", DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_READONLY), 0);
  ASSERT_EQ(dos_set_attr("TARGET.TXT", DOS_ATTR_HIDDEN | DOS_ATTR_ARCHIVE), 0);
  ASSERT_EQ(dos_set_attr("HIDDIR", DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN), 0);
  ASSERT_EQ(symlink("target.txt", tree.path("link.txt").c_str()), 0);
  // A value another program wrote in Samba's newer form.
  tree.file("samba.txt");
  const char samba[] = "0x22\0\0\0\0";
  ASSERT_EQ(setxattr(tree.path("samba.txt").c_str(), "user.DOSATTRIB", samba, sizeof samba, 0), 0);

  // Listed with the look-up relative to the directory where the kernel has
  // it, and by full paths as on older kernels.
  std::map<std::string, int> listed, listed_by_path;
  DosFindRecord rec;
  for (bool relative : {true, false}) {
    platform::relative_dosattrib_reads(relative);
    auto& into = relative ? listed : listed_by_path;
    EXPECT_EQ(dos_find_first("*.*", 0x17, &rec), 0);
    do {
      into[rec.name] = rec.attrib;
    } while (dos_find_next(&rec) == 0);
  }
  platform::relative_dosattrib_reads(true);

  const uint8_t A = DOS_ATTR_ARCHIVE, H = DOS_ATTR_HIDDEN, S = DOS_ATTR_SYSTEM, R = DOS_ATTR_READONLY,
                D = DOS_ATTR_DIRECTORY;
  struct Case {
    const char* name;
    int attr;
  } cases[] = {
      // A link shows its own attributes (a file's default), not the bits
      // stored on what it points to.
      {"PLAIN.TXT", A},  {"HIDDEN.TXT", H},      {"SYSTEM.TXT", S}, {"BOTH.TXT", H | S | R},
      {"PROFIL~1", H | A}, {"LINK.TXT", A},      {"SUB", D},        {"HIDDIR", D | H},
      {"SAMBA.TXT", H | A},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(dos_find_first(c.name, 0x17, &rec), 0) << c.name;
    EXPECT_EQ(rec.attrib, c.attr) << c.name << " named";
    EXPECT_EQ(listed[c.name], c.attr) << c.name << " listed";
    EXPECT_EQ(listed_by_path[c.name], c.attr) << c.name << " listed by full paths";
  }
}

TEST_F(HostSearchTest, EntriesThatCannotBeLookedAtFailFindFirstAsBefore) {
  // Readable but not searchable: the names can be listed, no entry can be
  // looked at.
  tree.dir("names");
  tree.file("names/a.txt");
  tree.file("names/b.txt");
  chmod(tree.path("names").c_str(), 0444);
  chmod(tree.root().c_str(), 0755);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        DosFindRecord r;
        errno = 0;
        int got = dos_find_first("C:\\NAMES\\*.*", 0x16, &r);
        _exit(got == -1 && dos_last_error() == DOSERR_ACCESS_DENIED && errno == 5 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HostSearchTest, ASubdirectorySearchNeverLooksAtTheFiles) {
  // The same unsearchable directory: its files cannot be looked at, so a
  // search for subdirectories that got past them without a look ends
  // normally after the dot entries, where a listing of everything fails.
  tree.dir("names");
  tree.file("names/a.txt");
  tree.file("names/b.txt");
  ASSERT_EQ(mkfifo(tree.path("names/fifo").c_str(), 0644), 0);
  chmod(tree.path("names").c_str(), 0444);
  chmod(tree.root().c_str(), 0755);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        DosFindRecord r;
        if (dos_find_first("C:\\NAMES\\*.*", 0x16 | DOS_FIND_SUBDIRS_ONLY, &r) != 0) _exit(4);
        if (std::string(r.name) != "." || dos_find_next(&r) != 0 || std::string(r.name) != "..") _exit(5);
        int more = dos_find_next(&r);
        _exit(more == -1 && dos_last_error() == DOSERR_NO_MORE_FILES ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HostSearchTest, ASearchOutlivesDiskResetsNewEntriesAndItsDrive) {
  for (int i = 0; i < 6; ++i) tree.file("old" + std::to_string(i));
  auto all = list("*.*", 0);
  ASSERT_EQ(all.size(), 6u);
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("*.*", 0, &rec), 0);
  std::vector<std::string> got = {rec.name};
  ASSERT_EQ(dos_find_next(&rec), 0);
  got.push_back(rec.name);
  // The search goes on over the names it began with: a reset drops the
  // cached listing, a new entry is not in it.
  tree.file("new");
  dos_disk_reset();
  ASSERT_EQ(dos_find_next(&rec), 0);
  got.push_back(rec.name);
  // The drive it began on is replaced; the search keeps what it needs.
  platform::dos_mount(2, platform::open_host_drive(tree.root()));
  while (dos_find_next(&rec) == 0) got.push_back(rec.name);
  EXPECT_EQ(got, all);
}

TEST_F(HostSearchTest, UnfinishedSearchesHoldNoMoreDescriptorsThanTheTableKeeps) {
  for (int i = 0; i < 5; ++i) tree.file("f" + std::to_string(i));
  // Listed once: the drive's own descriptor of the directory is open.
  ASSERT_EQ(list("*.*", 0).size(), 5u);
  int before = open_descriptors();
  ASSERT_GT(before, 0);
  // A program that starts searches in fresh records and never ends them.
  std::vector<DosFindRecord> records(300);
  for (auto& r : records) ASSERT_EQ(dos_find_first("*.*", 0, &r), 0);
  EXPECT_LE(open_descriptors() - before, 64);
  platform::machine().searches.clear();
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(HostSearchTest, DirectoriesKeptOpenStayFewWhateverHowManyAreListed) {
  for (int i = 0; i < 300; ++i) {
    tree.dir("d" + std::to_string(i));
    tree.file("d" + std::to_string(i) + "/x");
  }
  int before = open_descriptors();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      std::string pattern = "D" + std::to_string(i) + "\\*.*";
      ASSERT_EQ(list(pattern.c_str(), 0).size(), 1u) << pattern;
      ASSERT_EQ(dos_get_attr(("D" + std::to_string(i) + "\\X").c_str()), DOS_ATTR_ARCHIVE);
    }
  }
  EXPECT_LE(open_descriptors() - before, 65);
  platform::dos_reset_machine();
  EXPECT_LE(open_descriptors(), before);
}

}  // namespace
}  // namespace veldo::testing
