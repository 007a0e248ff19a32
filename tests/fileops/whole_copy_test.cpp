// Whole copies between host drives: a tree copied or moved by the batch
// arrives as `cp -a` makes it (type, permission bits, owner and group,
// modification time to the nanosecond, user extended attributes and access
// lists, link targets), compared field by field with cp -a's copy of the
// same tree. Also the date-time option to the nanosecond, a zero DOS date
// from an image, and a source that changes while it is copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "fileops/batch_support.h"
#include "support/host_doubles.h"
#include "support/local_time.h"
#include "support/test_console.h"

using namespace batch_test;

namespace {

namespace fs = std::filesystem;

// What a whole copy keeps of one entry, as text, field by field.
struct EntryFacts {
  std::string type, mode, owner, mtime, xattrs, target;
};

std::string xattr_text(const std::string& path) {
  char names[4096];
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  if (n <= 0) return "";
  std::vector<std::string> kept;
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    std::string name = names + at;
    // user.DOSATTRIB is each drive's own record of the DOS attributes.
    if (name == "user.DOSATTRIB" || name.rfind("security.", 0) == 0) continue;
    char value[4096];
    ssize_t v = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    kept.push_back(name + "=" + (v >= 0 ? std::string(value, static_cast<size_t>(v)) : "?"));
  }
  std::sort(kept.begin(), kept.end());
  std::string out;
  for (const auto& k : kept) out += k + ";";
  return out;
}

EntryFacts facts_of(const std::string& path) {
  EntryFacts f;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    f.type = "missing";
    return f;
  }
  f.type = S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
  char text[64];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  f.mode = S_ISLNK(st.st_mode) ? "" : text;
  f.owner = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec));
  f.mtime = text;
  f.xattrs = S_ISLNK(st.st_mode) ? "" : xattr_text(path);
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    f.target = n >= 0 ? std::string(target, static_cast<size_t>(n)) : "?";
  }
  return f;
}

// Every entry below root by relative path, root itself as ".".
std::map<std::string, EntryFacts> tree_facts(const std::string& root) {
  std::map<std::string, EntryFacts> out;
  out["."] = facts_of(root);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    out[it->path().lexically_relative(root).string()] = facts_of(it->path().string());
  }
  return out;
}

// Compares our copy with cp -a's, entry by entry and field by field.
void expect_same_tree(const std::string& ours, const std::string& peers) {
  auto a = tree_facts(ours), b = tree_facts(peers);
  for (const auto& [rel, want] : b) {
    SCOPED_TRACE(rel);
    auto it = a.find(rel);
    if (it == a.end()) {
      ADD_FAILURE() << "missing from the copy";
      continue;
    }
    const EntryFacts& got = it->second;
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.mode, want.mode) << "permission bits";
    EXPECT_EQ(got.owner, want.owner) << "owner and group";
    EXPECT_EQ(got.mtime, want.mtime) << "modification time";
    EXPECT_EQ(got.xattrs, want.xattrs) << "extended attributes";
    EXPECT_EQ(got.target, want.target) << "link target";
  }
  for (const auto& [rel, f] : a) {
    EXPECT_TRUE(b.count(rel)) << rel << " is in the copy but not in cp -a's";
  }
}

