// DOS paths: drives, current directories, relative paths, "." and "..",
// separators, name rules, and the directory calls built on them.
#include <sys/statvfs.h>

#include <cstring>
#include <vector>

#include <string>

#include "support/host_tree.h"
#include "platform/dos/dos_names.h"

namespace veldo::testing {

inline std::string cwd(int drive) {
  char buf[65] = "?";
  if (dos_get_current_dir(drive, buf) != 0) return "<fail>";
  return buf;
}

namespace {

using PathTest = DosTest;

std::string sjis_upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(DosNames, CanonicalFormCutsAndUpperCasesAsMsDosDoes) {
  struct Case {
    const char* in;
    bool wild;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"readme.txt", false, "README.TXT"},
      {"longfilename.text", false, "LONGFILE.TEX"},
      {"name.", false, "NAME"},
      {"name .tx ", false, "NAME.TX"},
      {"*.*", true, "*.*"},
      {"*.*", false, nullptr},
      {"a.b.c", false, nullptr},
      {".txt", false, nullptr},
      {"a+b", false, nullptr},
      {"a b", false, nullptr},
      {"semi;colon", false, nullptr},
      // A two-byte character is never cut in half: 7 bytes and a pair.
      {"abcdefg\x83\x5c", false, "ABCDEFG"},
      {"\x83\x5c\x83\x8b.txt", false, "\x83\x5c\x83\x8b.TXT"},
      // A lead byte with no trail byte is refused.
      {"ab\x83", false, nullptr},
      // Half-width katakana (one byte each) are ordinary name bytes.
      {"\xb1\xb2\xb3", false, "\xb1\xb2\xb3"},
  };
  for (const auto& c : cases) {
    std::string out;
    bool ok = veldo::platform::canonical_83(c.in, c.wild, out);
    if (c.out) {
      EXPECT_TRUE(ok) << c.in;
      EXPECT_EQ(out, c.out) << c.in;
    } else {
      EXPECT_FALSE(ok) << c.in << " gave " << out;
    }
  }
}

TEST(DosNames, DirectoryFormAndMatching) {
  struct Case {
    const char* name;
    const char* form;
  } cases[] = {
      {"README.TXT", "README  TXT"}, {"A", "A          "},          {"*.*", "???????????"},
      {"AB*.T*", "AB??????T??"},     {"*", "????????   "},          {".", ".          "},
      {"..", "..         "},         {"ABCDEFGH.XYZ", "ABCDEFGHXYZ"},
  };
  for (const auto& c : cases) {
    char form[11];
    veldo::platform::to_dir_form(c.name, form);
    EXPECT_EQ(std::string(form, 11), c.form) << c.name;
  }
  EXPECT_TRUE(veldo::platform::match_dir_form("READ????   ", "README     "));
  EXPECT_FALSE(veldo::platform::match_dir_form("????????   ", "README  TXT"));
}

TEST_F(PathTest, CurrentDirectoryFollowsChdirAndKeepsPerDrive) {
  tree.dir("dos");
  tree.dir("dos/sub");
  tree.dir("work");
  veldo::platform::dos_mount(3, veldo::platform::open_host_drive(tree.path("work")));
  struct Step {
    const char* chdir;
    int result;
    const char* c_after;
  } steps[] = {
      {"DOS", 0, "DOS"},
      {"sub", 0, "DOS\\SUB"},
      {"..", 0, "DOS"},
      {"\\", 0, ""},
      {"c:/dos/sub", 0, "DOS\\SUB"},
      {"C:..\\..", 0, ""},
      {".\\DOS\\.\\SUB\\", 0, "DOS\\SUB"},
      {"\\NOSUCH", -1, "DOS\\SUB"},
      {"\\..", -1, "DOS\\SUB"},
      {"", -1, "DOS\\SUB"},
      {"D:\\", 0, "DOS\\SUB"},  // another drive's directory: C: keeps its own
  };
  for (const auto& s : steps) {
    EXPECT_EQ(dos_chdir(s.chdir), s.result) << s.chdir;
    EXPECT_EQ(cwd(3), s.c_after) << "after " << s.chdir;
  }
  EXPECT_EQ(dos_get_current_drive(), 2);
  EXPECT_EQ(cwd(0), "DOS\\SUB");  // 0 = the current drive
  EXPECT_EQ(cwd(4), "");
  EXPECT_EQ(cwd(5), "<fail>");
  EXPECT_EQ(errno, 5);
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_DRIVE);
}

