// Copying and moving marked entries between every pairing of host and image
// drives: contents, stamps, attributes and host names kept; overwrites that
// fail leave the old file; refusals of self-copies; moves by rename.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ctime>
#include <set>

#include "fileops/batch_support.h"
#include "platform/fat/fat_drive.h"
#include "platform/terminal/terminal_signals.h"
#include "support/local_time.h"

using namespace batch_test;
using namespace veldo::testing;

namespace {

namespace fs = std::filesystem;

class CopyTest : public BatchTest {
 protected:
  void copy_mode(bool move = false) {
    mode_flags = MF_TWO_PATH | (move ? MF_ALT_OP : 0);
    opt_confirm_copy = 0;
  }
  // Sets a host file's modification time (seconds since the epoch).
  static void set_mtime(const std::string& path, time_t when) {
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }
  static time_t mtime_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
  }
  static ino_t inode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Names in a host directory that look like an unfinished copy.
  static int leftovers(const std::string& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".$$$") ++n;
    }
    return n;
  }
  static std::string big(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>(seed + k * 7 + (k >> 9));
    return s;
  }
};

// Local times of the tests are an even number of seconds, as MS-DOS
// stamps keep them.
using veldo::testing::local_stamp;

TEST_F(CopyTest, HostToHostKeepsContentStampAttributesAndHostNames) {
  std::string dst = mount_drive('B');
  make_file("SRC/Long File Name.text", "long");
  make_file("SRC/ReadMe.txt", "case");
  make_file("SRC/Tree Dir/Inner File.data", "inner");
  make_file("SRC/Tree Dir/plain.txt", "plain");
  time_t when = local_stamp(2001, 2, 3, 4, 5, 6);
  set_mtime(host("SRC/Long File Name.text"), when);
  set_mtime(host("SRC/Tree Dir/Inner File.data"), when + 2);
  set_mtime(host("SRC/Tree Dir"), when + 4);
  load("A:\\SRC\\", "B:\\");
  ASSERT_TRUE(set_dos_attr("A:\\SRC\\README.TXT", DOS_ATTR_HIDDEN | DOS_ATTR_ARCHIVE));
  mark({"LONGFI~1.TEX", "README.TXT", "TREEDI~1"});
  copy_mode();
  opt_recurse = 1;
  run();
  EXPECT_EQ(file_bytes(dst + "/Long File Name.text"), "long");
  EXPECT_EQ(file_bytes(dst + "/ReadMe.txt"), "case");
  EXPECT_EQ(file_bytes(dst + "/Tree Dir/Inner File.data"), "inner");
  EXPECT_EQ(file_bytes(dst + "/Tree Dir/plain.txt"), "plain");
  EXPECT_EQ(mtime_of(dst + "/Long File Name.text"), when);
  EXPECT_EQ(mtime_of(dst + "/Tree Dir/Inner File.data"), when + 2);
  EXPECT_EQ(mtime_of(dst + "/Tree Dir"), when + 4) << "the directory carries its source's stamp";
  EXPECT_EQ(dos_get_attr("B:\\README.TXT") & 0x27, DOS_ATTR_HIDDEN | DOS_ATTR_ARCHIVE);
  for (const char* n : {"LONGFI~1.TEX", "README.TXT", "TREEDI~1"}) {
    EXPECT_EQ(flags_of(n) & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE) << n;
  }
  EXPECT_EQ(result_field(), "完了済");
  EXPECT_EQ(leftovers(dst), 0);
  EXPECT_TRUE(exists(host("SRC/ReadMe.txt"))) << "a copy keeps its source";
}

// Source and destination drive kinds of the pairing table.
struct Pairing {
  const char* what;
  bool source_image;
  bool dest_image;
};

TEST_F(CopyTest, TreesCopyAndMoveBetweenEveryPairingOfDrives) {
  const Pairing pairings[] = {
      {"host to image", false, true},
      {"image to host", true, false},
      {"image to image", true, true},
      {"host to host", false, false},
  };
  for (bool move : {false, true}) {
    for (const Pairing& p : pairings) {
      SCOPED_TRACE(std::string(p.what) + (move ? ", move" : ", copy"));
      fresh_case();
      // The tree: C:\SRC\ with DATA.BIN (three blocks and a bit), TREE\A.TXT
      // and TREE\SUB\B.TXT.
      std::string payload = big(3 * 32768 + 100, 'x');
      std::string src_image, dst_image, src_host, dst_host;
      make_file("stage/DATA.BIN", payload);
      make_file("stage/A.TXT", "alpha");
      make_file("stage/B.TXT", "beta");
      time_t when = local_stamp(1999, 12, 31, 23, 58, 0);
      set_mtime(host("stage/DATA.BIN"), when);
      if (p.source_image) {
        src_image = mount_image('C');
        ASSERT_EQ(run_peer("mmd -i " + shell_quote(src_image) + " ::/SRC ::/SRC/TREE ::/SRC/TREE/SUB").status, 0);
        mcopy_in(src_image, host("stage/DATA.BIN"), "/SRC/DATA.BIN");
        mcopy_in(src_image, host("stage/A.TXT"), "/SRC/TREE/A.TXT");
        mcopy_in(src_image, host("stage/B.TXT"), "/SRC/TREE/SUB/B.TXT");
        remount('C', src_image);
      } else {
        src_host = mount_drive('C');
        fs::create_directories(src_host + "/SRC/TREE/SUB");
        fs::copy_file(host("stage/DATA.BIN"), src_host + "/SRC/DATA.BIN");
        set_mtime(src_host + "/SRC/DATA.BIN", when);
        fs::copy_file(host("stage/A.TXT"), src_host + "/SRC/TREE/A.TXT");
        fs::copy_file(host("stage/B.TXT"), src_host + "/SRC/TREE/SUB/B.TXT");
      }
      if (p.dest_image) {
        dst_image = mount_image('D');
      } else {
        dst_host = mount_drive('D');
      }
      load("C:\\SRC\\", "D:\\");
      mark({"DATA.BIN", "TREE"});
      copy_mode(move);
      opt_recurse = 1;
      run();
      EXPECT_EQ(flags_of("DATA.BIN") & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE | (move ? EF_GONE : 0));
      EXPECT_EQ(flags_of("TREE") & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE | (move ? EF_GONE : 0));
      if (p.dest_image) {
        EXPECT_EQ(mtype(dst_image, "/DATA.BIN"), payload);
        EXPECT_EQ(mtype(dst_image, "/TREE/A.TXT"), "alpha");
        EXPECT_EQ(mtype(dst_image, "/TREE/SUB/B.TXT"), "beta");
        std::string report;
        EXPECT_TRUE(fsck_clean(dst_image, &report)) << report;
        EXPECT_NE(run_peer("mdir -i " + shell_quote(dst_image) + " ::/").out.find("1999-12-31  23:58"),
                  std::string::npos)
            << run_peer("mdir -i " + shell_quote(dst_image) + " ::/").out;
      } else {
        EXPECT_EQ(file_bytes(dst_host + "/DATA.BIN"), payload);
        EXPECT_EQ(file_bytes(dst_host + "/TREE/A.TXT"), "alpha");
        EXPECT_EQ(file_bytes(dst_host + "/TREE/SUB/B.TXT"), "beta");
        EXPECT_EQ(mtime_of(dst_host + "/DATA.BIN"), when);
        EXPECT_EQ(leftovers(dst_host), 0);
      }
      if (p.source_image) {
        std::string report;
        EXPECT_TRUE(fsck_clean(src_image, &report)) << report;
        std::string listing = run_peer("mdir -b -i " + shell_quote(src_image) + " ::/SRC").out;
        EXPECT_EQ(listing.find("DATA.BIN") == std::string::npos, move) << listing;
      } else {
        EXPECT_EQ(exists(src_host + "/SRC/DATA.BIN"), !move);
        EXPECT_EQ(exists(src_host + "/SRC/TREE"), !move);
      }
    }
  }
}

