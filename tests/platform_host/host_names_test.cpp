// 8.3 names of host entries: plain names, aliases, their stability and the
// look-ups through them.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "platform/dos/dos_names.h"
#include "platform/host/host_names.h"

namespace veldo::testing {
namespace {

using veldo::platform::assign_dos_names;
using veldo::platform::is_plain_83;

std::map<std::string, std::string> names_of(const std::vector<std::string>& host) {
  auto dos = assign_dos_names(host);
  std::map<std::string, std::string> m;
  for (size_t i = 0; i < host.size(); ++i) m[host[i]] = dos[i];
  return m;
}

TEST(HostNames, PlainNamesShowUpperCasedAndOthersGetAliases) {
  // Japanese in UTF-8: "日本語.txt" (three characters, six Shift_JIS bytes),
  // "ソフト" (its first character's second byte is 5Ch), an emoji that
  // Shift_JIS cannot hold, and a name with a byte that is not UTF-8.
  std::vector<std::string> host = {
      "readme.txt",  "Makefile",          "longfilename.txt", "my file.doc", "archive.tar.gz",
      ".bashrc",     "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88",
      "smile\xf0\x9f\x98\x80.txt", "bad\xff.txt", "a+b.c", "UPPER.TXT",
  };
  auto m = names_of(host);
  std::map<std::string, std::string> expect = {
      {"readme.txt", "README.TXT"},
      {"Makefile", "MAKEFILE"},
      {"longfilename.txt", "LONGFI~1.TXT"},
      {"my file.doc", "MYFILE~1.DOC"},
      {"archive.tar.gz", "ARCHIV~1.GZ"},
      {".bashrc", "BASHRC~1"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "\x93\xfa\x96\x7b\x8c\xea.TXT"},
      {"\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88", "\x83\x5c\x83\x74\x83\x67"},
      {"smile\xf0\x9f\x98\x80.txt", "SMILE_~1.TXT"},
      {"bad\xff.txt", "BAD_~1.TXT"},
      {"a+b.c", "A_B~1.C"},
      {"UPPER.TXT", "UPPER.TXT"},
  };
  EXPECT_EQ(m, expect);
  for (auto& [h, d] : m) EXPECT_TRUE(is_plain_83(d)) << d;
}

TEST(HostNames, NamesThatDifferOnlyInCaseGetDistinctNames) {
  auto m = names_of({"readme.txt", "README.TXT", "ReadMe.Txt"});
  // Decided in sorted order: the all-upper name keeps its form.
  EXPECT_EQ(m["README.TXT"], "README.TXT");
  EXPECT_EQ(m["ReadMe.Txt"], "README~1.TXT");
  EXPECT_EQ(m["readme.txt"], "README~2.TXT");
}

TEST(HostNames, AliasesAvoidRealNamesAndStayTheSameWhateverTheListingOrder) {
  std::vector<std::string> host = {"longname1.txt", "LONGNA~1.TXT", "longname2.txt", "longname3.txt"};
  auto a = names_of(host);
  EXPECT_EQ(a["LONGNA~1.TXT"], "LONGNA~1.TXT");
  std::set<std::string> all;
  for (auto& [h, d] : a) all.insert(d);
  EXPECT_EQ(all.size(), host.size());
  std::reverse(host.begin(), host.end());
  EXPECT_EQ(names_of(host), a);
}

TEST(HostNames, ManySimilarLongNamesStayUniqueAndShortenTheirBase) {
  std::vector<std::string> host;
  for (int i = 0; i < 1200; ++i) host.push_back("documentation-" + std::to_string(i) + ".html");
  auto dos = assign_dos_names(host);
  std::set<std::string> unique(dos.begin(), dos.end());
  EXPECT_EQ(unique.size(), host.size());
  for (auto& d : dos) EXPECT_TRUE(is_plain_83(d)) << d;
  EXPECT_TRUE(unique.count("DOCUME~1.HTM"));
  EXPECT_TRUE(unique.count("DOCUM~10.HTM"));
  EXPECT_TRUE(unique.count("DOCU~100.HTM"));
  EXPECT_TRUE(unique.count("DOC~1000.HTM"));
}

using HostNameDriveTest = DosTest;

// The first bytes of the file the DOS name opens; empty when it opens none.
std::string contents_of(const std::string& name) {
  int h = dos_open(name.c_str(), 0);
  char buf[16] = {};
  if (h >= 0) {
    dos_read(h, buf, sizeof buf - 1);
    dos_close(h);
  }
  return std::string(buf);
}

TEST_F(HostNameDriveTest, EveryEntryListsOnceUnderItsNameAndOpensThroughIt) {
  const char* names[] = {"Long File Name.text", "short.c", "SHORT.C", "\xe6\x97\xa5\xe6\x9c\xac.txt",
                         "x\xf0\x9f\x98\x80", "raw\x80\x81", "two.dots.here"};
  for (const char* n : names) tree.file(n, n);
  std::set<std::string> listed;
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("*.*", 0x16, &rec), 0);
  do {
    EXPECT_TRUE(listed.insert(rec.name).second) << rec.name;
    EXPECT_TRUE(is_plain_83(rec.name)) << rec.name;
    // Each name opens the host file it stands for.
    int h = dos_open(rec.name, 0);
    ASSERT_GE(h, 5) << rec.name;
    char buf[64] = {};
    long n = dos_read(h, buf, sizeof buf - 1);
    dos_close(h);
    EXPECT_GT(n, 0);
    EXPECT_TRUE(tree.exists(buf)) << rec.name << " read " << buf;
  } while (dos_find_next(&rec) == 0);
  EXPECT_EQ(listed.size(), std::size(names));
  // Look-ups ignore case.
  EXPECT_EQ(dos_get_attr("long~1.tex"), -1);
  EXPECT_EQ(dos_get_attr("longfi~1.tex"), DOS_ATTR_ARCHIVE);
}

TEST_F(HostNameDriveTest, NewNamesAreTheNamesTyped) {
  int h = dos_create("new.txt", 0);
  ASSERT_GE(h, 5);
  dos_close(h);
  EXPECT_TRUE(tree.exists("NEW.TXT"));
  // A Shift_JIS name becomes the UTF-8 host name.
  ASSERT_EQ(dos_mkdir("\x93\xfa\x96\x7b"), 0);
  EXPECT_TRUE(tree.exists("\xe6\x97\xa5\xe6\x9c\xac"));
}

TEST_F(HostNameDriveTest, ANameShownOnceNeverMovesToAnotherEntry) {
  tree.file("Long Name 2.txt", "two");
  tree.file("readme.txt", "lower");
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("*.*", 0, &rec), 0);
  // Another program adds names that would take these on a fresh reading.
  tree.file("Long Name 1.txt", "one");
  tree.file("README.TXT", "upper");
  dos_disk_reset();
  EXPECT_EQ(contents_of("LONGNA~1.TXT"), "two");
  EXPECT_EQ(contents_of("README.TXT"), "lower");
  EXPECT_EQ(contents_of("LONGNA~2.TXT"), "one");
  EXPECT_EQ(contents_of("README~1.TXT"), "upper");
  // A new run decides afresh, by sorted names.
  veldo::platform::dos_mount(2, veldo::platform::open_host_drive(tree.root()));
  EXPECT_EQ(contents_of("LONGNA~1.TXT"), "one");
  EXPECT_EQ(contents_of("README.TXT"), "upper");
}

