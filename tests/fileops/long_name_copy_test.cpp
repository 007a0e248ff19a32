// Long names through copies and moves: host names onto images (long-name
// entries, aliases, case bits, namesakes), image long names onto the host
// in every script, and between images and within one, read back by mtools
// and fsck.fat.
#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "fileops/batch_support.h"
#include "listview/listview.h"

using namespace batch_test;
using namespace veldo::testing;

namespace {

namespace fs = std::filesystem;

// Host names in UTF-8 (the test's own literals are compiled to Shift_JIS).
std::string u8s(const char8_t* s) { return reinterpret_cast<const char*>(s); }

struct HostName {
  std::string host;
  bool long_name;  // whether an image keeps it in long-name entries
};

// The table of names: ASCII long, mixed case, one case (case bits),
// Japanese, an emoji, a colliding alias, 255 characters, and one no long
// name can hold.
std::vector<HostName> name_table() {
  return {
      {"quarterly report.txt", true},
      {"quarterly memo.txt", true},
      {"ReadMe.Txt", true},
      {"notes.txt", false},
      {u8s(u8"日記.txt"), true},
      {u8s(u8"\U0001F600 smile.txt"), true},
      {std::string(251, 'a') + ".txt", true},
      {"what?.txt", false},
  };
}

class LongNameCopyTest : public BatchTest {
 protected:
  void copy_mode(bool move = false) {
    mode_flags = MF_TWO_PATH | (move ? MF_ALT_OP : 0);
    opt_confirm_copy = 0;
  }
  void mark_everything() {
    for (int i = 0; i < entry_count; ++i) {
      if (!(entry_flags[i] & EF_PARENT)) entry_flags[i] |= EF_MARKED;
    }
  }
  // A fresh FAT32 image mounted as letter.
  std::string mount_fat32(char letter) {
    std::string image = mount_image(letter);
    Peer p = run_peer("rm -f " + shell_quote(image) + " && mkfs.fat -C -F 32 -S 512 -s 1 --invariant " +
                      shell_quote(image) + " 34000");
    EXPECT_EQ(p.status, 0) << p.out;
    remount(letter, image);
    return image;
  }
  std::string mount_kind(char letter, const std::string& kind) {
    return kind == "fat32" ? mount_fat32(letter) : mount_image(letter, kind);
  }
  // What mdir -/ lists of the image: every long name it shows.
  static std::set<std::string> mdir_long_names(const std::string& image) {
    std::set<std::string> names;
    Peer p = run_peer("LC_ALL=C.UTF-8 mdir -/ -i " + shell_quote(image) + " ::/");
    std::istringstream in(p.out);
    std::string line;
    while (std::getline(in, line)) {
      // "NAME     EXT      size yyyy-mm-dd  hh:mm  long name"
      size_t colon = line.find(':', 30);
      if (colon == std::string::npos || colon + 5 > line.size() || line.compare(0, 9, "Directory") == 0) continue;
      if (line.size() > colon + 5) names.insert(line.substr(colon + 5));
    }
    return names;
  }
  void expect_clean(const std::string& image) {
    std::string report;
    EXPECT_TRUE(fsck_clean(image, &report)) << report;
  }
  // Makes the table's files in directory dir of A: ("contents of NAME"),
  // with a tree of long-named directories below.
  void make_host_table(const std::string& dir) {
    for (const HostName& n : name_table()) make_file(dir + "/" + n.host, "contents of " + n.host);
    make_file(dir + "/Very Long Directory/deeper level/" + u8s(u8"深い ファイル.txt"), "deep");
  }
  // The table as it must read back from an image through mtools: each
  // file by its long name (the emoji one, whose name mtools cuts to one
  // UTF-16 unit, by its alias).
  void expect_table_on_image(const std::string& image, const std::string& dir) {
    const std::set<std::string> shown = mdir_long_names(image);
    for (const HostName& n : name_table()) {
      SCOPED_TRACE(n.host);
      const bool beyond_bmp = static_cast<unsigned char>(n.host[0]) >= 0xF0;
      if (n.long_name && !beyond_bmp) {
        EXPECT_TRUE(shown.count(n.host)) << "mdir -/ does not show it";
      }
      if (!beyond_bmp && n.long_name) {
        EXPECT_EQ(mtype(image, dir + "/" + n.host), "contents of " + n.host);
      }
    }
    EXPECT_EQ(mtype(image, dir + "/notes.txt"), "contents of notes.txt");
    EXPECT_EQ(mtype(image, dir + "/WHAT_~1.TXT"), "contents of what?.txt");
    EXPECT_EQ(mtype(image, dir + "/_SMILE~1.TXT"), "contents of " + u8s(u8"\U0001F600 smile.txt"));
    EXPECT_EQ(mtype(image, dir + "/Very Long Directory/deeper level/" + u8s(u8"深い ファイル.txt")), "deep");
    expect_clean(image);
  }
  // The host tree dir holds the table under its own names.
  void expect_table_on_host(const std::string& dir) {
    for (const HostName& n : name_table()) {
      SCOPED_TRACE(n.host);
      // A name no long name can hold reached the image as its alias.
      const std::string there = n.host == "what?.txt" ? "WHAT_~1.TXT" : n.host;
      EXPECT_EQ(file_bytes(dir + "/" + there), "contents of " + n.host);
    }
    EXPECT_EQ(file_bytes(dir + "/Very Long Directory/deeper level/" + u8s(u8"深い ファイル.txt")), "deep");
  }
};

class LongNameCopyKinds : public LongNameCopyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LongNameCopyKinds, HostToImageToHostToImageKeepsEveryName) {
  make_host_table("table");
  std::string image = mount_kind('B', GetParam());
  load("A:\\TABLE\\", "B:\\");
  mark_everything();
  copy_mode();
  opt_recurse = 1;
  run();
  expect_table_on_image(image, "");