TEST_F(PathTest, SetCurrentDriveIgnoresMissingDrives) {
  EXPECT_EQ(dos_set_current_drive(7), 26);
  EXPECT_EQ(dos_get_current_drive(), 2);
  veldo::platform::dos_mount(0, veldo::platform::open_host_drive(tree.root()));
  dos_set_current_drive(0);
  EXPECT_EQ(dos_get_current_drive(), 0);
}

TEST_F(PathTest, RelativePathsStartAtTheDrivesCurrentDirectory) {
  tree.dir("work");
  tree.file("work/a.txt", "x");
  ASSERT_EQ(dos_chdir("WORK"), 0);
  EXPECT_EQ(dos_get_attr("A.TXT"), DOS_ATTR_ARCHIVE);
  EXPECT_EQ(dos_get_attr("C:A.TXT"), DOS_ATTR_ARCHIVE);
  EXPECT_EQ(dos_get_attr("..\\WORK\\A.TXT"), DOS_ATTR_ARCHIVE);
  EXPECT_EQ(dos_get_attr("\\A.TXT"), -1);
  EXPECT_EQ(dos_get_attr("C:\\WORK"), DOS_ATTR_DIRECTORY);
}

TEST_F(PathTest, CurrentDirectoryIsLimitedTo63BytesAsMsDosIs) {
  // Six levels of 8 bytes and one of 7: 61 bytes; then 63 and 64.
  std::string host, dos;
  for (int i = 0; i < 7; ++i) {
    std::string name = std::string(i < 6 ? "dir0000" : "dir000") + char('0' + i);
    host += (i ? "/" : "") + name;
    tree.dir(host);
    dos += (i ? "\\" : "") + sjis_upper(name);
  }
  ASSERT_EQ(dos.size(), 61u);
  tree.dir(host + "/x");
  tree.dir(host + "/xy");
  ASSERT_EQ(dos_chdir(("\\" + dos + "\\X").c_str()), 0);
  EXPECT_EQ(cwd(3), dos + "\\X");
  EXPECT_EQ(dos_chdir(("\\" + dos + "\\XY").c_str()), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
  // A start-up directory deeper than that is refused by 47h, never cut.
  veldo::platform::dos_set_current_path(2, {"DIR00000", "DIR00001", "DIR00002", "DIR00003", "DIR00004",
                                             "DIR00005", "DIR0006", "XY"});
  EXPECT_EQ(cwd(3), "<fail>");
}

TEST_F(PathTest, MkdirRmdirAndTheCurrentDirectory) {
  EXPECT_EQ(dos_mkdir("NEWDIR"), 0);
  EXPECT_TRUE(tree.exists("NEWDIR"));
  EXPECT_EQ(dos_mkdir("newdir"), -1);  // exists, whatever the case
  EXPECT_EQ(errno, 5);
  EXPECT_EQ(dos_mkdir("NOPE\\SUB"), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(dos_mkdir("BAD|NAME"), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);

  tree.file("NEWDIR/f.txt");
  EXPECT_EQ(dos_rmdir("NEWDIR"), -1);  // not empty
  EXPECT_EQ(dos_last_error(), DOSERR_ACCESS_DENIED);
  ::remove(tree.path("NEWDIR/f.txt").c_str());
  ASSERT_EQ(dos_chdir("NEWDIR"), 0);
  EXPECT_EQ(dos_rmdir("C:\\NEWDIR"), -1);  // the drive's current directory
  EXPECT_EQ(dos_last_error(), DOSERR_CURRENT_DIRECTORY);
  EXPECT_EQ(errno, 5);
  ASSERT_EQ(dos_chdir(".."), 0);
  EXPECT_EQ(dos_rmdir("NEWDIR"), 0);
  EXPECT_FALSE(tree.exists("NEWDIR"));
  EXPECT_EQ(dos_rmdir("NEWDIR"), -1);
  EXPECT_EQ(errno, 2);
  EXPECT_EQ(dos_rmdir("\\"), -1);
  tree.file("file");
  EXPECT_EQ(dos_rmdir("FILE"), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
}

TEST_F(PathTest, SystemSwitchesAndVersion) {
  EXPECT_EQ(dos_get_version(), 0x0A07);
  EXPECT_EQ(dos_get_true_version(), 0x0A07);
  EXPECT_EQ(dos_get_switch_char(), '/');
  EXPECT_EQ(dos_get_verify(), 0);
  dos_set_verify(1);
  EXPECT_EQ(dos_get_verify(), 1);
  veldo::platform::dos_reset_machine();
  EXPECT_EQ(dos_get_verify(), 0);
  errno = 0;
  EXPECT_EQ(dos_exec("C:\\COMMAND.COM", ""), -1);  // no drive C: any more
  EXPECT_EQ(errno, 2);
}

TEST_F(PathTest, DiskFreeReportsTheHostsSpaceInClusters) {
  DosDiskFree f;
  dos_get_disk_free(3, &f);
  EXPECT_EQ(f.bytes_per_sector, 512);
  EXPECT_GE(f.sectors_per_cluster, 1);
  EXPECT_LE(f.sectors_per_cluster, 64);
  EXPECT_GT(f.total_clusters, 0);
  EXPECT_LE(f.free_clusters, f.total_clusters);
  dos_get_disk_free(9, &f);
  EXPECT_EQ(f.sectors_per_cluster, 0xFFFF);
  DosExtDiskFree x;
  ASSERT_EQ(dos_get_ext_disk_free(0, &x), 0);
  struct statvfs vfs;
  ASSERT_EQ(statvfs(tree.root().c_str(), &vfs), 0);
  uint64_t expect = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  uint64_t got = static_cast<uint64_t>(x.free_clusters) * x.sectors_per_cluster * x.bytes_per_sector;
  // Another program may write meanwhile; a cluster's rounding and a little
  // more is allowed.
  EXPECT_LT(got > expect ? got - expect : expect - got, 64ull << 20);
  EXPECT_EQ(dos_get_ext_disk_free(9, &x), -1);
  // Host drives have no sectors to give.
  const uint8_t* dpb = nullptr;
  EXPECT_EQ(dos_get_dpb(3, &dpb), -1);
  char sector[512];
  EXPECT_EQ(dos_abs_read(2, 0, 1, sector), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_FUNCTION);
}

}  // namespace
}  // namespace veldo::testing

namespace veldo::testing {
namespace {

// An extended FCB for function 17h: FFh, 5 reserved bytes, the attribute,
// then the FCB with the drive, the old name and (at 11h) the new name.
std::vector<uint8_t> rename_fcb(int attr, const char* old_form, const char* new_form) {
  std::vector<uint8_t> x(7 + 0x25, 0);
  x[0] = 0xFF;
  x[6] = static_cast<uint8_t>(attr);
  std::memcpy(&x[7 + 1], old_form, 11);
  std::memcpy(&x[7 + 0x11], new_form, 11);
  return x;
}

using FcbTest = DosTest;

TEST_F(FcbTest, RenameByExtendedFcbWorksInTheCurrentDirectory) {
  tree.dir("work");
  tree.file("work/old.txt", "data");
  tree.dir("work/olddir");
  ASSERT_EQ(dos_chdir("WORK"), 0);
  auto x = rename_fcb(0, "OLD     TXT", "NEW     TXT");
  EXPECT_EQ(dos_fcb_rename(x.data()), 0);
  EXPECT_EQ(tree.read("work/NEW.TXT"), "data");
  // A directory only with its bit in the search attribute.
  x = rename_fcb(0, "OLDDIR     ", "NEWDIR     ");
  EXPECT_EQ(dos_fcb_rename(x.data()), 0xFF);
  x = rename_fcb(DOS_ATTR_DIRECTORY, "OLDDIR     ", "NEWDIR     ");
  EXPECT_EQ(dos_fcb_rename(x.data()), 0);
  EXPECT_TRUE(tree.exists("work/NEWDIR"));
  // '?' in the new name keeps the old name's byte.
  x = rename_fcb(0, "NEW     TXT", "????    BAK");
  EXPECT_EQ(dos_fcb_rename(x.data()), 0);
  EXPECT_TRUE(tree.exists("work/NEW.BAK"));
  x = rename_fcb(0, "NOSUCH  TXT", "OTHER   TXT");
  EXPECT_EQ(dos_fcb_rename(x.data()), 0xFF);
}

TEST_F(FcbTest, EnvironmentComesFromThePlatformThenTheHost) {
  veldo::platform::dos_setenv("COMSPEC", "A:\\BIN\\SH");
  EXPECT_STREQ(dos_getenv("COMSPEC"), "A:\\BIN\\SH");
  setenv("VELDO_TEST_VALUE", "\xe6\x97\xa5", 1);
  EXPECT_STREQ(dos_getenv("VELDO_TEST_VALUE"), "\x93\xfa");
  unsetenv("VELDO_TEST_VALUE");
  EXPECT_EQ(dos_getenv("VELDO_TEST_VALUE"), nullptr);
  veldo::platform::dos_reset_machine();
  EXPECT_NE(dos_getenv("COMSPEC") ? std::string(dos_getenv("COMSPEC")) : "", "A:\\BIN\\SH");
}

// A value handed out stays as it was, as text in MS-DOS's environment block
// does: a second call for the same name after the host value changed, a
// change of the variable and a machine reset all leave it readable.
TEST_F(FcbTest, EnvironmentValueStaysValidAfterLaterCalls) {
  setenv("VELDO_TEST_VALUE", "first value, long enough not to fit a short string", 1);
  const char* first = dos_getenv("VELDO_TEST_VALUE");
  setenv("VELDO_TEST_VALUE", "second", 1);
  const char* second = dos_getenv("VELDO_TEST_VALUE");
  veldo::platform::dos_setenv("VELDO_TEST_VALUE", "third");
  const char* third = dos_getenv("VELDO_TEST_VALUE");
  veldo::platform::dos_reset_machine();
  unsetenv("VELDO_TEST_VALUE");
  EXPECT_STREQ(first, "first value, long enough not to fit a short string");
  EXPECT_STREQ(second, "second");
  EXPECT_STREQ(third, "third");
}

}  // namespace
}  // namespace veldo::testing

namespace veldo::testing {
namespace {

using TwoByteTest = DosTest;

TEST_F(TwoByteTest, SecondBytesThatLookLikeSeparatorsStayInTheName) {
  // ソフト: the first character is 83h 5Ch; テーブル ends in 83h 8Bh.
  tree.dir("\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88");
  tree.dir("\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88/\xe3\x83\x86\xe3\x83\xbc\xe3\x83\x96\xe3\x83\xab");
  const char* deep = "\\\x83\x5c\x83\x74\x83\x67\\\x83\x65\x81\x5b\x83\x75\x83\x8b\\";
  ASSERT_EQ(dos_chdir(deep), 0);
  EXPECT_EQ(cwd(3), "\x83\x5c\x83\x74\x83\x67\\\x83\x65\x81\x5b\x83\x75\x83\x8b");
  ASSERT_EQ(dos_chdir(".."), 0);
  EXPECT_EQ(cwd(3), "\x83\x5c\x83\x74\x83\x67");
}

TEST_F(TwoByteTest, HostPathOfADosPath) {
  tree.dir("Long Directory");
  auto* d = veldo::platform::dos_drive(2);
  EXPECT_EQ(d->host_path({"LONGDI~1"}), tree.path("Long Directory"));
  EXPECT_EQ(d->host_path({"LONGDI~1", "NEW.TXT"}), tree.path("Long Directory/NEW.TXT"));
  EXPECT_EQ(d->host_path({"NOSUCH", "NEW.TXT"}), "");
  EXPECT_EQ(d->host_path({}), tree.root());
}

}  // namespace
}  // namespace veldo::testing
