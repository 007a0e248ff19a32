// Listings of host directories kept across a disk reset: what another
// program changed after a listing shows at the first listing after the
// reset, whether the change is to the directory, to an entry's stored
// attributes or to a directory on the way to it.
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "platform/host/host_drive_impl.h"

namespace veldo::testing {
namespace {

// The entries of a DOS search as "NAME attr" (attributes in hex), sorted;
// the DOS error alone when the search fails.
std::vector<std::string> listing(const std::string& pattern) {
  std::vector<std::string> out;
  DosFindRecord rec;
  if (dos_find_first(pattern.c_str(), 0x17, &rec) != 0) return {"error " + std::to_string(dos_last_error())};
  do {
    if (rec.name[0] == '.') continue;
    char attr[8];
    std::snprintf(attr, sizeof attr, " %02X", rec.attrib);
    out.push_back(std::string(rec.name) + attr);
  } while (dos_find_next(&rec) == 0);
  std::sort(out.begin(), out.end());
  return out;
}

void pause_ms(long ms) {
  struct timespec ts = {0, ms * 1'000'000};
  nanosleep(&ts, nullptr);
}

TEST_F(DosTest, AKeptListingShowsWhatAnotherProgramChangedAfterTheReset) {
  bool xattrs = tree.keeps_user_xattrs();
  // Stamps are trusted 20 ms after a change here, so that the fixture is
  // settled (its listings kept across the reset) after a short pause.
  platform::host_stamp_margin(20'000'000);
  struct Case {
    const char* change;
    std::function<void(const HostTree&)> act;
    // Stores c.txt's attributes before the first listing: hidden and archive.
    bool stored_first = false;
    bool needs_xattrs;
    const char* dir;
    std::vector<std::string> expect;
  } cases[] = {
      {"nothing", [](const HostTree&) {}, false, false, "SUB\\*.*", {"A.TXT 20", "B.TXT 20", "DEEP 10"}},
      {"a file added", [](const HostTree& t) { t.file("sub/new.txt"); }, false, false, "SUB\\*.*",
       {"A.TXT 20", "B.TXT 20", "DEEP 10", "NEW.TXT 20"}},
      {"a file removed", [](const HostTree& t) { unlink(t.path("sub/a.txt").c_str()); }, false, false, "SUB\\*.*",
       {"B.TXT 20", "DEEP 10"}},
      {"a file renamed", [](const HostTree& t) { rename(t.path("sub/a.txt").c_str(), t.path("sub/z.txt").c_str()); },
       false, false, "SUB\\*.*", {"B.TXT 20", "DEEP 10", "Z.TXT 20"}},
      {"a file made read-only", [](const HostTree& t) { chmod(t.path("sub/a.txt").c_str(), 0444); }, false, false,
       "SUB\\*.*", {"A.TXT 21", "B.TXT 20", "DEEP 10"}},
      {"hidden and system stored",
       [](const HostTree& t) { setxattr(t.path("sub/a.txt").c_str(), "user.DOSATTRIB", "0x26", 5, 0); }, false, true,
       "SUB\\*.*", {"A.TXT 26", "B.TXT 20", "DEEP 10"}},
      {"a stored value removed",
       [](const HostTree& t) { removexattr(t.path("sub/deep/c.txt").c_str(), "user.DOSATTRIB"); }, true, true, "SUB\\DEEP\\*.*", {"C.TXT 20"}},
      {"a file added, the directory's stamp put back",
       [](const HostTree& t) {
         struct stat st;
         stat(t.path("sub/deep").c_str(), &st);
         t.file("sub/deep/d.txt");
         struct timespec ts[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, t.path("sub/deep").c_str(), ts, 0);
       },
       false, false, "SUB\\DEEP\\*.*", {"C.TXT 20", "D.TXT 20"}},
      {"a directory on the way replaced",
       [](const HostTree& t) {
         rename(t.path("sub/deep").c_str(), t.path("sub/old").c_str());
         t.dir("sub/deep");
         t.file("sub/deep/e.txt");
       },
       false, false, "SUB\\DEEP\\*.*", {"E.TXT 20"}},
      {"a directory on the way renamed",
       [](const HostTree& t) { rename(t.path("sub").c_str(), t.path("moved").c_str()); }, false, false, "SUB\\DEEP\\*.*",
       {"error 3"}},
      {"a directory renamed, another made under its name in capitals",
       [](const HostTree& t) {
         rename(t.path("sub").c_str(), t.path("moved").c_str());
         t.dir("SUB");
         t.dir("SUB/deep");
         t.file("SUB/deep/f.txt");
       },
       false, false, "SUB\\DEEP\\*.*", {"F.TXT 20"}},
  };
  // Each case on a drive of its own (D: on), all made first so that one
  // pause settles them all.
  std::vector<std::unique_ptr<HostTree>> trees;
  for (const auto& c : cases) {
    trees.push_back(std::make_unique<HostTree>());
    const HostTree& t = *trees.back();
    t.dir("sub");
    t.file("sub/a.txt");
    t.file("sub/b.txt");
    t.dir("sub/deep");
    t.file("sub/deep/c.txt");
    if (c.stored_first && xattrs) {
      ASSERT_EQ(setxattr(t.path("sub/deep/c.txt").c_str(), "user.DOSATTRIB", "0x22", 5, 0), 0);
    }
    platform::dos_mount(3 + static_cast<int>(trees.size()) - 1, platform::open_host_drive(t.root()));
  }
  pause_ms(30);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (c.needs_xattrs && !xattrs) continue;
    SCOPED_TRACE(c.change);
    std::string drive = std::string(1, static_cast<char>('D' + i)) + ":\\";
    ASSERT_FALSE(listing(drive + "SUB\\*.*").empty());
    ASSERT_EQ(listing(drive + "SUB\\DEEP\\*.*"), std::vector<std::string>{c.stored_first ? "C.TXT 22" : "C.TXT 20"});
    c.act(*trees[i]);
    dos_disk_reset();
    EXPECT_EQ(listing(drive + c.dir), c.expect);
  }
}

}  // namespace
}  // namespace veldo::testing