  // Back to the host: every name in UTF-8 again.
  std::string back = mount_drive('D');
  load("B:\\", "D:\\");
  mark_everything();
  copy_mode();
  opt_recurse = 1;
  run();
  expect_table_on_host(back);

  // And to another image, moved: long names and case bits travel.
  std::string second = mount_kind('C', GetParam());
  load("B:\\", "C:\\");
  mark_everything();
  copy_mode(true);
  opt_recurse = 1;
  run();
  expect_table_on_image(second, "");
  EXPECT_TRUE(mdir_long_names(image).empty()) << "the move left the source image empty";
  expect_clean(image);
}

INSTANTIATE_TEST_SUITE_P(Images, LongNameCopyKinds, ::testing::Values("2hd", "fat16", "fat32"));

TEST_F(LongNameCopyTest, TheNamesakeIsTheSameLongNameNeverAnotherEntrysAlias) {
  std::string image = mount_image('B');
  // On the image, "quarterly memo.txt" holds QUARTE~1.TXT; on the host,
  // "quarterly report.txt" shows as QUARTE~1.TXT too.
  make_file("stage/quarterly memo.txt", "memo");
  mcopy_in(image, host("stage/quarterly memo.txt"), "/quarterly memo.txt");
  make_file("q/quarterly report.txt", "report 1");
  remount('B', image);
  load("A:\\Q\\", "B:\\");
  copy_mode();
  opt_confirm_copy = 1;
  // Marking asks before an overwrite: the memo is not the namesake, so
  // nothing is asked (a question would find no key).
  toggle_mark(index_of("QUARTE~1.TXT"));
  EXPECT_TRUE(flags_of("QUARTE~1.TXT") & EF_MARKED);
  keys("y");  // 実行
  run();
  EXPECT_EQ(mtype(image, "/quarterly memo.txt"), "memo");
  EXPECT_EQ(mtype(image, "/quarterly report.txt"), "report 1");
  // Copied again: the namesake (QUARTE~2.TXT on the image) is asked for
  // and overwritten, the memo left alone.
  make_file("q/quarterly report.txt", "report 2");
  load("A:\\Q\\", "B:\\");
  copy_mode();
  opt_confirm_copy = 1;
  keys("n");
  toggle_mark(index_of("QUARTE~1.TXT"));
  EXPECT_FALSE(flags_of("QUARTE~1.TXT") & EF_MARKED) << "the overwrite question was asked and refused";
  keys("yy");
  toggle_mark(index_of("QUARTE~1.TXT"));
  EXPECT_TRUE(flags_of("QUARTE~1.TXT") & EF_MARKED);
  run();
  opt_confirm_copy = 0;
  EXPECT_EQ(mtype(image, "/quarterly memo.txt"), "memo");
  EXPECT_EQ(mtype(image, "/quarterly report.txt"), "report 2");
  // 最新 compares with the namesake: an older source is skipped, whatever
  // the memo's stamp.
  make_file("q/quarterly report.txt", "report 3");
  struct timespec old[2] = {{315532800 + 86400 * 400, 0}, {315532800 + 86400 * 400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host("q/quarterly report.txt").c_str(), old, 0), 0);
  load("A:\\Q\\", "B:\\");
  mark({"QUARTE~1.TXT"});
  copy_mode();
  copy_opt_newer = 1;
  run();
  copy_opt_newer = 0;
  EXPECT_EQ(mtype(image, "/quarterly report.txt"), "report 2");
  // A host name that differs only in case lands on the same entry.
  make_file("q/QUARTERLY REPORT.TXT", "report 4");
  load("A:\\Q\\", "B:\\");
  mark_everything();
  copy_mode();
  run();
  std::set<std::string> shown = mdir_long_names(image);
  EXPECT_EQ(shown, (std::set<std::string>{"quarterly memo.txt", "quarterly report.txt"}));
  expect_clean(image);
}