struct ReadOnlyDest {
  const char* what;
  int confirm;
  bool replaced;
};

TEST_F(CopyTest, ReadOnlyDestinationIsReplacedOnlyWhileConfirmIsOff) {
  const ReadOnlyDest cases[] = {{"confirm on: access denied", 1, false}, {"confirm off: replaced", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    std::string dst = mount_drive('B');
    make_file("SRC/F.TXT", "new contents");
    std::ofstream(dst + "/F.TXT") << "old";
    ASSERT_TRUE(set_dos_attr("B:\\F.TXT", DOS_ATTR_READONLY));
    load("A:\\SRC\\", "B:\\");
    mark({"F.TXT"});
    copy_mode();
    opt_confirm_copy = c.confirm;
    if (c.confirm) keys("yy");  // 実行, then 続行 after the failure
    run();
    EXPECT_EQ(file_bytes(dst + "/F.TXT"), c.replaced ? "new contents" : "old");
    if (!c.replaced) {
      EXPECT_EQ(result_field(), "未完了");
      EXPECT_NE(output().find("5:Permission denied"), std::string::npos);
    }
    EXPECT_EQ(leftovers(dst), 0);
  }
}

TEST_F(CopyTest, FullHostDestinationDuringAnOverwriteKeepsTheOldFile) {
  std::string dst = mount_drive('B');
  make_file("SRC/BIG.BIN", big(256 * 1024, 'b'));
  std::ofstream(dst + "/BIG.BIN") << "the old file";
  load("A:\\SRC\\", "B:\\");
  mark({"BIG.BIN"});
  copy_mode();
  // A file-size limit stands for a full disk: writes past it fail with
  // EFBIG once SIGXFSZ is ignored.
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  struct sigaction ignore {}, old_action;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  struct rlimit small = {100 * 1024, old_limit.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  run();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(file_bytes(dst + "/BIG.BIN"), "the old file");
  EXPECT_EQ(leftovers(dst), 0) << "no partial file is left";
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_NE(flags_of("BIG.BIN") & EF_MARKED, 0);
}

// Copied from an image to a host drive, a file or a directory takes its
// long name when its long-name entries fit its short one (the checksum),
// else its 8.3 name; an 8.3 name that mcopy stored with the lower-case bits
// arrives in lower case.
TEST_F(CopyTest, AnImagesLongNamesReachTheHost) {
  std::string image = mount_image('C');
  make_file("stage/Long Name File.txt", "long");
  make_file("stage/readme.txt", "lower");
  make_file("stage/Broken Sum.txt", "broken");
  make_file("stage/A Long Directory/Inner File.txt", "inner");
  for (const char* f : {"Long Name File.txt", "readme.txt", "Broken Sum.txt"})
    mcopy_in(image, host(std::string("stage/") + f), std::string("/") + f);
  ASSERT_EQ(run_peer("mcopy -s -i " + shell_quote(image) + " " + shell_quote(host("stage/A Long Directory")) +
                     " ::/").status,
            0);
  // The long-name entry of "Broken Sum.txt" gets a checksum of another
  // short name.
  std::string bytes = file_bytes(image);
  const size_t root = 5 * 1024;  // after the boot sector and two FATs of two sectors
  bool broken = false;
  for (size_t at = root; at < root + 192 * 32; at += 32) {
    if (bytes[at + 0x0B] == 0x0F && bytes[at + 1] == 'B' && bytes[at + 3] == 'r' && bytes[at + 5] == 'o') {
      bytes[at + 13] = static_cast<char>(bytes[at + 13] ^ 0x55);
      broken = true;
    }
  }
  ASSERT_TRUE(broken);
  std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
  remount('C', image);
  std::string dst = mount_drive('D');
  load("C:\\", "D:\\");
  mark({"LONGNA~1.TXT", "README.TXT", "BROKEN~1.TXT", "ALONGD~1"});
  copy_mode();
  opt_recurse = 1;
  run();
  EXPECT_EQ(file_bytes(dst + "/Long Name File.txt"), "long");
  EXPECT_EQ(file_bytes(dst + "/readme.txt"), "lower");
  EXPECT_EQ(file_bytes(dst + "/BROKEN~1.TXT"), "broken");
  EXPECT_EQ(file_bytes(dst + "/A Long Directory/Inner File.txt"), "inner");
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(dst)) names.push_back(fs::relative(e.path(), dst).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A Long Directory", "A Long Directory/Inner File.txt",
                                             "BROKEN~1.TXT", "Long Name File.txt", "readme.txt"}));
}