namespace veldo::testing {
namespace {

// Within one command a directory map is trusted: another program's entry
// shows from the next command on, the drive's own changes at once, and a
// create never replaces the entry another program made meanwhile.
TEST_F(DosTest, WithinOneCommandTheMapIsTrustedAndOwnChangesShowAtOnce) {
  tree.file("old.txt", "old");
  EXPECT_EQ(listing("*.*"), (std::vector<std::string>{"OLD.TXT 20"}));
  std::ofstream(tree.path("LATE.TXT")) << "another program's";
  EXPECT_EQ(listing("*.*"), (std::vector<std::string>{"OLD.TXT 20"})) << "trusted for the command";
  // The drive's own create shows at once; one over the name another
  // program made meanwhile fails and leaves that file whole.
  int h = dos_create("MINE.TXT", 0);
  ASSERT_GE(h, 5);
  dos_close(h);
  EXPECT_EQ(listing("*.*"), (std::vector<std::string>{"MINE.TXT 20", "OLD.TXT 20"}));
  EXPECT_EQ(dos_create("LATE.TXT", 0), -1);
  EXPECT_EQ(tree.read("LATE.TXT"), "another program's");
  platform::note_command_boundary();  // a key: the next command
  EXPECT_EQ(listing("*.*"), (std::vector<std::string>{"LATE.TXT 20", "MINE.TXT 20", "OLD.TXT 20"}));
  // Gone meanwhile: a removal finds nothing to act on and says so.
  ASSERT_EQ(::unlink(tree.path("old.txt").c_str()), 0);
  EXPECT_EQ(dos_delete("OLD.TXT"), -1);
  EXPECT_EQ(errno, 2);
}

// What a find handed out is used by the calls on that entry that follow
// in the command (no second look); a new command looks again, and a change
// the drive makes itself is never hidden.
TEST_F(DosTest, AFindHandsItsEntryOnForTheLengthOfTheCommand) {
  tree.file("a.txt", "a");
  DosFindRecord rec;
  ASSERT_EQ(dos_find_first("A.TXT", 0x27, &rec), 0);
  ASSERT_EQ(::chmod(tree.path("a.txt").c_str(), 0444), 0);  // another program, meanwhile
  EXPECT_EQ(dos_get_attr("A.TXT"), 0x20) << "as the find saw it";
  platform::note_command_boundary();
  EXPECT_EQ(dos_get_attr("A.TXT"), 0x21);
  // Its own change shows at once; setting what it has changes nothing.
  EXPECT_EQ(dos_set_attr("A.TXT", 0x20), 0);
  EXPECT_EQ(dos_get_attr("A.TXT"), 0x20);
  EXPECT_EQ(dos_set_attr("A.TXT", 0x20), 0);
  ASSERT_EQ(dos_find_first("A.TXT", 0x27, &rec), 0);
  ASSERT_EQ(::unlink(tree.path("a.txt").c_str()), 0);  // gone meanwhile: the delete finds nothing
  EXPECT_EQ(dos_delete("A.TXT"), -1);
  EXPECT_EQ(errno, 2);
}

// Two drives over one directory: what one of them writes, the other sees
// within the same command.
TEST_F(DosTest, AWriteThroughAnotherHostDriveIsSeenWithinTheCommand) {
  platform::dos_mount(3, platform::open_host_drive(tree.root()));
  tree.file("a.txt");
  EXPECT_EQ(listing("C:*.*"), (std::vector<std::string>{"A.TXT 20"}));
  EXPECT_EQ(listing("D:*.*"), (std::vector<std::string>{"A.TXT 20"}));
  int h = dos_create("D:B.TXT", 0);
  ASSERT_GE(h, 5);
  dos_close(h);
  EXPECT_EQ(dos_delete("D:A.TXT"), 0);
  EXPECT_EQ(listing("C:*.*"), (std::vector<std::string>{"B.TXT 20"}));
}

}  // namespace
}  // namespace veldo::testing