TEST_F(LongNameCopyTest, AMoveBetweenDirectoriesOfOneImageKeepsTheLongName) {
  std::string image = mount_image('B');
  make_file("stage/Long Name File.txt", "long");
  make_file("stage/lower.txt", "lower");
  make_file("stage/inner.txt", "inner");
  run_peer("mmd -i " + shell_quote(image) + " ::/FROM ::/TO \"::/FROM/Long Folder\"");
  mcopy_in(image, host("stage/Long Name File.txt"), "/FROM/Long Name File.txt");
  mcopy_in(image, host("stage/lower.txt"), "/FROM/lower.txt");
  mcopy_in(image, host("stage/inner.txt"), "/FROM/Long Folder/inner.txt");
  remount('B', image);
  load("B:\\FROM\\", "B:\\TO\\");
  mark_everything();
  copy_mode(true);
  opt_recurse = 1;
  run();
  EXPECT_EQ(mtype(image, "/TO/Long Name File.txt"), "long");
  EXPECT_EQ(mtype(image, "/TO/lower.txt"), "lower");
  // A directory, which MS-DOS does not move, is made anew under its long name.
  EXPECT_EQ(mtype(image, "/TO/Long Folder/inner.txt"), "inner");
  Peer p = run_peer("mdir -i " + shell_quote(image) + " ::/TO");
  EXPECT_NE(p.out.find("lower    txt"), std::string::npos) << p.out;  // the case bits came along
  EXPECT_EQ(run_peer("mdir -b -i " + shell_quote(image) + " ::/FROM").out.find("Long"), std::string::npos);
  expect_clean(image);
}

TEST_F(LongNameCopyTest, EveryLongNameOfAnMtoolsImageReachesTheHostWhateverItsScript) {
  std::string image = mount_image('B', "fat16");
  const std::vector<std::string> names = {u8s(u8"日記.txt"), u8s(u8"Привет мир.txt"), u8s(u8"Ελληνικά.TXT"), u8s(u8"café au lait.txt"), u8s(u8"Ünïcödé.TXT"),
                                          u8s(u8"ｶﾀｶﾅ.txt")};
  for (const std::string& n : names) {
    make_file("stage/" + n, n);
    Peer p = run_peer("LC_ALL=C.UTF-8 mcopy -i " + shell_quote(image) + " " + shell_quote(host("stage/" + n)) + " ::/");
    ASSERT_EQ(p.status, 0) << p.out;
  }
  // A tree whose directories the walk makes on the way.
  make_file("tree/" + u8s(u8"長い ディレクトリ/もっと 深い/中の ファイル.txt"), "inner");
  Peer p = run_peer("LC_ALL=C.UTF-8 mcopy -s -i " + shell_quote(image) + " " +
                    shell_quote(host("tree/" + u8s(u8"長い ディレクトリ"))) + " ::/");
  ASSERT_EQ(p.status, 0) << p.out;
  remount('B', image);
  std::string dst = mount_drive('D');
  load("B:\\", "D:\\");
  mark_everything();
  copy_mode();
  opt_recurse = 1;
  run();
  for (const std::string& n : names) EXPECT_EQ(file_bytes(dst + "/" + n), n) << n;
  EXPECT_EQ(file_bytes(dst + "/" + u8s(u8"長い ディレクトリ/もっと 深い/中の ファイル.txt")), "inner");
  std::set<std::string> got;
  for (auto& e : fs::recursive_directory_iterator(dst)) got.insert(fs::relative(e.path(), dst).string());
  EXPECT_EQ(got.size(), names.size() + 3) << "nothing else arrived";
}

}  // namespace
