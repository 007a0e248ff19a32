// Moves whose source changes between the copy and the removal, cut at every
// write: out of an image, a write kept failing from a chosen one on leaves
// the image as a kill at that write would; out of a host drive, the
// removals stop at a chosen one. Whatever changed (a file added, a file
// appended to, a directory swapped for a link) stays in the source with its
// new contents, and every file the move took is in the source or whole at
// its destination.
#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>

#include "fileops/batch_support.h"
#include "platform/fat/fat_drive.h"
#include "support/forwarding_drive.h"
#include "support/image_doubles.h"

using namespace batch_test;
using veldo::testing::FaultInjectingDevice;
using veldo::testing::ForwardingDrive;

namespace {

namespace fs = std::filesystem;
using veldo::platform::DosPath;
using veldo::platform::Drive;
using veldo::platform::DriveFile;

// A source drive that runs change once, between a move's two passes: the
// first time it is asked again for the version of an entry it was asked
// for before (the copy asks once, the removal again).
class ChangedBetweenPasses : public ForwardingDrive {
 public:
  ChangedBetweenPasses(std::unique_ptr<Drive> inner, std::function<bool(Drive&)> change)
      : ForwardingDrive(std::move(inner)), change_(std::move(change)) {}
  DosError entry_version(const DosPath& path, std::string& out) override {
    std::string key;
    for (const std::string& c : path) key += c + "\\";
    if (change_ && !asked_.insert(key).second) {
      auto change = std::move(change_);
      change_ = nullptr;
      changed = change(inner());
    }
    return ForwardingDrive::entry_version(path, out);
  }
  // Whether the change was made whole (all its writes taken).
  bool changed = false;

 private:
  std::function<bool(Drive&)> change_;
  std::set<std::string> asked_;
};

// A file of the drive written whole (created or appended to); false when a
// write of it failed.
bool write_through(Drive& d, const DosPath& path, const std::string& bytes, bool append) {
  std::unique_ptr<DriveFile> f;
  if ((append ? d.open(path, 2, f) : d.create(path, 0x20, f)) != 0) return false;
  uint64_t pos = 0;
  uint32_t done = 0;
  bool ok = (!append || f->seek(0, 2, pos) == 0) && f->write(bytes.data(), static_cast<uint32_t>(bytes.size()), done) == 0 &&
            done == bytes.size();
  return f->close() == 0 && ok;
}

struct BetweenPasses {
  const char* what;
  std::function<bool(Drive&)> change;
  const char* changed_path;  // below TREE, as mtools names it
  const char* new_contents;
};

class MoveKillTest : public BatchTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // A fresh image of the parameter's FAT kind holding TREE.
  // (Made once with mkfs.fat and mtools, then copied for each run.)
  std::string make_image() {
    if (base_.empty()) base_ = build_image();
    // One image at a time: the last one goes first.
    for (const auto& d : dirs_) fs::remove_all(d);
    dirs_.clear();
    char tmpl[] = "/tmp/veldo-kill-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    dirs_.push_back(dir);
    std::string img = dir + "/disk.img";
    fs::copy_file(base_, img);
    return img;
  }
  std::string build_image() {
    char tmpl[] = "/tmp/veldo-kill-base-XXXXXX";
    base_dir_ = mkdtemp(tmpl);
    std::string img = base_dir_ + "/base.img";
    std::string kind = GetParam();
    std::string mkfs = kind == "fat12"   ? "mkfs.fat -C -F 12 --invariant " + sh_quote(img) + " 1440"
                       : kind == "fat16" ? "mkfs.fat -C -F 16 --invariant " + sh_quote(img) + " 32768"
                                         : "mkfs.fat -C -F 32 --invariant " + sh_quote(img) + " 66000";
    Peer p = run_peer(mkfs);
    EXPECT_EQ(p.status, 0) << p.out;
    make_file("stage/A.TXT", "alpha");
    make_file("stage/B.TXT", "beta");
    make_file("stage/C.TXT", "gamma");
    for (const char* cmd : {"mmd -i IMG ::TREE ::TREE/SUB", "mcopy -i IMG STAGE/A.TXT STAGE/B.TXT ::TREE/",
                            "mcopy -i IMG STAGE/C.TXT ::TREE/SUB/"}) {
      std::string c = cmd;
      c.replace(c.find("IMG"), 3, sh_quote(img));
      for (size_t at; (at = c.find("STAGE")) != std::string::npos;) c.replace(at, 5, host("stage"));
      Peer r = run_peer(c);
      EXPECT_EQ(r.status, 0) << c << "\n" << r.out;
    }
    return img;
  }
  void TearDown() override {
    BatchTest::TearDown();
    for (const auto& d : dirs_) fs::remove_all(d);
    if (!base_dir_.empty()) fs::remove_all(base_dir_);
  }
  // Moves C:\TREE to B:\ with the source image's writes failing after n
  // (n < 0: none); the number of writes made and whether the change was
  // made whole.
  std::pair<int, bool> run_move(const std::string& img, const BetweenPasses& c, int n, const std::string& dst) {
    FaultInjectingDevice* fault = nullptr;
    std::string err;
    auto fat = veldo::platform::fat::open_fat_image(img, 0, err, [&](auto inner) {
      auto f = std::make_unique<FaultInjectingDevice>(std::move(inner));
      fault = f.get();
      return f;
    });
    EXPECT_TRUE(fat) << err;
    if (!fat) return {0, false};
    fault->fail_writes_after(n);
    auto drive = std::make_unique<ChangedBetweenPasses>(std::move(fat), c.change);
    ChangedBetweenPasses* source = drive.get();
    veldo::platform::dos_mount(2, std::move(drive));
    mount_host('B', dst);
    load("C:\\", "B:\\");
    mark({"TREE"});
    mode_flags = MF_TWO_PATH | MF_ALT_OP;
    opt_confirm_copy = 0;
    opt_recurse = 1;
    run();
    int writes = fault->writes();
    bool changed = source->changed;
    veldo::platform::dos_mount(2, nullptr);
    return {writes, changed};
  }

