// The entry table: display slots and flags of what find first / next
// returns, the no-files message and the 1,024-entry limit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive.h"
#include "platform/dos/machine.h"
#include "support/fault_drive.h"
#include "support/program_fixture.h"

namespace {

using veldo::testing::ProgramTest;
using veldo::testing::utf8;
using veldo::testing::visible;

namespace vp = veldo::platform;

// Files made in the temporary drive are read through read_directory, and the resulting slots and
// flags are compared with what the names and attributes call for. A slot is twelve characters: the
// base name padded to eight, a dot for a file or a backslash for a directory, and the extension
// padded to three. The read helper sets source_path and source_len before the call and entry_count
// after it, and table() relies on that count. The last test skips the search and calls store_entry
// directly.
class EntryTableTest : public ProgramTest {
 protected:
  // Reads directory dir ("A:\\X\\") as the work cycle does.
  int read(const std::string& dir) {
    // The path is written anew for each read, because a successful one leaves the search pattern
    // behind the directory part.
    std::strcpy(source_path, dir.c_str());
    source_len = static_cast<int>(dir.size());
    take();
    // The count is stored as well as returned; without it table() would walk the entries of an
    // earlier read.
    return entry_count = read_directory(&find_records[0]);
  }

  // slot -> flags of the table.
  std::map<std::string, int> table() const {
    std::map<std::string, int> out;
    // Equal slots would fall together in the map, so a map as large as the count proves that the
    // slots differ.
    for (int i = 0; i < entry_count; ++i) out[entry_names[i]] = entry_flags[i];
    return out;
  }
};

TEST_F(EntryTableTest, SlotsAndFlagsOfFilesDirectoriesAndTheParent) {
  make_file("D/README");
  make_file("D/COMMAND.COM", "x");
  make_file("D/A.B");
  make_dir("D/TOOLS.OLD");
  make_dir("D/SUB");

  // Five entries were made and the parent is the sixth.
  ASSERT_EQ(read("A:\\D\\"), 6);
  std::map<std::string, int> expected = {
      {"..      \\   ", EF_PARENT | EF_DIR},
      {"README  .   ", 0},
      {"COMMAND .COM", 0},
      {"A       .B  ", 0},
      {"TOOLS   \\OLD", EF_DIR},
      {"SUB     \\   ", EF_DIR},
  };
  EXPECT_EQ(table(), expected);
  EXPECT_STREQ(entry_names[0], "..      \\   ") << "the parent comes first, \".\" is left out";
  EXPECT_EQ(std::string(source_path), "A:\\D\\*.*") << "the pattern stays behind the directory part";
  EXPECT_EQ(take(), "");
}

TEST_F(EntryTableTest, EmptySubdirectoryListsOnlyTheParent) {
  make_dir("EMPTY");
  ASSERT_EQ(read("A:\\EMPTY\\"), 1);
  EXPECT_STREQ(entry_names[0], "..      \\   ");
  // 18h is EF_PARENT and EF_DIR together.
  EXPECT_EQ(entry_flags[0], 0x18);
}

TEST_F(EntryTableTest, NoEntriesGiveTheBellAndTheNoFilesMessage) {
  struct Case {
    const char* dir;
    const char* message;
  };
  // An empty root, and a directory that vanished (the search fails).
  const Case cases[] = {
      {"A:\\", "\a\n\t[ A:\\ ]に、ファイルがありません\n"},
      {"A:\\GONE\\", "\a\n\t[ A:\\GONE\\ ]に、ファイルがありません\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    // A stale count from an earlier listing, which the failed read must replace with 0.
    entry_count = 5;
    EXPECT_EQ(read(c.dir), 0);
    EXPECT_EQ(visible(take()), visible(c.message));
    // Unlike after a successful read, no pattern is left here, so the path can be shown or
    // extended again as it stands.
    EXPECT_EQ(std::string(source_path), c.dir) << "cut back to the directory part";
  }
}

TEST_F(EntryTableTest, DriveWithoutADiskGivesNoEntriesUnderEitherHandler) {
  // A floppy drive with no disk in it: every access is a critical error.
  vp::dos_mount(1, veldo::testing::FaultDrive::make(DOSERR_NOT_READY));
  // The first cycle runs under MS-DOS's own handler, later ones under the
  // program's, which leaves error 15.
  for (bool program_handler : {false, true}) {
    SCOPED_TRACE(program_handler);
    dos_set_critical_handler(program_handler ? critical_error_handler : nullptr);
    EXPECT_EQ(read("B:\\"), 0);
    EXPECT_EQ(visible(take()), visible("\a\n\t[ B:\\ ]に、ファイルがありません\n"));
    if (program_handler) {
      EXPECT_EQ(errno, 15);
    }
  }
}

TEST_F(EntryTableTest, HostNamesThatAreNot83NamesListOnceEachTheSameOnEveryRead) {
  // Several of these need a made-up short name, and "README.TXT" and "ReadMe.txt" would be the
  // same name in capitals. Nine names and the parent must still give ten different slots.
  const std::string names[] = {
      "A Long File Name.text", "readme", "README.TXT", "ReadMe.txt", "two.dots.here",
      utf8(u8"日本語のファイル.txt"), utf8(u8"émigré"), std::string("bad\xff\xfe.bin"), "x",
  };
  make_dir("MIX");
  for (const auto& n : names) make_file("MIX/" + n);

  ASSERT_EQ(read("A:\\MIX\\"), 1 + static_cast<int>(std::size(names)));
  auto first = table();
  EXPECT_EQ(first.size(), 1 + std::size(names)) << "every slot differs";
  for (const auto& [slot, flags] : first) {
    SCOPED_TRACE(visible(slot));
    EXPECT_EQ(slot.size(), 12u);
    EXPECT_NE(slot.substr(0, 8), std::string(8, ' ')) << "a base name";
  }
  ASSERT_EQ(read("A:\\MIX\\"), 1 + static_cast<int>(std::size(names)));
  // The made-up names must not depend on the read, or an entry could change its name between two
  // listings of an unchanged directory.
  EXPECT_EQ(table(), first);
}

TEST_F(EntryTableTest, FlagsAreAssignedAfreshOnEveryRead) {
  make_file("F.TXT");
  ASSERT_EQ(read("A:\\"), 1);
  // Old flags are planted in slot 0, which the next read fills again. A mark that survived would
  // then belong to whatever file landed there.
  entry_flags[0] = EF_MARKED | EF_DONE | EF_GONE | EF_FOUND;
  ASSERT_EQ(read("A:\\"), 1);
  EXPECT_EQ(entry_flags[0], 0);
}

TEST_F(EntryTableTest, HiddenFilesAreListedSystemFilesOnlyWithTheSystemMask) {
  make_file("PLAIN.TXT");
  make_file("HID.TXT");
  make_file("SYS.SYS");
  make_file("RO.TXT");
  // Not every host file system can store these attributes; without them the counts below would
  // mean nothing, so the test is skipped.
  if (!set_dos_attr("A:\\HID.TXT", DOS_ATTR_HIDDEN) || !set_dos_attr("A:\\SYS.SYS", DOS_ATTR_SYSTEM) ||
      !set_dos_attr("A:\\RO.TXT", DOS_ATTR_READONLY)) {
    GTEST_SKIP() << "the temp file system keeps no DOS attributes";
  }

  // 13h asks for read-only, hidden and directory entries as well as plain files. 17h adds 04h, the
  // system bit, so the count goes from 3 to 4.
  find_attr = 0x13;
  ASSERT_EQ(read("A:\\"), 3);
  EXPECT_EQ(table().count("HID     .TXT"), 1u);
  EXPECT_EQ(table().count("RO      .TXT"), 1u);
  EXPECT_EQ(table().count("SYS     .SYS"), 0u);

  find_attr = 0x17;
  ASSERT_EQ(read("A:\\"), 4);
  EXPECT_EQ(table().count("SYS     .SYS"), 1u);
}

TEST_F(EntryTableTest, LargeDirectoryListsTheFirst1024InDirectoryOrder) {
  make_dir("BIG");
  for (int i = 0; i < 1500; ++i) make_file("BIG/F" + std::to_string(i) + ".DAT");

  // The order MS-DOS gives, straight from find first / next.
  std::vector<std::string> order;
  DosFindRecord rec{};
  for (int r = dos_find_first("A:\\BIG\\*.*", 0x13, &rec); r == 0; r = dos_find_next(&rec)) {
    // Both dot entries are left out here, while the table keeps the parent at index 0. Table entry
    // i therefore matches order[i - 1].
    if (std::strcmp(rec.name, ".") != 0 && std::strcmp(rec.name, "..") != 0) order.push_back(rec.name);
  }
  ASSERT_EQ(order.size(), 1500u);

  // The parent takes one of the 1,024 places, so 1,023 of the 1,500 files are listed and the rest
  // are dropped silently.
  ASSERT_EQ(read("A:\\BIG\\"), MAX_ENTRIES);
  EXPECT_EQ(take(), "") << "no message for the names left out";
  for (int i = 1; i < MAX_ENTRIES; ++i) {
    std::string slot = entry_names[i];
    // Turns a slot back into a file name: "F12     .DAT" is cut at its first blank to "F12" and
    // joined to the three characters from position 9. This works because the base names are at
    // most five characters long, so a blank is always there.
    std::string name = slot.substr(0, slot.find(' ')) + "." + slot.substr(9, 3);
    ASSERT_EQ(name, order[i - 1]) << "entry " << i;
  }
}

TEST_F(EntryTableTest, StoreEntryRebuildsOneSlotAndClearsItsOtherFlags) {
  struct Case {
    const char* name;
    uint8_t attrib;
    const char* slot;
    uint8_t flags;
  };
  const Case cases[] = {
      {"TOOLS.OLD", DOS_ATTR_DIRECTORY, "TOOLS   \\OLD", EF_DIR},
      {"README", DOS_ATTR_ARCHIVE, "README  .   ", 0},
      {"COMMAND.COM", DOS_ATTR_READONLY | DOS_ATTR_SYSTEM, "COMMAND .COM", 0},
      {"SUB", DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN, "SUB     \\   ", EF_DIR},
      {"X.Y", 0, "X       .Y  ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DosFindRecord rec{};
    std::strcpy(rec.name, c.name);
    rec.attrib = c.attrib;
    // The slot is filled with a foreign character first, so padding that store_entry failed to
    // write would show up in the comparison over SLOT_SIZE bytes.
    std::memset(entry_names[7], '#', SLOT_SIZE);
    entry_flags[7] = EF_MARKED | EF_DONE;
    store_entry(&rec, 7);
    EXPECT_EQ(std::string(entry_names[7], SLOT_SIZE), std::string(c.slot, SLOT_SIZE));
    // Of the attributes tried here only the directory bit leaves a flag; read-only, hidden, system
    // and archive leave none, and the old marks are gone.
    EXPECT_EQ(entry_flags[7], c.flags);
  }
}

}  // namespace