// The same in a directory of thousands of aliases, whose names are kept
// through its last listing rather than a copy of each.
TEST_F(HostNameDriveTest, ANameShownOnceNeverMovesInAHugeDirectoryEither) {
  for (int i = 1; i <= 5000; ++i) tree.file("Long Name " + std::to_string(10000 + i) + ".txt", std::to_string(i));
  tree.file("readme.txt", "lower");
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("*.*", 0, &rec), 0);
  tree.file("Long Name 0.txt", "zero");  // sorts before them all
  tree.file("README.TXT", "upper");
  dos_disk_reset();
  EXPECT_EQ(contents_of("LONGNA~1.TXT"), "1");
  EXPECT_EQ(contents_of("LONGN~10.TXT"), "10");
  EXPECT_EQ(contents_of("LON~1000.TXT"), "1000");
  EXPECT_EQ(contents_of("LON~5000.TXT"), "5000");
  EXPECT_EQ(contents_of("README.TXT"), "lower");
  EXPECT_EQ(contents_of("LON~5001.TXT"), "zero");
  EXPECT_EQ(contents_of("README~1.TXT"), "upper");
  // Read again, unchanged: the same names.
  dos_disk_reset();
  EXPECT_EQ(contents_of("LONGNA~1.TXT"), "1");
  EXPECT_EQ(contents_of("LON~5001.TXT"), "zero");
}

TEST_F(HostNameDriveTest, CopiesBetweenHostDrivesKeepTheRealNames) {
  tree.dir("src");
  tree.dir("dst");
  tree.dir("src/Project Files");
  tree.file("src/Release Notes.txt", "notes");
  tree.file("src/readme.md", "md");
  veldo::platform::dos_mount(3, veldo::platform::open_host_drive(tree.path("dst")));
  // A file copy: the source is looked up and opened, then the copy made.
  for (const char* name : {"RELEAS~1.TXT", "README.MD"}) {
    DosFindRecord rec;
    std::string src = std::string("C:\\SRC\\") + name, dst = std::string("D:\\") + name;
    ASSERT_EQ(dos_find_first(src.c_str(), 0x17, &rec), 0) << name;
    int in = dos_open(src.c_str(), 0);
    int out = dos_create(dst.c_str(), 0);
    ASSERT_GE(in, 5);
    ASSERT_GE(out, 5);
    char buf[64];
    long n = dos_read(in, buf, sizeof buf);
    EXPECT_EQ(dos_write(out, buf, static_cast<unsigned>(n)), n);
    dos_close(in);
    dos_close(out);
    // The copy answers to the name the program used.
    EXPECT_EQ(dos_get_attr(dst.c_str()), DOS_ATTR_ARCHIVE) << name;
  }
  EXPECT_EQ(tree.read("dst/Release Notes.txt"), "notes");
  EXPECT_EQ(tree.read("dst/readme.md"), "md");
  // A directory: looked up in the source, then made in the destination.
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("C:\\SRC\\PROJEC~1", 0x17, &rec), 0);
  EXPECT_EQ(dos_find_first("D:\\PROJEC~1", 0x17, &rec), -1);
  ASSERT_EQ(dos_mkdir("D:\\PROJEC~1"), 0);
  EXPECT_TRUE(tree.exists("dst/Project Files"));
  EXPECT_EQ(dos_get_attr("D:\\PROJEC~1"), DOS_ATTR_DIRECTORY);
  // A name typed for something new, long after, is the name typed.
  ASSERT_EQ(dos_delete("D:\\RELEAS~1.TXT"), 0);
  for (int i = 0; i < 10; ++i) {
    std::string name = "src/other" + std::to_string(i);
    tree.file(name);
    dos_get_attr(("C:\\SRC\\OTHER" + std::to_string(i)).c_str());
  }
  int h = dos_create("D:\\RELEAS~1.TXT", 0);
  ASSERT_GE(h, 5);
  dos_close(h);
  EXPECT_TRUE(tree.exists("dst/RELEAS~1.TXT"));
}

}  // namespace
}  // namespace veldo::testing