TEST_F(CopyTest, NearlyFullImageDuringAnOverwriteKeepsTheOldFileAndStaysClean) {
  std::string image = mount_image('B');
  // Fill the 2HD floppy to a few clusters short, with the old file among it.
  make_file("stage/OLD.BIN", big(200 * 1024, 'o'));
  make_file("stage/FILL.BIN", big(1000 * 1024, 'f'));
  mcopy_in(image, host("stage/OLD.BIN"), "/OLD.BIN");
  mcopy_in(image, host("stage/FILL.BIN"), "/FILL.BIN");
  remount('B', image);
  make_file("SRC/OLD.BIN", big(300 * 1024, 'n'));
  load("A:\\SRC\\", "B:\\");
  mark({"OLD.BIN"});
  copy_mode();
  run();
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_EQ(mtype(image, "/OLD.BIN"), big(200 * 1024, 'o'));
  std::string listing = run_peer("mdir -b -i " + shell_quote(image) + " ::/").out;
  EXPECT_EQ(listing.find("$$$"), std::string::npos) << listing;
  std::string report;
  EXPECT_TRUE(fsck_clean(image, &report)) << report;
}

TEST_F(CopyTest, ADamagedImageRefusesWritesSayingWhichCheckFailedAndStaysReadable) {
  std::string image = mount_image('B');
  make_file("stage/A.TXT", big(3000, 'a'));
  make_file("stage/B.TXT", big(3000, 'b'));
  mcopy_in(image, host("stage/A.TXT"), "/A.TXT");
  mcopy_in(image, host("stage/B.TXT"), "/B.TXT");
  {
    // B.TXT's entry made to start on A.TXT's first cluster: two files
    // sharing clusters, so freeing either would free the other's.
    std::string err;
    auto d = veldo::platform::fat::open_fat_image(image, 0, err);
    ASSERT_TRUE(d) << err;
    const auto& bpb = d->volume()->bpb();
    std::vector<uint8_t> root(bpb.bytes_per_sector);
    veldo::platform::DirEntry a, b;
    ASSERT_EQ(d->stat({"A.TXT"}, a), 0);
    ASSERT_EQ(d->stat({"B.TXT"}, b), 0);
    ASSERT_EQ(a.index * 32 / bpb.bytes_per_sector, b.index * 32 / bpb.bytes_per_sector);
    const uint32_t sector = bpb.first_root_sector + a.index * 32 / bpb.bytes_per_sector;
    ASSERT_EQ(d->read_sectors(sector, 1, root.data()), 0);
    std::memcpy(&root[b.index * 32 % bpb.bytes_per_sector + 0x1A], &root[a.index * 32 % bpb.bytes_per_sector + 0x1A], 2);
    ASSERT_EQ(d->write_sectors(sector, 1, root.data()), 0);
  }
  remount('B', image);
  const std::string damaged = file_bytes(image);
  make_file("SRC/NEW.TXT", "new");
  make_file("SRC/B.TXT", "over");
  load("A:\\SRC\\", "B:\\");
  mark({"NEW.TXT", "B.TXT"});
  copy_mode();
  run();
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_EQ(veldo::testing::row_text(23, 30, 3), "15:") << veldo::testing::screen_dump();
  // Right of the error, the check that failed: A.TXT's first cluster is
  // where B.TXT's chain meets it.
  EXPECT_EQ(veldo::testing::row_text(23, 50, 30), "cluster 2 in two chains       ") << veldo::testing::screen_dump();
  EXPECT_TRUE(file_bytes(image) == damaged) << "a refused write changed the image";
  // Reading stays possible: the files copy out of it.
  load("B:\\", "A:\\");
  mark({"A.TXT"});
  copy_mode();
  run();
  EXPECT_EQ(result_field(), "完了済");
  EXPECT_EQ(file_bytes(host("A.TXT")), big(3000, 'a'));
}

TEST_F(CopyTest, EscBetweenBlocksEndsTheCopyAndKeepsTheOldFile) {
  // The source is a drive's root, so the first entry polled for is the file.
  std::string src = mount_drive('C');
  std::string dst = mount_drive('B');
  std::ofstream(src + "/BIG.BIN") << big(5 * 32768, 'e');
  std::ofstream(dst + "/BIG.BIN") << "old";
  load("C:\\", "B:\\");
  mark({"BIG.BIN"});
  copy_mode();
  // ESC at the poll before the entry, answered yes (the batch goes on with
  // it); the next poll is the copy's after its first block.
  at_this_point([] { key(SCAN_ESC, 0x1B); });
  keys("y");
  at_this_point([] { key(SCAN_ESC, 0x1B); });
  run();
  EXPECT_EQ(file_bytes(dst + "/BIG.BIN"), "old");
  EXPECT_EQ(leftovers(dst), 0);
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_EQ(row_text(23, 30, 10), std::string(10, ' ')) << "ESC leaves no error number";
  EXPECT_NE(flags_of("BIG.BIN") & EF_MARKED, 0);
}

TEST_F(CopyTest, SignalDuringACopyLeavesNoPartialFile) {
  // SIGTERM (a closed terminal's SIGHUP alike) after the first block: the
  // process ends as the signal says, and neither the new file under its
  // real name nor an overwrite's own file stays behind.
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "over an old file" : "new file");
    std::string src = mount_drive('C');
    std::string dst = mount_drive('B');
    std::ofstream(src + "/BIG.BIN") << big(5 * 32768, 's');
    if (overwrite) std::ofstream(dst + "/BIG.BIN") << "old";
    load("C:\\", "B:\\");
    mark({"BIG.BIN"});
    copy_mode();
    // As in the ESC case: an ESC answered "go on" at the poll before the
    // entry, so that the next poll is the copy's after its first block.
    EXPECT_EXIT(
        {
          at_this_point([] { key(SCAN_ESC, 0x1B); });
          keys("y");
          at_this_point([] {
            veldo::terminal::install_signal_handlers();
            raise(SIGTERM);
          });
          run();
        },
        ::testing::KilledBySignal(SIGTERM), "");
    if (overwrite) {
      EXPECT_EQ(file_bytes(dst + "/BIG.BIN"), "old");
    } else {
      EXPECT_FALSE(std::filesystem::exists(dst + "/BIG.BIN"));
    }
    EXPECT_EQ(leftovers(dst), 0);
  }
}

