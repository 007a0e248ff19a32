// Marking one entry or all of them, the overwrite question, and the sort by
// name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "support/listview_support.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

class MarkingTest : public ListViewTest {
 protected:
  void SetUp() override {
    ListViewTest::SetUp();
    list_top = 0;
    page_size = 90;
  }
  void draw() {
    saved_cursor = 0;
    draw_main_screen();
  }
};

struct OverwriteCase {
  const char* what;
  int view_flags;
  int confirm_copy;
  bool namesake;
  const char* answer;  // nullptr: no question expected
  bool marked_after;
};

TEST_F(MarkingTest, SpaceAsksBeforeMarkingAnEntryTheDestinationAlreadyHas) {
  const OverwriteCase cases[] = {
      {"two-path, 確認 on, namesake, no", MF_TWO_PATH, 1, true, "n", false},
      {"two-path, 確認 on, namesake, yes", MF_TWO_PATH, 1, true, "y", true},
      // ESC answers no: the yes/no reader takes it so
      {"two-path, 確認 on, namesake, ESC is no", MF_TWO_PATH, 1, true, "\x1b", false},
      {"two-path, 確認 on, no namesake", MF_TWO_PATH, 1, false, nullptr, true},
      {"two-path, 確認 off", MF_TWO_PATH, 0, true, nullptr, true},
      {"one-path never asks", 0, 1, true, nullptr, true},
  };
  std::string dest = mount_drive('B');
  for (const OverwriteCase& oc : cases) {
    SCOPED_TRACE(oc.what);
    fresh_console();
    list("SRC", {"A.TXT", "B.TXT"});
    std::filesystem::remove(dest + "/A.TXT");
    if (oc.namesake) std::ofstream(dest + "/A.TXT") << "old";
    set_dest("B:\\");
    mode_flags = oc.view_flags;
    opt_confirm_copy = oc.confirm_copy;
    draw();
    bool asked = false;
    if (oc.answer != nullptr) {
      at_this_point([&] {
        asked = true;
        EXPECT_EQ(row_text(23, 0, 22), "上書きしますか？ (y/n)");
      });
      keys(oc.answer);
    }
    int c = toggle_mark(1);
    EXPECT_EQ(asked, oc.answer != nullptr);
    EXPECT_EQ((entry_flags[1] & EF_MARKED) != 0, oc.marked_after);
    EXPECT_EQ(c, 2) << "the cursor moves on";
    EXPECT_EQ(cell_text(17, 1), oc.marked_after ? "*" : " ");
    EXPECT_EQ(cell_colour(34, 1), -7) << "the cursor is on the next entry";
    EXPECT_TRUE(script_empty());
    if (oc.marked_after) {
      // unmarking never asks, even with the namesake there
      int back = toggle_mark(1);
      EXPECT_EQ(back, 2);
      EXPECT_EQ(entry_flags[1] & EF_MARKED, 0);
    }
  }
}

TEST_F(MarkingTest, DestinationSearchUsesTheSearchAttribute) {
  std::string dest = mount_drive('B');
  list("SRC", {"S.SYS", "H.TXT"});
  std::ofstream(dest + "/S.SYS") << "x";
  std::ofstream(dest + "/H.TXT") << "x";
  if (!set_dos_attr("B:\\S.SYS", 0x04) || !set_dos_attr("B:\\H.TXT", 0x02))
    GTEST_SKIP() << "host cannot store DOS attributes";
  set_dest("B:\\");
  mode_flags = MF_TWO_PATH;
  draw();
  toggle_mark(1);  // system namesake not seen with 0x13: no question
  EXPECT_TRUE(entry_flags[1] & EF_MARKED);
  keys("n");
  toggle_mark(2);  // hidden namesake always seen
  EXPECT_FALSE(entry_flags[2] & EF_MARKED);
  toggle_mark(1);  // unmark
  find_attr = 0x17;
  keys("n");
  toggle_mark(1);
  EXPECT_FALSE(entry_flags[1] & EF_MARKED) << "with system files included the namesake is found";
  EXPECT_TRUE(script_empty());
}