void set_ns_time(const std::string& path, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class WholeCopyTest : public BatchTest {
 protected:
  void copy_mode(bool move = false) {
    mode_flags = MF_TWO_PATH | (move ? MF_ALT_OP : 0);
    opt_confirm_copy = 0;
    opt_recurse = 1;
  }

  // The tree of the table below SRC/TREE: files and directories of modes
  // 755, 700, 444 and 555, one of another owner, times with nanoseconds,
  // a user extended attribute and an access list. Stamps are set last,
  // deepest first, as nothing changes them after.
  void make_tree() {
    make_file("SRC/TREE/run.sh", "#!/bin/sh\necho run\n");
    make_file("SRC/TREE/private.key", "secret");
    make_file("SRC/TREE/fixed.txt", "fixed");
    make_file("SRC/TREE/tool", "tool");
    make_file("SRC/TREE/noted.txt", "noted");
    make_file("SRC/TREE/shared.txt", "shared");
    make_file("SRC/TREE/theirs.txt", "theirs");
    make_file("SRC/TREE/open/a.txt", "a");
    make_file("SRC/TREE/mine/b.txt", "b");
    make_file("SRC/TREE/sealed/c.txt", "c");
    make_file("SRC/TREE/closed/d.txt", "d");
    const std::pair<const char*, mode_t> modes[] = {
        {"run.sh", 0755}, {"private.key", 0700}, {"fixed.txt", 0444}, {"tool", 0555},
        {"open", 0755},   {"mine", 0700},        {"sealed", 0555},    {"closed", 0444},
    };
    for (const auto& [name, mode] : modes) ASSERT_EQ(chmod(host("SRC/TREE/" + std::string(name)).c_str(), mode), 0);
    ASSERT_EQ(chown(host("SRC/TREE/theirs.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(setxattr(host("SRC/TREE/noted.txt").c_str(), "user.comment", "kept", 4, 0), 0);
    ASSERT_EQ(setxattr(host("SRC/TREE/open").c_str(), "user.colour", "blue", 4, 0), 0);
    Peer acl = run_peer("setfacl -m u:65534:rw " + sh_quote(host("SRC/TREE/shared.txt")) + " && setfacl -d -m u:65534:rx " +
                        sh_quote(host("SRC/TREE/open")));
    ASSERT_EQ(acl.status, 0) << acl.out;
    // Links to a file, to a directory inside the tree and outside it, to a
    // FIFO, and to nothing.
    make_dir("OUT");
    ASSERT_EQ(mkfifo(host("OUT/fifo").c_str(), 0644), 0);
    const std::pair<const char*, const char*> links[] = {
        {"link.sh", "run.sh"},      {"linkdir", "open"},       {"open/up", "../mine"},
        {"outside", "../../OUT"},   {"fifo", "../../OUT/fifo"}, {"dangling", "no/such/file"},
    };
    for (const auto& [name, target] : links) {
      ASSERT_EQ(symlink(target, host("SRC/TREE/" + std::string(name)).c_str()), 0) << name;
    }
    time_t base = 1'600'000'000;
    long ns = 123'456'789;
    for (const char* rel : {"link.sh", "linkdir", "open/up", "outside", "fifo", "dangling", "run.sh", "private.key", "fixed.txt", "tool", "noted.txt", "shared.txt", "theirs.txt",
                            "open/a.txt", "mine/b.txt", "sealed/c.txt", "closed/d.txt", "open", "mine", "sealed",
                            "closed", ""}) {
      set_ns_time(host("SRC/TREE/" + std::string(rel)), base, ns);
      base += 7;
      ns += 111'111;
    }
  }

  // cp -a of SRC/TREE into dir/TREE.
  void peer_copy(const std::string& dir) {
    Peer p = run_peer("cp -a " + sh_quote(host("SRC/TREE")) + " " + sh_quote(dir + "/TREE"));
    ASSERT_EQ(p.status, 0) << p.out;
  }
};

TEST_F(WholeCopyTest, ATreeCopiedBetweenHostDrivesIsWhatCpAMakes) {
  make_tree();
  std::string peer = mount_drive('C');
  peer_copy(peer);
  std::string dst = mount_drive('B');
  load("A:\\SRC\\", "B:\\");
  mark({"TREE"});
  copy_mode();
  run();
  EXPECT_EQ(result_field(), "完了済");
  expect_same_tree(dst + "/TREE", peer + "/TREE");
}

// A move to another host file system copies and removes: what arrives is
// what cp -a makes, and the source is gone.
TEST_F(WholeCopyTest, ATreeMovedToAnotherFileSystemIsWhatCpAMakes) {
  struct stat here, shm;
  if (::stat(root().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second host file system at /dev/shm";
  }
  char tmpl[] = "/dev/shm/veldo-move-XXXXXX";
  if (!mkdtemp(tmpl)) GTEST_SKIP() << "/dev/shm is not writable";
  std::string dst = tmpl;
  make_tree();
  std::string peer = mount_drive('C');
  peer_copy(peer);
  mount_host('B', dst);
  load("A:\\SRC\\", "B:\\");
  mark({"TREE"});
  copy_mode(true);
  run();
  EXPECT_EQ(result_field(), "完了済");
  expect_same_tree(dst + "/TREE", peer + "/TREE");
  EXPECT_FALSE(exists(host("SRC/TREE")));
  EXPECT_TRUE(exists(host("OUT/fifo"))) << "what a link led to stays";
  fs::remove_all(dst);
}

// A destination file system that keeps no extended attributes gets the
// copy without them: the copy does not fail, and the rest is kept.
TEST_F(WholeCopyTest, ADestinationThatRefusesExtendedAttributesStillGetsTheCopy) {
  make_file("SRC/D/F.TXT", "kept");
  ASSERT_EQ(chmod(host("SRC/D/F.TXT").c_str(), 0750), 0);
  ASSERT_EQ(setxattr(host("SRC/D/F.TXT").c_str(), "user.comment", "c", 1, 0), 0);
  ASSERT_EQ(setxattr(host("SRC/D").c_str(), "user.comment", "d", 1, 0), 0);
  Peer acl = run_peer("setfacl -m u:65534:r " + sh_quote(host("SRC/D/F.TXT")));
  ASSERT_EQ(acl.status, 0) << acl.out;
  set_ns_time(host("SRC/D/F.TXT"), 1'400'000'000, 42);
  set_ns_time(host("SRC/D"), 1'400'000'002, 43);
  std::string dst = mount_drive('B');
  auto refusing = std::make_shared<veldo::testing::FailingHost>();
  refusing->xattr_error = EOPNOTSUPP;
  veldo::platform::dos_mount(1, veldo::platform::open_host_drive(dst, refusing));
  load("A:\\SRC\\", "B:\\");
  mark({"D"});
  copy_mode();
  run();
  EXPECT_EQ(result_field(), "完了済");
  EXPECT_EQ(file_bytes(dst + "/D/F.TXT"), "kept");
  EntryFacts f = facts_of(dst + "/D/F.TXT"), d = facts_of(dst + "/D");
  EXPECT_EQ(f.xattrs, "");
  EXPECT_EQ(d.xattrs, "");
  EXPECT_EQ(f.mtime, "1400000000.000000042");
  EXPECT_EQ(d.mtime, "1400000002.000000043");
  // Without the access list the bits are still the source's mode.
  EXPECT_EQ(f.mode, facts_of(host("SRC/D/F.TXT")).mode);
}

// The date-time option gives an existing destination its source's time to
// the nanosecond, files and directories alike; its contents stay.
TEST_F(WholeCopyTest, DateTimeOnlyGivesTheSourcesNanoseconds) {
  make_file("SRC/F.TXT", "new");
  make_file("SRC/D/G.TXT", "new");
  std::string dst = mount_drive('B');
  std::ofstream(dst + "/F.TXT") << "old";
  fs::create_directories(dst + "/D");
  std::ofstream(dst + "/D/G.TXT") << "old";
  set_ns_time(host("SRC/F.TXT"), 1'500'000'001, 987'654'321);
  set_ns_time(host("SRC/D/G.TXT"), 1'500'000'003, 5);
  set_ns_time(host("SRC/D"), 1'500'000'005, 999'999'999);
  load("A:\\SRC\\", "B:\\");
  mark({"F.TXT", "D"});
  copy_mode();
  copy_opt_time = 1;
  run();
  EXPECT_EQ(result_field(), "完了済");
  EXPECT_EQ(file_bytes(dst + "/F.TXT"), "old");
  EXPECT_EQ(facts_of(dst + "/F.TXT").mtime, "1500000001.987654321");
  EXPECT_EQ(facts_of(dst + "/D/G.TXT").mtime, "1500000003.000000005");
  EXPECT_EQ(facts_of(dst + "/D").mtime, "1500000005.999999999");
}

// Onto an image, where no link can be kept, a link to a file is copied as
// the file; a link to a directory, a FIFO or nothing fails with a line of
// its own, and the batch goes on.
TEST_F(WholeCopyTest, LinksOntoAnImageAreTheirFilesOrRefused) {
  std::string image = mount_image('B');
  make_file("SRC/T.TXT", "target");
  make_dir("SRC/D");
  ASSERT_EQ(mkfifo(host("SRC/P").c_str(), 0644), 0);
  const std::pair<const char*, const char*> links[] = {
      {"SRC/F.LNK", "T.TXT"}, {"SRC/D.LNK", "D"}, {"SRC/P.LNK", "P"}, {"SRC/X.LNK", "nothing"},
      {"SRC/D/IN.LNK", "../D"},
  };
  for (const auto& [name, target] : links) ASSERT_EQ(symlink(target, host(name).c_str()), 0) << name;
  const struct {
    const char* name;
    bool copied;
  } cases[] = {{"F.LNK", true}, {"D.LNK", false}, {"P.LNK", false}, {"X.LNK", false}, {"D", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_case();
    load("A:\\SRC\\", "B:\\");
    mark({c.name});
    copy_mode();
    run();
    EXPECT_EQ(result_field(), c.copied ? "完了済" : "未完了");
    if (!c.copied) {
      EXPECT_NE(veldo::testing::output().find("複写先はリンクを保持できません"), std::string::npos);
    }
  }
  EXPECT_EQ(mtype(image, "F.LNK"), "target");
  std::string out;
  EXPECT_TRUE(fsck_clean(image, &out)) << out;
}

// A zero date word (as fsck.fat gives its recovered files) is no day: the
// image keeps the word, the host copy gets 1980-01-01 00:00:00, not the
// day before.
TEST_F(WholeCopyTest, AZeroDosDateReachesTheHostAs1980) {
  std::string image = mount_image('C');
  make_file("stage/ZERO.TXT", "z");
  mcopy_in(image, host("stage/ZERO.TXT"), "ZERO.TXT");
  // The root entry's time (offset 22) and date (24) words set to 0.
  Peer p = run_peer("python3 -c " + sh_quote("import sys\n"
                                             "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                                             "i = b.index(b'ZERO    TXT')\n"
                                             "b[i + 22:i + 26] = bytes(4)\n"
                                             "open(sys.argv[1], 'wb').write(b)\n") +
                 " " + sh_quote(image));
  ASSERT_EQ(p.status, 0) << p.out;
  remount('C', image);
  std::string dst = mount_drive('B');
  load("C:\\", "B:\\");
  mark({"ZERO.TXT"});
  copy_mode();
  opt_recurse = 0;
  run();
  EXPECT_EQ(result_field(), "完了済");
  struct stat st;
  ASSERT_EQ(::stat((dst + "/ZERO.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, veldo::testing::local_stamp(1980, 1, 1, 0, 0, 0));
  DosFindRecord rec{};
  ASSERT_EQ(dos_find_first("C:\\ZERO.TXT", 0x27, &rec), 0);
  EXPECT_EQ(rec.date, 0) << "the image keeps its word";
}

// A source truncated or grown while it is copied is not copied: the entry
// ends 未完了 with a line saying why, the partial copy goes, and an old
// destination stays as it was.
TEST_F(WholeCopyTest, ASourceChangedWhileCopiedEndsUnfinished) {
  const struct {
    const char* what;
    bool overwrite;
    bool grow;
  } cases[] = {{"truncated, new destination", false, false},
               {"grown, over an old file", true, true},
               {"truncated, over an old file", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    std::string dst = mount_drive('B');
    make_file("SRC/BIG.BIN", std::string(1 << 20, 'x'));
    if (c.overwrite) std::ofstream(dst + "/BIG.BIN") << "old";
    // With the verify switch on every block goes through the buffer, and
    // the keyboard is polled between blocks.
    dos_set_verify(1);
    std::string src = host("SRC/BIG.BIN");
    // At the first poll once the copy has begun (its file is in the
    // destination directory, the old one aside).
    size_t before = c.overwrite ? 1 : 0;
    std::function<void()> change = [&change, src, dst, grow = c.grow, before] {
      size_t now = 0;
      for (const auto& e : fs::directory_iterator(dst)) now += e.is_regular_file() ? 1 : 0;
      if (now == before) {
        veldo::testing::at_a_later_look(change);
        return;
      }
      if (grow) {
        std::ofstream(src, std::ios::app) << "more";
      } else {
        ASSERT_EQ(truncate(src.c_str(), 1000), 0);
      }
    };
    veldo::testing::at_this_point(change);
    load("A:\\SRC\\", "B:\\");
    mark({"BIG.BIN"});
    copy_mode();
    opt_recurse = 0;
    run();
    dos_set_verify(0);
    EXPECT_EQ(result_field(), "未完了");
    EXPECT_NE(veldo::testing::output().find("複写中に複写元が変更されました"), std::string::npos);
    if (c.overwrite) {
      EXPECT_TRUE(file_bytes(dst + "/BIG.BIN") == "old");
    } else {
      EXPECT_FALSE(exists(dst + "/BIG.BIN"));
    }
    int left = 0;
    for (const auto& e : fs::directory_iterator(dst)) left += e.path().filename() != "BIG.BIN";
    EXPECT_EQ(left, 0) << "no unfinished copy stays";
  }
}

}  // namespace