TEST_F(CopyTest, NothingIsCopiedOntoItself) {
  // B: is A:\SRC mounted a second time; A:\SRC\IN is inside the marked tree.
  make_file("SRC/F.TXT", "precious");
  make_file("SRC/TREE/G.TXT", "g");
  mount_host('B', host("SRC"));
  struct Case {
    const char* what;
    const char* source;
    const char* dest;
    const char* name;
    const char* message;
  } cases[] = {
      {"a file onto itself through a second drive", "A:\\SRC\\", "B:\\", "F.TXT", "複写先が複写元と同じです"},
      {"a directory onto itself", "A:\\SRC\\", "B:\\", "TREE", "複写先が複写元と同じです"},
      {"a directory into its own subtree", "A:\\SRC\\", "A:\\SRC\\TREE\\", "TREE", "複写先が複写元の中にあります"},
      {"the same through the second drive", "B:\\", "A:\\SRC\\TREE\\", "TREE", "複写先が複写元の中にあります"},
  };
  for (const auto& c : cases) {
    for (int mode = 0; mode < 3; ++mode) {
      bool move = mode == 1;
      bool confirm = mode == 2;  // the continue question after the failure
      SCOPED_TRACE(std::string(c.what) + (move ? ", move" : ", copy") + (confirm ? ", confirmed" : ""));
      fresh_case();
      load(c.source, c.dest);
      mark({c.name});
      copy_mode(move);
      opt_recurse = 1;
      opt_confirm_copy = confirm;
      // With 確認 on the continue question is left waiting (the script
      // ends there), so the message line is read while it asks.
      if (confirm) {
        keys("y");  // 実行
        EXPECT_THROW(run(), veldo::testing::ScriptEnded);
        EXPECT_EQ(row_text(23, 0, 4), "続行");
      } else {
        run();
      }
      std::string refusal = row_text(23, 50, static_cast<int>(std::strlen(c.message)));
      std::string error = row_text(23, 30, 19);
      EXPECT_EQ(result_field(), "未完了");
      EXPECT_EQ(refusal, c.message);
      EXPECT_EQ(error, "5:Permission denied");
      EXPECT_NE(entry_flags[index_of(c.name)] & EF_MARKED, 0);
      EXPECT_EQ(file_bytes(host("SRC/F.TXT")), "precious");
      EXPECT_EQ(file_bytes(host("SRC/TREE/G.TXT")), "g");
      EXPECT_FALSE(exists(host("SRC/TREE/TREE")));
    }
  }
}

TEST_F(CopyTest, SameDriveMoveOfAFileIsARename) {
  make_file("SRC/Big Movie.mkv", big(100000, 'm'));
  make_dir("DST");
  ino_t before = inode_of(host("SRC/Big Movie.mkv"));
  load("A:\\SRC\\", "A:\\DST\\");
  mark({"BIGMOV~1.MKV"});
  copy_mode(true);
  run();
  EXPECT_EQ(inode_of(host("DST/Big Movie.mkv")), before) << "no data was copied";
  EXPECT_FALSE(exists(host("SRC/Big Movie.mkv")));
  EXPECT_EQ(flags_of("BIGMOV~1.MKV") & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE | EF_GONE);
  EXPECT_EQ(result_field(), "完了済");
}

TEST_F(CopyTest, SameDriveMoveOverAnExistingFileCopiesThenRemoves) {
  make_file("SRC/F.TXT", "new");
  make_file("DST/F.TXT", "old");
  load("A:\\SRC\\", "A:\\DST\\");
  mark({"F.TXT"});
  copy_mode(true);
  run();
  EXPECT_EQ(file_bytes(host("DST/F.TXT")), "new");
  EXPECT_FALSE(exists(host("SRC/F.TXT")));
}

TEST_F(CopyTest, MoveWithDateTimeOnlyStampsAndKeepsTheSource) {
  std::string dst = mount_drive('B');
  make_file("SRC/F.TXT", "source");
  std::ofstream(dst + "/F.TXT") << "dest";
  time_t when = local_stamp(2010, 6, 7, 8, 9, 10);
  set_mtime(host("SRC/F.TXT"), when);
  load("A:\\SRC\\", "B:\\");
  mark({"F.TXT"});
  copy_mode(true);
  copy_opt_time = 1;
  run();
  EXPECT_EQ(file_bytes(dst + "/F.TXT"), "dest");
  EXPECT_EQ(mtime_of(dst + "/F.TXT"), when);
  EXPECT_EQ(file_bytes(host("SRC/F.TXT")), "source");
  EXPECT_EQ(flags_of("F.TXT") & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE);
  EXPECT_EQ(result_field(), "完了済");
}

TEST_F(CopyTest, MoveWhoseSourceCannotGoLeavesBothAndIsDone) {
  std::string dst = mount_drive('B');
  make_file("SRC/RO.TXT", "ro");
  ASSERT_TRUE(set_dos_attr("A:\\SRC\\RO.TXT", DOS_ATTR_READONLY));
  load("A:\\SRC\\", "B:\\");
  mark({"RO.TXT"});
  copy_mode(true);
  opt_confirm_copy = 1;
  keys("yy");  // 実行, 続行
  run();
  EXPECT_EQ(file_bytes(dst + "/RO.TXT"), "ro");
  EXPECT_TRUE(exists(host("SRC/RO.TXT")));
  EXPECT_EQ(flags_of("RO.TXT") & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE);
  EXPECT_EQ(result_field(), "未完了");
}