 private:
  std::vector<std::string> dirs_;
  std::string base_, base_dir_;
};

TEST_P(MoveKillTest, ASourceChangedBetweenThePassesKeepsTheChangeAtEveryKillPoint) {
  const BetweenPasses changes[] = {
      {"a file added", [](Drive& d) { return write_through(d, {"TREE", "SUB", "NEW.TXT"}, "new", false); },
       "TREE/SUB/NEW.TXT", "new"},
      {"a file added in the marked directory",
       [](Drive& d) { return write_through(d, {"TREE", "NEW.TXT"}, "new", false); }, "TREE/NEW.TXT", "new"},
      {"a file appended to", [](Drive& d) { return write_through(d, {"TREE", "A.TXT"}, "+more", true); },
       "TREE/A.TXT", "alpha+more"},
  };
  const std::map<std::string, std::string> originals = {
      {"TREE/A.TXT", "alpha"}, {"TREE/B.TXT", "beta"}, {"TREE/SUB/C.TXT", "gamma"}};
  int points = 0;
  for (const BetweenPasses& c : changes) {
    SCOPED_TRACE(c.what);
    fresh_case();
    int total = 0;
    {
      std::string img = make_image();
      std::string dst = mount_drive('B');
      auto [writes, changed] = run_move(img, c, -1, dst);
      total = writes;
      EXPECT_TRUE(changed);
      EXPECT_EQ(mtype(img, c.changed_path), c.new_contents) << "the change stays when nothing fails";
      EXPECT_NE(mtype(img, "TREE/B.TXT"), "beta") << "what did not change was moved";
      EXPECT_EQ(file_bytes(dst + "/TREE/B.TXT"), "beta");
      EXPECT_FALSE(exists(dst + "/" + c.changed_path) && std::string(c.changed_path) != "TREE/A.TXT")
          << "nothing made after the copy was copied";
    }
    ASSERT_GT(total, 0);
    points += total + 1;
    for (int n = 0; n <= total; ++n) {
      SCOPED_TRACE("writes allowed: " + std::to_string(n));
      fresh_case();
      std::string img = make_image();
      std::string dst = mount_drive('B');
      auto [writes, changed] = run_move(img, c, n, dst);
      // What is left in the source, as mtools reads it.
      std::string left = img + ".left";
      fs::create_directory(left);
      Peer out = run_peer("mcopy -s -n -i " + sh_quote(img) + " ::/ " + sh_quote(left + "/"));
      EXPECT_EQ(out.status, 0) << out.out;
      if (changed) {
        EXPECT_EQ(file_bytes(left + "/" + c.changed_path), c.new_contents) << "the changed file is in the source";
      }
      for (const auto& [path, bytes] : originals) {
        if (changed && path == c.changed_path) continue;
        std::string in_source = file_bytes(left + "/" + path);
        std::string at_dest = file_bytes(dst + "/" + path);
        EXPECT_TRUE(in_source == bytes || at_dest == bytes) << path << " is in neither place";
      }
    }
  }
  std::printf("kill points of the changed moves (%s): %d\n", GetParam(), points);
}

