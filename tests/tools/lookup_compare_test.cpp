// The lookup of the listed names in the destination (found and marked
// entries) and the compare of the cursor file with its namesake.
#include <gtest/gtest.h>

#include "tools/search_support.h"

using namespace listview_test;
using namespace search_test;
using namespace veldo::testing;

namespace {

// DOS file times count seconds in steps of two, so an odd second could not be stored as it is. The
// offsets added below (2, 10 and 3600) are even too, and a stamp read back therefore equals the
// one that was set.
constexpr time_t T0 = 1700000000;  // an even second

// Puts the source files under A:\SRC and the destination on a second host drive, B:, and compares
// the two through the list. A test makes its files, lists the source with read_source, then calls
// compare_with_dest for one entry or name_lookup for the whole list. The outcome is read from
// shared state: the entry flags, the message line, the result field, cell colours and the captured
// output. Files have to exist before read_source, because the list is taken at that moment.
class LookupCompareTest : public SearchToolTest {
 protected:
  std::string dest_root;
  // The two-path mode has to be on, because compare_with_dest returns 0 without looking in the
  // one-path view. B: starts empty, so an entry has a namesake only where a test makes one.
  void SetUp() override {
    SearchToolTest::SetUp();
    dest_root = mount_drive('B');
    mode_flags = MF_TWO_PATH;
    set_dest("B:\\");
  }
  // The stamp is set after the content, since writing the file would replace it with the current
  // time.
  void source_file(const std::string& name, const std::string& content, time_t t) {
    make_file("SRC/" + name, content);
    set_mtime(host("SRC/" + name), t);
  }
  // The stream is a temporary that closes at the end of its statement, so the data is on disk
  // before set_mtime runs. A stream still open there could write later and change the stamp.
  void dest_file(const std::string& name, const std::string& content, time_t t) {
    std::string p = dest_root + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    set_mtime(p, t);
  }
};

// Sizes and times are given for both sides, and the line tells how the source differs from the
// destination: 112 against 100 bytes gives +12, 50 against 150 gives -100. A result of 1 means a
// difference, 0 none.
struct CompareCase {
  const char* what;
  size_t source_size;
  time_t source_time;
  size_t dest_size;
  time_t dest_time;
  const char* line;
  int colour;
  int result;
};

TEST_F(LookupCompareTest, CompareLinesTellWhatDiffers) {
  // 新 stands for a newer source and 旧 for an older one. The row with T0 + 2 has the smallest
  // difference a DOS stamp can hold, and it must still be reported.
  const CompareCase cases[] = {
      {"newer and longer", 112, T0 + 3600, 100, T0, "ファイルの日時（新）・サイズ（+12）が違います", 3, 1},
      {"size only", 112, T0, 100, T0, "ファイルのサイズ（+12）が違います", 3, 1},
      {"stamp only", 100, T0 + 3600, 100, T0, "ファイルの日時（新）が違います", 3, 1},
      {"nothing", 100, T0, 100, T0, "ファイルの日時・サイズは同じです", 5, 0},
      {"older, two seconds", 100, T0, 100, T0 + 2, "ファイルの日時（旧）が違います", 3, 1},
      {"destination 100 bytes larger", 50, T0, 150, T0, "ファイルのサイズ（-100）が違います", 3, 1},
  };
  for (const CompareCase& k : cases) {
    SCOPED_TRACE(k.what);
    fresh_console();
    // The two files are filled with different letters, yet the row "nothing" expects them to be
    // the same: only stamp and size are compared, not the content.
    source_file("F.DAT", std::string(k.source_size, 'x'), k.source_time);
    dest_file("F.DAT", std::string(k.dest_size, 'y'), k.dest_time);
    read_source("A:\\SRC\\");
    int f = index_of("F.DAT");
    ASSERT_GE(f, 0);
    EXPECT_EQ(compare_with_dest(f), k.result);
    EXPECT_EQ(message_line(), k.line);
    EXPECT_EQ(cell_colour(0, 23), k.colour);
    // The message is printed in its own colour, and the current colour has to be back at 7 for
    // whatever is printed next.
    EXPECT_EQ(colour_code, 7);
    EXPECT_EQ(bells(take_output()), 0);
  }
}

TEST_F(LookupCompareTest, CompareWithoutNamesakeOrSourceBeeps) {
  source_file("ONLY.DAT", "abc", T0);
  read_source("A:\\SRC\\");
  int f = index_of("ONLY.DAT");
  // Empties the captured output, so that the bell counted below can come only from the compare.
  take_output();
  EXPECT_EQ(compare_with_dest(f), -1);
  EXPECT_EQ(message_line(), "受け側に同名のファイルがありません");
  EXPECT_EQ(cell_colour(0, 23), 2);
  EXPECT_EQ(bells(take_output()), 1);

  // The cursor file vanished from the source: only the bell.
  std::filesystem::remove(host("SRC/ONLY.DAT"));
  dos_disk_reset();
  // B: still has no namesake, yet its message must not appear: a missing source entry is reported
  // by the bell alone. The message of the first call has to be gone from the line as well.
  EXPECT_EQ(compare_with_dest(f), -1);
  EXPECT_EQ(message_line(), "");
  EXPECT_EQ(bells(take_output()), 1);
}

TEST_F(LookupCompareTest, CompareDoesNothingOnDirectoriesTheParentOrInTheOnePathView) {
  make_dir("SRC/SUB");
  source_file("F.DAT", "abc", T0);
  // One byte longer than the source, so a compare that did run would return 1 and write a message.
  // SUB has no namesake at all and would ring the bell.
  dest_file("F.DAT", "abcd", T0);
  read_source("A:\\SRC\\");
  take_output();
  for (int i : {index_of(".."), index_of("SUB")}) {
    EXPECT_EQ(compare_with_dest(i), 0);
  }
  // A plain assignment, so MF_TWO_PATH is switched off here and does not stay set beside the new
  // flag.
  mode_flags = MF_SWITCHABLE;
  EXPECT_EQ(compare_with_dest(index_of("F.DAT")), 0);
  std::string out = take_output();
  EXPECT_EQ(bells(out), 0);
  EXPECT_EQ(message_line(), "");
}

// Both stamps are T0, so only the size can differ: 7 bytes less 0 for the directory gives +7.
TEST_F(LookupCompareTest, CompareTakesADirectoryNamesakeAsSizeZero) {
  source_file("F.DAT", std::string(7, 'x'), T0);
  std::filesystem::create_directories(dest_root + "/F.DAT");
  set_mtime(dest_root + "/F.DAT", T0);
  read_source("A:\\SRC\\");
  EXPECT_EQ(compare_with_dest(index_of("F.DAT")), 1);
  EXPECT_EQ(message_line(), "ファイルのサイズ（+7）が違います");
}

// The script copies the 12-byte file to D first, then writes the same host file again with 9 bytes
// and copies it to S, hence -3. The -m option of mcopy keeps the stamp; without it both copies
// would get the time of copying.
TEST_F(LookupCompareTest, CompareOnAnImageDrive) {
  // 2020-01-02 13:45:16 on both; the source is 3 bytes shorter.
  ASSERT_TRUE(mount_image('C',
                          "printf 'hello, world' > \"$SRC/F.TXT\"; touch -d '2020-01-02 13:45:16' \"$SRC/F.TXT\"; "
                          "mmd -i \"$IMG\" ::/S ::/D; mcopy -m -i \"$IMG\" \"$SRC/F.TXT\" ::/D/; "
                          "printf 'hello, wo' > \"$SRC/F.TXT\"; touch -d '2020-01-02 13:45:16' \"$SRC/F.TXT\"; "
                          "mcopy -m -i \"$IMG\" \"$SRC/F.TXT\" ::/S/"));
  read_source("C:\\S\\");
  set_dest("C:\\D\\");
  EXPECT_EQ(compare_with_dest(index_of("F.TXT")), 1);
  EXPECT_EQ(message_line(), "ファイルのサイズ（-3）が違います");
}

TEST_F(LookupCompareTest, LookupOnAnImageDrive) {
  ASSERT_TRUE(mount_image('C',
                          "printf 'same' > \"$SRC/F.TXT\"; printf 'only' > \"$SRC/G.TXT\"; "
                          "touch -d '2020-01-02 13:45:16' \"$SRC/F.TXT\" \"$SRC/G.TXT\"; "
                          "mmd -i \"$IMG\" ::/S ::/D; mcopy -m -i \"$IMG\" \"$SRC/F.TXT\" \"$SRC/G.TXT\" ::/S/; "
                          "mcopy -m -i \"$IMG\" \"$SRC/F.TXT\" ::/D/"));
  read_source("C:\\S\\");
  set_dest("C:\\D\\");
  // Marks all entries, so the checks below show which marks the lookup takes away. They compare
  // the whole flag value, so a stray extra flag would fail them too.
  for (int i = 0; i < entry_count; ++i) entry_flags[i] |= EF_MARKED;
  EXPECT_EQ(name_lookup(0, &find_records[0]), 1);
  EXPECT_EQ(entry_flags[index_of("F.TXT")], EF_FOUND) << "same stamp and size: unmarked";
  EXPECT_EQ(entry_flags[index_of("G.TXT")], EF_MARKED) << "missing: still marked";
}

// Marks and found flags after the lookup, per entry.
struct LookupCase {
  const char* name;
  bool dir;
  bool marked_before;
  // How the destination differs from the source entry. OTHER_KIND swaps file and directory under
  // the same name.
  enum { NONE, SAME, OTHER_SIZE, OTHER_TIME, OTHER_KIND } dest;
  bool found_after;
  bool marked_after;
};

TEST_F(LookupCompareTest, LookupFindsNamesakesAndMarksWhatDiffers) {
  // The rule behind the rows: without a namesake the mark stays as it was, an equal namesake
  // clears it, and one that differs in size, stamp or kind sets it, whatever it was before.
  const LookupCase cases[] = {
      {"MISSING.DAT", false, true, LookupCase::NONE, false, true},
      {"MISSOFF.DAT", false, false, LookupCase::NONE, false, false},
      {"SAME.DAT", false, true, LookupCase::SAME, true, false},
      {"SAMEOFF.DAT", false, false, LookupCase::SAME, true, false},
      {"SIZE.DAT", false, false, LookupCase::OTHER_SIZE, true, true},
      {"TIME.DAT", false, false, LookupCase::OTHER_TIME, true, true},
      {"DIRTIME", true, false, LookupCase::OTHER_TIME, true, true},
      {"DIRSAME", true, true, LookupCase::SAME, true, false},
      {"FILEDIR.DAT", false, false, LookupCase::OTHER_KIND, true, true},
      {"DIRFILE", true, false, LookupCase::OTHER_KIND, true, true},
  };
  for (const LookupCase& k : cases) {
    bool dest_dir = k.dest == LookupCase::OTHER_KIND ? !k.dir : k.dir;
    if (k.dir) {
      make_dir("SRC/" + std::string(k.name));
      set_mtime(host("SRC/" + std::string(k.name)), T0);
    } else {
      source_file(k.name, "12345", T0);
    }
    if (k.dest == LookupCase::NONE) continue;
    std::string p = dest_root + "/" + k.name;
    if (dest_dir) {
      std::filesystem::create_directories(p);
    } else {
      // Six bytes against the five of the source for OTHER_SIZE. The single "x" serves DIRFILE,
      // where a file stands in for the directory.
      std::ofstream(p, std::ios::binary) << (k.dest == LookupCase::OTHER_SIZE ? "123456" : k.dir ? "x" : "12345");
    }
    // Stamps differ only for OTHER_TIME, so the other rows test size or kind by itself.
    set_mtime(p, k.dest == LookupCase::OTHER_TIME ? T0 + 10 : T0);
  }
  read_source("A:\\SRC\\");
  for (const LookupCase& k : cases) {
    int i = index_of(k.name);
    ASSERT_GE(i, 0) << k.name;
    if (k.marked_before) entry_flags[i] |= EF_MARKED;
  }
  // Set beforehand, so that a lookup which cleared or judged the parent entry would be noticed
  // below.
  entry_flags[index_of("..")] |= EF_FOUND;
  draw_main_screen();
  take_output();

  int found = name_lookup(0, &find_records[0]);
  int want = 0;
  for (const LookupCase& k : cases) {
    SCOPED_TRACE(k.name);
    int i = index_of(k.name);
    EXPECT_EQ((entry_flags[i] & EF_FOUND) != 0, k.found_after);
    EXPECT_EQ((entry_flags[i] & EF_MARKED) != 0, k.marked_after);
    // The cell shows the new state at once: underlined when found.
    int k_cell = i - list_top;
    int colour = cell_colour(cell_column(k_cell) + 1, cell_row(k_cell));
    // Entry 0 holds the cursor, and its cell has a negative colour. Elsewhere the tens digit tells
    // the underline: 47 / 10 is 4, while plain 7 gives 0.
    if (i != 0) {
      EXPECT_EQ(colour / 10 == 4, k.found_after) << colour;
    }
    // Adds 1 for each row with a namesake: ten rows less the two with NONE make 8, shown as "
    // 8件".
    want += k.found_after;
  }
  EXPECT_EQ(found, want);
  EXPECT_NE(entry_flags[index_of("..")] & EF_FOUND, 0) << "the parent entry is left alone";
  char count[16];
  std::snprintf(count, sizeof count, "%4d件", want);
  EXPECT_EQ(result_field().substr(0, std::strlen(count)), count);
  EXPECT_EQ(cell_colour(72, 22), 4);
  EXPECT_EQ(message_line(), "") << "the progress text is gone";
  EXPECT_EQ(cell_colour(cell_column(0) + 1, cell_row(0)) < 0, true) << "cursor drawn again";
}

TEST_F(LookupCompareTest, LookupWithNoNamesakesLeavesMarksAndCountsZero) {
  source_file("A.DAT", "1", T0);
  source_file("B.DAT", "1", T0);
  read_source("A:\\SRC\\");
  // The old found flag has to go, as no namesake exists any more, while the mark stays.
  entry_flags[index_of("A.DAT")] |= EF_MARKED | EF_FOUND;
  EXPECT_EQ(name_lookup(1, &find_records[0]), 0);
  EXPECT_EQ(entry_flags[index_of("A.DAT")], EF_MARKED);
  EXPECT_EQ(entry_flags[index_of("B.DAT")], 0);
  EXPECT_EQ(result_field(), "   0件 ");
}

TEST_F(LookupCompareTest, LookupSeesSystemFilesOnlyWithTheToggle) {
  source_file("SYS.DAT", "1", T0);
  source_file("HID.DAT", "1", T0);
  dest_file("SYS.DAT", "1", T0);
  dest_file("HID.DAT", "1", T0);
  if (!set_dos_attr("B:\\SYS.DAT", DOS_ATTR_SYSTEM) || !set_dos_attr("B:\\HID.DAT", DOS_ATTR_HIDDEN))
    GTEST_SKIP() << "no extended attributes here";
  read_source("A:\\SRC\\");
  // 0x17 is 0x13 plus 0x04, the system attribute bit of DOS. The hidden file is found with either
  // value.
  for (int attr : {0x13, 0x17}) {
    find_attr = attr;
    name_lookup(0, &find_records[0]);
    EXPECT_NE(entry_flags[index_of("HID.DAT")] & EF_FOUND, 0);
    EXPECT_EQ((entry_flags[index_of("SYS.DAT")] & EF_FOUND) != 0, attr == 0x17);
  }
}

TEST_F(LookupCompareTest, LookupStopsWhereASourceEntryVanished) {
  source_file("A.DAT", "1", T0);
  source_file("B.DAT", "1", T0);
  source_file("C.DAT", "1", T0);
  for (const char* n : {"A.DAT", "B.DAT", "C.DAT"}) dest_file(n, "1", T0);
  read_source("A:\\SRC\\");
  int b = index_of("B.DAT");
  // B may be the last entry of the list, and then there is nothing after it to check.
  int after = b + 1 < entry_count ? b + 1 : -1;
  std::filesystem::remove(host("SRC/B.DAT"));
  dos_disk_reset();
  int found = name_lookup(0, &find_records[0]);
  EXPECT_NE(entry_flags[b] & EF_FOUND, 0) << "counted, not compared";
  if (after >= 0) {
    EXPECT_EQ(entry_flags[after] & EF_FOUND, 0) << "not reached";
  }
  // With B at index 2 the entries are "..", A and B. The parent is not counted, but B is, because
  // its namesake was found before its own source entry turned out to be missing: 2 in all.
  EXPECT_EQ(found, b);  // ".." first, then the files up to B
}

TEST_F(LookupCompareTest, EscDuringTheLookupAsksToContinue) {
  for (const char* n : {"A.DAT", "B.DAT", "C.DAT"}) {
    source_file(n, "1", T0);
    dest_file(n, "1", T0);
  }
  for (const char* answer : {"y", "n"}) {
    SCOPED_TRACE(answer);
    read_source("A:\\SRC\\");
    take_output();
    // Queues ESC as a key pressed during the lookup, ahead of the answer that the question then
    // reads.
    at_this_point([&] { key(SCAN_ESC, 0x1B); });
    keys(answer);
    int found = name_lookup(0, &find_records[0]);
    EXPECT_NE(take_output().find("続行しますか？ (y/n)"), std::string::npos);
    // Answering no stops before the first file is counted; answering yes goes on to all three,
    // with ".." left out.
    EXPECT_EQ(found, *answer == 'y' ? 3 : 0);
    EXPECT_TRUE(script_empty());
  }
}

}  // namespace