TEST_F(CopyTest, NewerOnlySkipsADestinationThatIsNotOlder) {
  std::string dst = mount_drive('B');
  make_file("SRC/SAME.TXT", "new");
  make_file("SRC/OLDER.TXT", "new");
  std::ofstream(dst + "/SAME.TXT") << "kept";
  std::ofstream(dst + "/OLDER.TXT") << "replaced";
  time_t when = local_stamp(2020, 1, 1, 0, 0, 0);
  set_mtime(host("SRC/SAME.TXT"), when);
  set_mtime(dst + "/SAME.TXT", when);
  set_mtime(host("SRC/OLDER.TXT"), when);
  set_mtime(dst + "/OLDER.TXT", when - 60);
  load("A:\\SRC\\", "B:\\");
  mark({"SAME.TXT", "OLDER.TXT"});
  copy_mode(true);
  copy_opt_newer = 1;
  run();
  EXPECT_EQ(file_bytes(dst + "/SAME.TXT"), "kept");
  EXPECT_EQ(flags_of("SAME.TXT") & (EF_MARKED | EF_DONE | EF_GONE), 0) << "skipped: unmarked, not done";
  EXPECT_TRUE(exists(host("SRC/SAME.TXT"))) << "a skipped move keeps its source";
  EXPECT_EQ(file_bytes(dst + "/OLDER.TXT"), "new");
  EXPECT_FALSE(exists(host("SRC/OLDER.TXT")));
}

// The eighth level is made empty and its contents are left: the entry
// fails with the depth-limit line (walk_depth_test.cpp has the cases).
TEST_F(CopyTest, EightLevelTreeCopiesSevenAndMakesTheLastEmpty) {
  std::string dst = mount_drive('B');
  std::string deep = "SRC/L0";
  for (int k = 1; k <= 7; ++k) deep += "/L" + std::to_string(k);
  make_file(deep + "/LEAF.TXT", "x");
  make_file("SRC/L0/L1/L2/L3/L4/L5/L6/AT6.TXT", "six");
  load("A:\\SRC\\", "B:\\");
  mark({"L0"});
  copy_mode();
  opt_recurse = 1;
  run();
  EXPECT_EQ(file_bytes(dst + "/L0/L1/L2/L3/L4/L5/L6/AT6.TXT"), "six");
  EXPECT_TRUE(fs::is_directory(dst + "/L0/L1/L2/L3/L4/L5/L6/L7"));
  EXPECT_FALSE(exists(dst + "/L0/L1/L2/L3/L4/L5/L6/L7/LEAF.TXT"));
  EXPECT_EQ(result_field(), "未完了");
}