// A host source whose changes (removals, attribute changes) stop at the
// n-th one, as a kill at that point leaves the host tree: every later one
// fails and changes nothing.
class StoppedAfter : public ChangedBetweenPasses {
 public:
  StoppedAfter(std::unique_ptr<Drive> inner, std::function<bool(Drive&)> change, int n)
      : ChangedBetweenPasses(std::move(inner), std::move(change)), left_(n) {}
  DosError remove(const DosPath& p) override { return take() ? ForwardingDrive::remove(p) : 5; }
  DosError remove_dir(const DosPath& p) override { return take() ? ForwardingDrive::remove_dir(p) : 5; }
  DosError set_attributes(const DosPath& p, uint8_t a) override {
    return take() ? ForwardingDrive::set_attributes(p, a) : 5;
  }
  int made = 0;

 private:
  bool take() {
    if (left_ >= 0 && made >= left_) return false;
    ++made;
    return true;
  }
  int left_;
};

class HostMoveKillTest : public BatchTest {};

// A directory of a moved host tree swapped for a link to it between the
// copy and the removal: at every point where the removal may stop, the
// link stays, what it leads to keeps its files, and every file the move
// took is in the source or whole at its destination.
TEST_F(HostMoveKillTest, ADirectorySwappedForALinkStaysAtEveryKillPoint) {
  auto swap = [this](Drive&) {
    fs::create_directories(host("OUTSIDE"));
    fs::rename(host("SRC/TREE/SUB"), host("OUTSIDE/SUB"));
    fs::create_directory_symlink(host("OUTSIDE/SUB"), host("SRC/TREE/SUB"));
    return true;
  };
  auto run_move = [&](int n, const std::string& dst) {
    fs::remove_all(host("SRC"));
    fs::remove_all(host("OUTSIDE"));
    make_file("SRC/TREE/A.TXT", "alpha");
    make_file("SRC/TREE/B.TXT", "beta");
    make_file("SRC/TREE/SUB/C.TXT", "gamma");
    // The destination holds the directory already: the move copies and
    // removes on any file system.
    fs::create_directory(dst + "/TREE");
    auto drive = std::make_unique<StoppedAfter>(veldo::platform::open_host_drive(host("SRC")), swap, n);
    StoppedAfter* source = drive.get();
    veldo::platform::dos_mount(2, std::move(drive));
    mount_host('B', dst);
    load("C:\\", "B:\\");
    mark({"TREE"});
    mode_flags = MF_TWO_PATH | MF_ALT_OP;
    opt_confirm_copy = 0;
    opt_recurse = 1;
    run();
    int made = source->made;
    bool changed = source->changed;
    veldo::platform::dos_mount(2, nullptr);
    return std::make_pair(made, changed);
  };
  int total = 0;
  {
    std::string dst = mount_drive('B');
    auto [made, changed] = run_move(-1, dst);
    total = made;
    EXPECT_TRUE(changed);
    EXPECT_FALSE(exists(host("SRC/TREE/A.TXT"))) << "what did not change was moved";
  }
  ASSERT_GT(total, 0);
  for (int n = 0; n <= total; ++n) {
    SCOPED_TRACE("changes allowed: " + std::to_string(n));
    fresh_case();
    std::string dst = mount_drive('B');
    run_move(n, dst);
    struct stat st;
    ASSERT_EQ(lstat(host("SRC/TREE/SUB").c_str(), &st), 0) << "the link stays";
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(file_bytes(host("OUTSIDE/SUB/C.TXT")), "gamma") << "what it leads to is whole";
    for (const char* f : {"TREE/A.TXT", "TREE/B.TXT"}) {
      std::string want = std::string(f) == "TREE/A.TXT" ? "alpha" : "beta";
      EXPECT_TRUE(file_bytes(host(std::string("SRC/") + f)) == want || file_bytes(dst + "/" + f) == want) << f;
    }
    EXPECT_EQ(file_bytes(dst + "/TREE/SUB/C.TXT"), "gamma");
  }
  std::printf("kill points of the host move with a swapped directory: %d\n", total + 1);
}

INSTANTIATE_TEST_SUITE_P(Fat, MoveKillTest, ::testing::Values("fat12", "fat16", "fat32"),
                         [](const auto& test) { return std::string(test.param); });

}  // namespace
