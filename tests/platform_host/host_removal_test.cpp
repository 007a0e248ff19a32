// Entries a host drive removes itself: they leave the directory's kept
// names in place (the others keep their names and nothing is read again),
// also under a search going on over that directory, while what another
// program changes is still seen.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "platform/host/host_drive_impl.h"

namespace veldo::testing {
namespace {

using platform::host_directory_reads;

// Each name the search of pattern finds, with the first bytes of its data.
std::map<std::string, std::string> contents(const char* pattern) {
  std::map<std::string, std::string> out;
  DosFindRecord rec;
  if (dos_find_first(pattern, 0x16, &rec) != 0) return out;
  std::string dir(pattern, std::string_view(pattern).rfind('\\') + 1);
  do {
    if (rec.name[0] == '.' || (rec.attrib & DOS_ATTR_DIRECTORY)) continue;
    char buf[16] = {};
    int h = dos_open((dir + rec.name).c_str(), 0);
    if (h >= 0) {
      dos_read(h, buf, sizeof buf - 1);
      dos_close(h);
    }
    out[rec.name] = buf;
  } while (dos_find_next(&rec) == 0);
  return out;
}

class HostRemovalTest : public DosTest {
 protected:
  // Twelve long names (aliases LONGNA~1 to LONGN~12 by sorted order), their
  // case variants' plain names and a subdirectory, in SUB.
  void SetUp() override {
    DosTest::SetUp();
    tree.dir("sub");
    for (int i = 10; i < 22; ++i) tree.file("sub/Long Name " + std::to_string(i) + ".txt", std::to_string(i));
    tree.file("sub/readme.txt", "lower");
    tree.file("sub/README.TXT", "upper");
    tree.dir("sub/empty");
  }
};

TEST_F(HostRemovalTest, RemovalsKeepTheOtherNamesAndReadTheDirectoryNoMore) {
  auto before = contents("SUB\\*.*");
  ASSERT_EQ(before.size(), 14u);
  ASSERT_EQ(before["LONGNA~1.TXT"], "10");
  ASSERT_EQ(before["README.TXT"], "upper");  // the smaller in byte order
  ASSERT_EQ(before["README~1.TXT"], "lower");
  uint64_t reads = host_directory_reads();
  // Every other entry goes, the first of a case pair and the empty directory
  // too; each removal looked up by its DOS name as the batch does.
  std::set<std::string> gone = {"LONGNA~1.TXT", "LONGNA~3.TXT", "LONGNA~5.TXT", "LONGNA~7.TXT",
                                "LONGNA~9.TXT", "LONGN~11.TXT", "README.TXT"};
  for (const auto& name : gone) ASSERT_EQ(dos_delete(("SUB\\" + name).c_str()), 0) << name;
  ASSERT_EQ(dos_rmdir("SUB\\EMPTY"), 0);
  for (const auto& name : gone) {
    EXPECT_EQ(dos_get_attr(("SUB\\" + name).c_str()), -1) << name;
    EXPECT_EQ(dos_last_error(), DOSERR_FILE_NOT_FOUND) << name;
  }
  auto after = contents("SUB\\*.*");
  EXPECT_EQ(host_directory_reads(), reads) << "the directory was read again after the program's own removals";
  std::map<std::string, std::string> expect;
  for (const auto& [name, data] : before) {
    if (!gone.count(name)) expect[name] = data;
  }
  EXPECT_EQ(after, expect);
  EXPECT_FALSE(tree.exists("sub/empty"));
  // A disk reset reads the changed directory again: the names stay.
  dos_disk_reset();
  EXPECT_EQ(contents("SUB\\*.*"), expect);
}

TEST_F(HostRemovalTest, ASearchThatDeletesWhatItFindsVisitsEveryEntryOnce) {
  for (int i = 0; i < 300; ++i) tree.file("sub/empty/F" + std::to_string(i) + ".DAT", "x");
  std::multiset<std::string> seen;
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("SUB\\EMPTY\\*.*", 0x16, &rec), 0);
  do {
    if (rec.name[0] == '.') continue;
    seen.insert(rec.name);
    ASSERT_EQ(dos_delete((std::string("SUB\\EMPTY\\") + rec.name).c_str()), 0) << rec.name;
  } while (dos_find_next(&rec) == 0);
  EXPECT_EQ(seen.size(), 300u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 300u);
  EXPECT_EQ(dos_rmdir("SUB\\EMPTY"), 0);
}

TEST_F(HostRemovalTest, WhatAnotherProgramChangesAfterARemovalIsSeen) {
  ASSERT_EQ(contents("SUB\\*.*").size(), 14u);
  ASSERT_EQ(dos_delete("SUB\\LONGNA~2.TXT"), 0);
  // Another program: a new file that would take the freed alias on a fresh
  // reading, and one of the listed names removed.
  tree.file("sub/Long Name 0.txt", "0");
  ::unlink(tree.path("sub/Long Name 21.txt").c_str());
  dos_disk_reset();
  auto after = contents("SUB\\*.*");
  EXPECT_EQ(after.count("LONGN~12.TXT"), 0u);
  EXPECT_EQ(after["LONGNA~1.TXT"], "10");
  EXPECT_EQ(after["LONGNA~3.TXT"], "12");
  // The newcomer takes the first free alias: the one the removal freed.
  EXPECT_EQ(after["LONGNA~2.TXT"], "0");
  EXPECT_EQ(after.size(), 13u);
}

TEST_F(HostRemovalTest, ANameFreedByARemovalCanBeGivenAgain) {
  ASSERT_EQ(contents("SUB\\*.*").size(), 14u);
  ASSERT_EQ(dos_delete("SUB\\LONGNA~4.TXT"), 0);
  int h = dos_create("SUB\\LONGNA~4.TXT", 0);
  ASSERT_GE(h, 0);
  ASSERT_EQ(dos_write(h, "new", 3), 3);
  ASSERT_EQ(dos_close(h), 0);
  auto after = contents("SUB\\*.*");
  EXPECT_EQ(after["LONGNA~4.TXT"], "new");
  EXPECT_EQ(after["LONGNA~5.TXT"], "14");
  EXPECT_EQ(after.size(), 14u);
  // Looked at under that DOS name just before, the removed entry lends the
  // new one its host name, as a copy's source does.
  EXPECT_EQ(tree.read("sub/Long Name 13.txt"), "new");
}

}  // namespace
}  // namespace veldo::testing