TEST_F(CopyTest, NewNamePromptTakesThePaddedFormAsTheName) {
  struct Case {
    const char* what;
    bool clear_first;   // HOME/CLR empties the prompt's text first
    const char* typed;  // then these keys
    const char* dest;     // host name made, nullptr for none
    const char* outcome;  // the result field afterwards
  } cases[] = {
      {"the padded form accepted unchanged", false, "\r", "README.TXT", "完了済"},
      {"a name typed anew", true, "NEW.DOC\r", "NEW.DOC", "完了済"},
      {"ESC skips the entry", false, "\x1b", nullptr, "      "},
      {"an emptied text skips it too", true, "\r", nullptr, "      "},
      {"blanks alone skip it as well", true, "   \r", nullptr, "      "},
      {"a path separator fails the entry", true, "SUB\\X.TXT\r", nullptr, "未完了"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    std::string dst = mount_drive('B');
    make_file("SRC/README.TXT", "r");
    load("A:\\SRC\\", "B:\\");
    mark({"README.TXT"});
    copy_mode();
    copy_opt_rename = 1;
    if (c.clear_first) key(SCAN_HOME_CLR, 0);
    keys(c.typed);
    run();
    EXPECT_EQ(result_field(), c.outcome);
    if (c.dest) {
      EXPECT_EQ(file_bytes(dst + "/" + c.dest), "r");
    } else {
      EXPECT_TRUE(fs::is_empty(dst));
      EXPECT_NE(flags_of("README.TXT") & EF_MARKED, 0);
    }
  }
}

// Links are copied as links, never followed: what a link to a directory
// leads to is not copied; a FIFO is never opened.
TEST_F(CopyTest, LinksAreCopiedAsLinksAndFifosRefusedNotFollowed) {
  std::string dst = mount_drive('B');
  make_file("OUTSIDE/SECRET.TXT", "s");
  make_file("SRC/TREE/OK.TXT", "ok");
  ASSERT_EQ(symlink(host("OUTSIDE").c_str(), host("SRC/LINKDIR").c_str()), 0);
  ASSERT_EQ(symlink(host("OUTSIDE").c_str(), host("SRC/TREE/INNER").c_str()), 0);
  ASSERT_EQ(mkfifo(host("SRC/PIPE").c_str(), 0644), 0);
  load("A:\\SRC\\", "B:\\");
  mark({"LINKDIR", "TREE", "PIPE"});
  copy_mode();
  opt_recurse = 1;
  run();
  struct stat st;
  ASSERT_EQ(lstat((dst + "/LINKDIR").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat((dst + "/TREE/INNER").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(fs::read_symlink(dst + "/TREE/INNER").string(), host("OUTSIDE"));
  EXPECT_EQ(file_bytes(dst + "/TREE/OK.TXT"), "ok");
  EXPECT_FALSE(exists(dst + "/PIPE"));
  EXPECT_EQ(flags_of("LINKDIR") & (EF_MARKED | EF_DONE), EF_DONE);
  EXPECT_EQ(flags_of("TREE") & (EF_MARKED | EF_DONE), EF_DONE);
  EXPECT_NE(flags_of("PIPE") & EF_MARKED, 0);
  EXPECT_NE(output().find("5:Permission denied"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(CopyTest, OverwriteOnAnImageReplacesTheFileAndKeepsAttributes) {
  std::string image = mount_image('B');
  make_file("stage/F.TXT", "old contents on the image");
  mcopy_in(image, host("stage/F.TXT"), "/F.TXT");
  remount('B', image);
  make_file("SRC/F.TXT", "new");
  make_file("SRC/RO.TXT", "read-only");
  ASSERT_TRUE(set_dos_attr("A:\\SRC\\RO.TXT", DOS_ATTR_READONLY | DOS_ATTR_HIDDEN));
  load("A:\\SRC\\", "B:\\");
  mark({"F.TXT", "RO.TXT"});
  copy_mode();
  run();
  EXPECT_EQ(mtype(image, "/F.TXT"), "new");
  EXPECT_EQ(mtype(image, "/RO.TXT"), "read-only");
  EXPECT_EQ(dos_get_attr("B:\\RO.TXT") & (DOS_ATTR_READONLY | DOS_ATTR_HIDDEN), DOS_ATTR_READONLY | DOS_ATTR_HIDDEN);
  std::string listing = run_peer("mdir -a -b -i " + shell_quote(image) + " ::/").out;
  EXPECT_EQ(listing.find("$$$"), std::string::npos) << listing;
  std::string report;
  EXPECT_TRUE(fsck_clean(image, &report)) << report;
}

TEST_F(CopyTest, FilesCopiedIntoAHostDirectoryListThereAtOnce) {
  std::string dst = mount_drive('B');
  std::ofstream(dst + "/Existing Long Name.txt") << "e";
  make_file("SRC/Another Long Name.txt", "a");
  make_file("SRC/Third Long Name.txt", "t");
  make_file("SRC/PLAIN.TXT", "p");
  // The destination listed once before the copy, as the mark's look-up does.
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("B:\\*.*", 0x17, &rec), 0);
  load("A:\\SRC\\", "B:\\");
  mark({"ANOTHE~1.TXT", "THIRDL~1.TXT", "PLAIN.TXT"});
  copy_mode();
  run();
  std::set<std::string> names;
  for (int r = dos_find_first("B:\\*.*", 0x17, &rec); r == 0; r = dos_find_next(&rec)) names.insert(rec.name);
  EXPECT_EQ(names, (std::set<std::string>{"EXISTI~1.TXT", "ANOTHE~1.TXT", "THIRDL~1.TXT", "PLAIN.TXT"}));
  EXPECT_EQ(file_bytes(dst + "/Third Long Name.txt"), "t");
  int handle = dos_open("B:\\THIRDL~1.TXT", 0);
  ASSERT_GE(handle, 0) << "the alias shown names the copy";
  char buf[8] = {};
  EXPECT_EQ(dos_read(handle, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 't');
  dos_close(handle);
}

TEST_F(CopyTest, DateTimeOnlyFailsForAMissingDestinationAndMakesNothing) {
  std::string dst = mount_drive('B');
  make_file("SRC/F.TXT", "f");
  make_dir("SRC/DIR");
  load("A:\\SRC\\", "B:\\");
  mark({"F.TXT", "DIR"});
  copy_mode();
  copy_opt_time = 1;
  run();
  EXPECT_TRUE(fs::is_empty(dst));
  EXPECT_NE(flags_of("F.TXT") & EF_MARKED, 0);
  EXPECT_NE(flags_of("DIR") & EF_MARKED, 0);
  EXPECT_NE(output().find("2:No such file or directory"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(CopyTest, SameDriveMoveOnAnImageIsARenameAndStaysClean) {
  std::string image = mount_image('B');
  make_file("stage/BIG.BIN", std::string(300 * 1024, 'q'));
  ASSERT_EQ(run_peer("mmd -i " + shell_quote(image) + " ::/SRC ::/DST").status, 0);
  mcopy_in(image, host("stage/BIG.BIN"), "/SRC/BIG.BIN");
  remount('B', image);
  // Room for one copy only: a copy-then-remove would not fit.
  make_file("stage/FILL.BIN", std::string(800 * 1024, 'f'));
  mcopy_in(image, host("stage/FILL.BIN"), "/FILL.BIN");
  remount('B', image);
  load("B:\\SRC\\", "B:\\DST\\");
  mark({"BIG.BIN"});
  copy_mode(true);
  run();
  EXPECT_EQ(result_field(), "完了済");
  EXPECT_EQ(mtype(image, "/DST/BIG.BIN"), std::string(300 * 1024, 'q'));
  EXPECT_EQ(run_peer("mdir -b -i " + shell_quote(image) + " ::/SRC").out.find("BIG.BIN"), std::string::npos);
  EXPECT_EQ(flags_of("BIG.BIN") & (EF_DONE | EF_GONE), EF_DONE | EF_GONE);
  std::string report;
  EXPECT_TRUE(fsck_clean(image, &report)) << report;
}

}  // namespace

namespace {

TEST_F(CopyTest, DirectoryWithoutItsSubtreeCopiesEmptyAndMovesOnlyWhenEmpty) {
  std::string dst = mount_drive('B');
  make_file("SRC/FULL/F.TXT", "f");
  make_dir("SRC/EMPTY");
  time_t when = local_stamp(2005, 5, 5, 5, 5, 6);
  set_mtime(host("SRC/FULL"), when);
  ASSERT_TRUE(set_dos_attr("A:\\SRC\\FULL", DOS_ATTR_HIDDEN));
  load("A:\\SRC\\", "B:\\");
  mark({"FULL", "EMPTY"});
  copy_mode(true);
  run();
  EXPECT_TRUE(fs::is_directory(dst + "/FULL"));
  EXPECT_TRUE(fs::is_empty(dst + "/FULL")) << "only the directory itself";
  EXPECT_EQ(mtime_of(dst + "/FULL"), when);
  EXPECT_EQ(dos_get_attr("B:\\FULL") & DOS_ATTR_HIDDEN, DOS_ATTR_HIDDEN);
  EXPECT_TRUE(exists(host("SRC/FULL/F.TXT"))) << "a full source directory stays";
  EXPECT_EQ(flags_of("FULL") & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE) << "copied, its removal failed";
  EXPECT_FALSE(exists(host("SRC/EMPTY")));
  EXPECT_EQ(flags_of("EMPTY") & (EF_DONE | EF_GONE), EF_DONE | EF_GONE);
}

TEST_F(CopyTest, DirectoryOptionsNewerAndDateTimeOnly) {
  struct Case {
    const char* what;
    int newer, time_only;
    time_t dest_offset;      // destination directory's stamp against the source's
    bool dest_restamped;     // the destination directory takes the source's stamp
    bool file_copied;        // the older file inside is replaced
  } cases[] = {
      {"newer: a destination not older is left, its contents still walked", 1, 0, 0, false, true},
      {"newer: an older destination is stamped anew", 1, 0, -60, true, true},
      {"date-time only: the directory gets the stamp and attributes", 0, 1, -60, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    std::string dst = mount_drive('B');
    time_t when = local_stamp(2015, 3, 4, 5, 6, 8);
    make_file("SRC/TREE/F.TXT", "new");
    fs::create_directories(dst + "/TREE");
    std::ofstream(dst + "/TREE/F.TXT") << "old";
    set_mtime(host("SRC/TREE/F.TXT"), when);
    set_mtime(dst + "/TREE/F.TXT", when - 3600);
    set_mtime(host("SRC/TREE"), when);
    set_mtime(dst + "/TREE", when + c.dest_offset);
    ASSERT_TRUE(set_dos_attr("A:\\SRC\\TREE", DOS_ATTR_HIDDEN));
    load("A:\\SRC\\", "B:\\");
    mark({"TREE"});
    copy_mode();
    opt_recurse = 1;
    copy_opt_newer = c.newer;
    copy_opt_time = c.time_only;
    run();
    EXPECT_EQ(mtime_of(dst + "/TREE"), c.dest_restamped ? when : when + c.dest_offset);
    EXPECT_EQ(file_bytes(dst + "/TREE/F.TXT"), c.file_copied ? "new" : "old");
    EXPECT_EQ(mtime_of(dst + "/TREE/F.TXT"), when) << "each file is stamped (or tested) on its own";
    if (c.time_only) {
      EXPECT_EQ(dos_get_attr("B:\\TREE") & DOS_ATTR_HIDDEN, DOS_ATTR_HIDDEN);
    }
  }
}

}  // namespace

namespace {

TEST_F(CopyTest, FileWhoseSizeTheHostDoesNotKnowCopiesWhole) {
  // Files under /proc show size 0 yet have contents.
  if (!fs::exists("/proc/sys/kernel/ostype")) GTEST_SKIP() << "no /proc";
  std::string dst = mount_drive('B');
  mount_host('P', "/proc/sys/kernel");
  load("P:\\", "B:\\");
  mark({"OSTYPE"});
  copy_mode();
  run();
  EXPECT_EQ(file_bytes(dst + "/ostype"), file_bytes("/proc/sys/kernel/ostype"));
  EXPECT_FALSE(file_bytes(dst + "/ostype").empty());
}

}  // namespace

namespace {

// A read-only destination that the confirmation toggle allows to be
// replaced keeps its bit when the replacement fails: a failed copy leaves
// the old file exactly as it was.
struct FailedReadOnlyOverwrite {
  const char* what;
  bool image;
};

TEST_F(CopyTest, FailedOverwriteLeavesAReadOnlyDestinationReadOnly) {
  const FailedReadOnlyOverwrite cases[] = {{"host drive, file-size limit", false}, {"nearly full image", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    std::string image, dst;
    if (c.image) {
      image = mount_image('B');
      make_file("stage/OLD.BIN", big(200 * 1024, 'o'));
      make_file("stage/FILL.BIN", big(1000 * 1024, 'f'));
      mcopy_in(image, host("stage/OLD.BIN"), "/OLD.BIN");
      mcopy_in(image, host("stage/FILL.BIN"), "/FILL.BIN");
      ASSERT_EQ(run_peer("mattrib -i " + shell_quote(image) + " +r ::/OLD.BIN").status, 0);
      remount('B', image);
    } else {
      dst = mount_drive('B');
      std::ofstream(dst + "/OLD.BIN") << big(200 * 1024, 'o');
      ASSERT_TRUE(set_dos_attr("B:\\OLD.BIN", DOS_ATTR_READONLY));
    }
    make_file("SRC/OLD.BIN", big(300 * 1024, 'n'));
    load("A:\\SRC\\", "B:\\");
    mark({"OLD.BIN"});
    copy_mode();  // confirmation off: the read-only file may be replaced
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    struct sigaction ignore {}, old_action;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action);
    if (!c.image) {
      struct rlimit small = {250 * 1024, old_limit.rlim_max};
      setrlimit(RLIMIT_FSIZE, &small);
    }
    run();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_EQ(result_field(), "未完了");
    EXPECT_EQ(dos_get_attr("B:\\OLD.BIN") & DOS_ATTR_READONLY, DOS_ATTR_READONLY);
    if (c.image) {
      EXPECT_EQ(mtype(image, "/OLD.BIN"), big(200 * 1024, 'o'));
      std::string attrs = run_peer("mattrib -i " + shell_quote(image) + " ::/OLD.BIN").out;
      EXPECT_NE(attrs.substr(0, 8).find('R'), std::string::npos) << attrs;
      std::string report;
      EXPECT_TRUE(fsck_clean(image, &report)) << report;
    } else {
      EXPECT_EQ(file_bytes(dst + "/OLD.BIN"), big(200 * 1024, 'o'));
      struct stat st;
      ASSERT_EQ(::stat((dst + "/OLD.BIN").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IWUSR, 0u) << "the owner's write bit stays off";
      EXPECT_EQ(leftovers(dst), 0);
    }
  }
}

}  // namespace

namespace {

// A link moves as the link, its target text as it is (as mv does): what
// it named stays where it was.
TEST_F(CopyTest, SameDriveMoveOfALinkMovesTheLink) {
  make_file("SRC/T.DAT", "the contents");
  ASSERT_EQ(symlink("T.DAT", host("SRC/REL.LNK").c_str()), 0);
  make_dir("DST");
  load("A:\\SRC\\", "A:\\DST\\");
  mark({"REL.LNK"});
  copy_mode(true);
  run();
  EXPECT_EQ(result_field(), "完了済");
  struct stat st;
  ASSERT_EQ(lstat(host("DST/REL.LNK").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(fs::read_symlink(host("DST/REL.LNK")).string(), "T.DAT");
  EXPECT_FALSE(exists(host("SRC/REL.LNK"))) << "the link itself is moved";
  EXPECT_EQ(file_bytes(host("SRC/T.DAT")), "the contents") << "what it named stays";
}

}  // namespace

namespace {

// ESC after the first block of an overwrite between two images: the old
// file stays, the unfinished copy is gone, and its clusters are free again.
TEST_F(CopyTest, EscDuringAnOverwriteBetweenImagesKeepsTheOldFileAndStaysClean) {
  std::string src = mount_image('C');
  std::string dst = mount_image('B');
  make_file("stage/BIG.BIN", big(5 * 32768, 'e'));
  make_file("stage/OLD.BIN", "old");
  mcopy_in(src, host("stage/BIG.BIN"), "/BIG.BIN");
  mcopy_in(dst, host("stage/OLD.BIN"), "/BIG.BIN");
  remount('C', src);
  remount('B', dst);
  load("C:\\", "B:\\");
  mark({"BIG.BIN"});
  copy_mode();
  at_this_point([] { key(SCAN_ESC, 0x1B); });
  keys("y");
  at_this_point([] { key(SCAN_ESC, 0x1B); });
  run();
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_EQ(mtype(dst, "/BIG.BIN"), "old");
  std::string listing = run_peer("mdir -b -i " + sh_quote(dst) + " ::/").out;
  EXPECT_EQ(listing.find("$$$"), std::string::npos) << listing;
  std::string report;
  EXPECT_TRUE(fsck_clean(dst, &report)) << report;
  EXPECT_EQ(report.find("lost"), std::string::npos) << report;
  EXPECT_EQ(mtype(src, "/BIG.BIN"), big(5 * 32768, 'e')) << "the source is untouched";
}

}  // namespace

namespace {

// A tree moved with 最新: a file left alone because its destination is not
// older was never copied, so the move keeps the source tree; the entry
// counts as copied, not moved.
struct NewerTreeMove {
  const char* what;
  bool image;
};

TEST_F(CopyTest, TreeMoveWithNewerOnlyKeepsTheSourceOfASkippedFile) {
  const NewerTreeMove cases[] = {{"host destination", false}, {"image destination", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    time_t when = local_stamp(2020, 1, 1, 10, 0, 0);
    make_file("SRC/T/KEEP.TXT", "the older source");
    make_file("SRC/T/NEW.TXT", "copied");
    set_mtime(host("SRC/T/KEEP.TXT"), when);
    std::string image;
    if (c.image) {
      image = mount_image('B');
      make_file("stage/KEEP.TXT", "a newer one");
      set_mtime(host("stage/KEEP.TXT"), when + 86400);
      ASSERT_EQ(run_peer("mmd -i " + sh_quote(image) + " ::/T").status, 0);
      mcopy_in(image, host("stage/KEEP.TXT"), "/T/KEEP.TXT");
      remount('B', image);
    } else {
      std::string dst = mount_drive('B');
      fs::create_directories(dst + "/T");
      std::ofstream(dst + "/T/KEEP.TXT") << "a newer one";
      set_mtime(dst + "/T/KEEP.TXT", when + 86400);
    }
    load("A:\\SRC\\", "B:\\");
    mark({"T"});
    copy_mode(true);
    opt_recurse = 1;
    copy_opt_newer = 1;
    run();
    EXPECT_EQ(file_bytes(host("SRC/T/KEEP.TXT")), "the older source") << "a file not copied is not removed";
    EXPECT_EQ(dos_get_attr("B:\\T\\NEW.TXT") >= 0, true) << "what was newer is copied";
    EXPECT_EQ(flags_of("T") & (EF_MARKED | EF_DONE | EF_GONE), EF_DONE);
    if (c.image) {
      EXPECT_EQ(mtype(image, "/T/KEEP.TXT"), "a newer one");
      std::string report;
      EXPECT_TRUE(fsck_clean(image, &report)) << report;
    }
  }
}

}  // namespace

namespace {

// An overwrite on a host drive replaces the old file's contents, not who
// may read it: the group and other permission bits of the old file stay
// (a private file stays private); read-only still takes every write bit.
struct OverwriteMode {
  const char* what;
  mode_t source_mode;
  mode_t old_mode;
  bool read_only_source;
  mode_t expected;
};

// An overwrite between host drives gives the file its source's permission
// bits, as a whole copy does; the read-only attribute still takes every
// write bit.
TEST_F(CopyTest, OverwriteOnAHostDriveTakesTheSourcesPermissions) {
  const OverwriteMode cases[] = {
      {"private source over a shared file", 0600, 0664, false, 0600},
      {"script over a private file", 0755, 0600, false, 0755},
      {"group may write", 0664, 0644, false, 0664},
      {"read-only source over a shared file", 0664, 0664, true, 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    std::string dst = mount_drive('B');
    make_file("SRC/P.TXT", "new");
    ASSERT_EQ(chmod(host("SRC/P.TXT").c_str(), c.source_mode), 0);
    if (c.read_only_source) {
      ASSERT_TRUE(set_dos_attr("A:\\SRC\\P.TXT", DOS_ATTR_READONLY));
    }
    std::ofstream(dst + "/P.TXT") << "old";
    ASSERT_EQ(chmod((dst + "/P.TXT").c_str(), c.old_mode), 0);
    load("A:\\SRC\\", "B:\\");
    mark({"P.TXT"});
    copy_mode();
    run();
    EXPECT_EQ(result_field(), "完了済");
    EXPECT_EQ(file_bytes(dst + "/P.TXT"), "new");
    struct stat st;
    ASSERT_EQ(::stat((dst + "/P.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected);
  }
}

// From an image, whose files have no permission bits, an overwrite keeps
// who else may read and write the old file.
TEST_F(CopyTest, OverwriteFromAnImageKeepsTheOldFilesPermissions) {
  std::string image = mount_image('C');
  make_file("stage/P.TXT", "new");
  mcopy_in(image, host("stage/P.TXT"), "::P.TXT");
  std::string dst = mount_drive('B');
  std::ofstream(dst + "/P.TXT") << "old";
  ASSERT_EQ(chmod((dst + "/P.TXT").c_str(), 0640), 0);
  load("C:\\", "B:\\");
  mark({"P.TXT"});
  copy_mode();
  run();
  EXPECT_EQ(result_field(), "完了済");
  EXPECT_EQ(file_bytes(dst + "/P.TXT"), "new");
  struct stat st;
  ASSERT_EQ(::stat((dst + "/P.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