TEST_F(MarkingTest, SpaceOnVanishedParentOrGoneEntries) {
  list("SRC", {"A.TXT", "B.TXT", "C.TXT"});
  entry_flags[3] |= EF_GONE;
  draw();
  std::filesystem::remove(host("SRC/A.TXT"));
  take_output();
  int c = toggle_mark(1);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(entry_flags[1], EF_GONE) << "vanished: flagged gone, not marked";
  EXPECT_EQ(bells(output_of(CON_OUT)), 1);
  EXPECT_EQ(cell_colour(18, 1), 2) << "drawn as deleted";

  EXPECT_EQ(toggle_mark(0), 1) << "'..' is never marked but the cursor moves";
  EXPECT_EQ(entry_flags[0], EF_PARENT | EF_DIR);
  EXPECT_EQ(toggle_mark(3), 3) << "the last entry stays put";
  EXPECT_EQ(entry_flags[3], EF_GONE);
}

TEST_F(MarkingTest, MarkAllSkipsParentAndGoneAndUnmarkAllClearsOnlyMarks) {
  fill_entries(120);
  set_entry(0, "..", EF_PARENT | EF_DIR);
  entry_flags[5] = EF_GONE | EF_DONE;
  entry_flags[6] = EF_DONE;
  entry_flags[100] = EF_FOUND;
  draw();
  int c = mark_all(7);
  EXPECT_EQ(c, 7);
  for (int i = 0; i < 120; ++i) {
    bool want = i != 0 && i != 5;
    EXPECT_EQ((entry_flags[i] & EF_MARKED) != 0, want) << "entry " << i;
  }
  EXPECT_EQ(cell_text(1 + 16 * 1, 2), "*") << "entry 6 on the page shows its mark";
  EXPECT_EQ(cell_colour(2 + 16 * 2, 2), -6) << "cursor entry 7 highlighted";
  EXPECT_EQ(row_text(23), std::string(80, ' '));
  EXPECT_NE(output().find("只今、全部を決定中です"), std::string::npos);

  entry_flags[0] |= EF_MARKED;  // as a name lookup could leave it
  c = unmark_all(7, 0xFD);
  for (int i = 0; i < 120; ++i) EXPECT_EQ(entry_flags[i] & EF_MARKED, 0) << "entry " << i;
  EXPECT_EQ(entry_flags[5], EF_GONE | EF_DONE);
  EXPECT_EQ(entry_flags[6], EF_DONE);
  EXPECT_EQ(entry_flags[100], EF_FOUND);
  EXPECT_EQ(entry_flags[0], EF_PARENT | EF_DIR);
  EXPECT_NE(output().find("只今、決定の取消中です"), std::string::npos);
}

struct SortCase {
  const char* what;
  std::vector<std::pair<std::string, uint8_t>> before;
  std::vector<std::string> after;  // the non-gone names in order
};

TEST_F(MarkingTest, SortOrdersByTheSlotWithTheSeparatorReadAsADot) {
  const SortCase cases[] = {
      {"base field first, then the extension: as MS-DOS names pad with blanks",
       {{"README.TXT", 0}, {"READ.ME", 0}, {"READ", EF_DIR}},
       {"READ", "READ.ME", "README.TXT"}},
      {"a shorter base before a longer one that begins with it",
       {{"ABC", 0}, {"AB", 0}, {"AB.Z", 0}, {"A", EF_DIR}},
       {"A", "AB", "AB.Z", "ABC"}},
      {"'..' stays first",
       {{"..", EF_PARENT | EF_DIR}, {"Z", 0}, {"B", EF_DIR}, {"A", 0}},
       {"..", "A", "B", "Z"}},
      {"Shift_JIS names after ASCII letters and digits",
       {{"\x83\x5C\x83\x74\x83\x67", 0}, {"ZZ", 0}, {"9", 0}},  // ソフト
       {"9", "ZZ", "\x83\x5C\x83\x74\x83\x67"}},
      {"gone entries move behind all others",
       {{"C", EF_GONE}, {"B", 0}, {"A", EF_GONE | EF_DONE}, {"D", EF_MARKED}},
       {"B", "D"}},
  };
  for (const SortCase& sc : cases) {
    SCOPED_TRACE(sc.what);
    fresh_console();
    int n = 0;
    int gone = 0;
    for (const auto& [name, flags] : sc.before) {
      set_entry(n++, name, flags);
      if (flags & EF_GONE) ++gone;
    }
    entry_count = n;
    std::vector<std::pair<std::string, uint8_t>> pairs;
    for (int i = 0; i < n; ++i) pairs.emplace_back(entry_names[i], entry_flags[i]);
    draw();
    sort_entries(0);
    for (size_t i = 0; i < sc.after.size(); ++i) {
      bool dir = false;
      for (const auto& [name, flags] : sc.before)
        if (name == sc.after[i]) dir = flags & EF_DIR;
      EXPECT_EQ(std::string(entry_names[i]), slot_of(sc.after[i], dir)) << "position " << i;
    }
    for (int i = static_cast<int>(sc.after.size()); i < n; ++i)
      EXPECT_TRUE(entry_flags[i] & EF_GONE) << "position " << i;
    // flags travel with their slots
    for (int i = 0; i < n; ++i) {
      bool found = false;
      for (const auto& [slot, flags] : pairs)
        if (slot == entry_names[i]) found = flags == entry_flags[i];
      EXPECT_TRUE(found) << "entry " << entry_names[i] << " lost its flags";
    }
    EXPECT_EQ(gone, n - static_cast<int>(sc.after.size()));
  }
}

// A full table of 1,024 names in random order comes out in the order of
// the keys, each slot with its own flags.
TEST_F(MarkingTest, SortOfAFullTableMatchesAnOrderingOfTheKeys) {
  std::mt19937 rng(1234);
  const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$";
  std::set<std::string> seen;
  std::vector<std::pair<std::string, uint8_t>> table;
  while (table.size() < 1024) {
    std::string base, ext;
    for (int i = 0, n = 1 + rng() % 8; i < n; ++i) base += chars[rng() % (sizeof chars - 1)];
    for (int i = 0, n = rng() % 4; i < n; ++i) ext += chars[rng() % (sizeof chars - 1)];
    std::string name = ext.empty() ? base : base + "." + ext;
    if (!seen.insert(name).second) continue;
    uint8_t flags = (rng() % 5 == 0 ? EF_DIR : 0) | (rng() % 7 == 0 ? EF_MARKED : 0);
    table.emplace_back(name, flags);
  }
  for (size_t i = 0; i < table.size(); ++i) set_entry(static_cast<int>(i), table[i].first, table[i].second);
  entry_count = 1024;
  std::vector<std::pair<std::string, uint8_t>> want;
  for (int i = 0; i < entry_count; ++i) want.emplace_back(entry_names[i], entry_flags[i]);
  auto key = [](std::string s) {
    s[8] = '.';
    return s;
  };
  std::sort(want.begin(), want.end(), [&](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
  draw();
  sort_entries(0);
  for (int i = 0; i < entry_count; ++i) {
    ASSERT_EQ(std::string(entry_names[i]), want[i].first) << "position " << i;
    ASSERT_EQ(entry_flags[i], want[i].second) << "position " << i;
  }
}

TEST_F(MarkingTest, SortKeepsTheCursorCellAndShowsItsMessage) {
  list("", {"D.TXT", "C.TXT", "B.TXT", "A.TXT"});
  entry_flags[0] |= EF_MARKED;  // D
  draw();
  saved_cursor = 0;
  sort_entries(1);
  EXPECT_EQ(saved_cursor, 1);
  EXPECT_EQ(row_text(1, 18, 12), "B       .TXT") << "cursor cell now shows what sorted there";
  EXPECT_EQ(cell_colour(18, 1), -7);
  EXPECT_EQ(cell_colour(2, 1), 7) << "only one cursor";
  EXPECT_EQ(cell_text(49, 1), "*") << "D kept its mark at its new place";
  EXPECT_NE(output().find("只今、名前を並べ換え中です"), std::string::npos);
  EXPECT_EQ(row_text(23), std::string(80, ' '));
}

}  // namespace
