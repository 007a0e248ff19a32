// The function-key guide line, the mode name, the toggles, the drawing of
// the whole view and the key help.
#include <gtest/gtest.h>

#include "program/program.h"
#include "support/listview_support.h"
#include "support/program_fixture.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

// The tests set mode_flags, the options or the entry flags, call a drawing or toggle routine, and
// read the result back from the screen cells. The bottom row holds ten labels whose text and
// colour depend on the view and the chosen operation, and the mode name on row 20 must agree with
// them. The same globals feed the main screen and the key help, so a changed flag shows only after
// the routine that draws it has run.
const int kColumns[10] = {4, 11, 18, 25, 32, 42, 49, 56, 63, 70};

// Screen columns of a Shift_JIS label: NEC's two-byte half-width codes (85h,
// and 86h with a trail below A0h) take one column, other pairs two.
int columns_of(const std::string& s) {
  int cols = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char b = s[i];
    bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    // A lead byte at the very end has no partner and counts as one column. Otherwise the trail
    // byte is skipped with its lead, so it is never measured by itself.
    if (lead && i + 1 < s.size()) {
      unsigned char t = s[i + 1];
      cols += (b == 0x85 || (b == 0x86 && t < 0xA0)) ? 1 : 2;
      ++i;
    } else {
      ++cols;
    }
  }
  return cols;
}

class GuideLineTest : public ListViewTest {
 protected:
  // The guide line as the command loop draws it on entry.
  void draw_guide() { draw_guide_line(); }
  // Labels are six columns wide with one blank between them: 4 + 6 + 1 = 11. After the fifth, at
  // column 32, four blanks from 38 lead to the second group at 42.
  std::string label_at(int key) { return row_text(24, kColumns[key], 6); }
  int colour_at(int key) { return cell_colour(kColumns[key], 24); }
};

TEST_F(GuideLineTest, EveryKeyLabelIsSixColumnsAndTheSystemLabelTwelve) {
  for (int i = 0; i < 50; ++i) EXPECT_EQ(columns_of(label_table[i]), 6) << "label " << i;
  EXPECT_EQ(std::string(label_table[60]), "システム\x85\xCA\x85\xA5\x85\xB0\x85\xD7");  // ﾌｧｲﾙ
  // Four full-width characters make 8 columns and the four half-width codes 4 more, although the
  // label is 16 bytes long.
  EXPECT_EQ(columns_of(label_table[60]), 12);
  EXPECT_EQ(columns_of(label_table[58]), 12);
  EXPECT_STREQ(label_table[50], "削除");
  EXPECT_STREQ(label_table[53], "移動");
  EXPECT_STREQ(label_table[68], "取消");
}

TEST_F(GuideLineTest, OnePathViewWithDeleteChosen) {
  mode_flags = 0;
  draw_guide();
  const char* want[10] = {"送パス", "受パス", "削　除", "属　性", "探　索",
                          "階層下", "確　認", "表　示", "名変更", "終　了"};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(label_at(k), want[k]) << "key " << k;
  EXPECT_EQ(colour_at(2), -6) << "delete chosen: reverse yellow";
  EXPECT_EQ(colour_at(3), -7);
  EXPECT_EQ(colour_at(5), -7) << "階層下 off";
  EXPECT_EQ(colour_at(6), -56) << "確認 on: blinking reverse yellow";
  EXPECT_EQ(colour_at(0), -7);
  EXPECT_EQ(colour_at(9), -7);
  EXPECT_EQ(row_text(20, 0, 4), "削除");
  EXPECT_EQ(cell_colour(0, 20), -4);
  EXPECT_EQ(row_text(24, 10, 1), " ") << "labels are separated by blanks";
  EXPECT_EQ(row_text(24, 38, 4), "    ") << "the groups of five by four";
  // Drawing must end in colour 7, or text written afterwards would take on a label's colour.
  EXPECT_EQ(colour_code, 7);
}

TEST_F(GuideLineTest, TwoPathViewWithMoveChosen) {
  // MF_ALT_OP picks the second operation of the view, here move instead of copy, and with it which
  // of the labels at index 2 and 3 is yellow.
  mode_flags = MF_TWO_PATH | MF_ALT_OP;
  draw_guide();
  const char* want[10] = {"送パス", "受パス", "複　写", "移　動", "検　索",
                          "階層下", "確　認", "ｵﾌﾟｼｮﾝ", "送<>受", "終　了"};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(label_at(k), want[k]) << "key " << k;
  EXPECT_EQ(row_text(20, 0, 4), "移動");
  EXPECT_EQ(colour_at(3), -6);
  EXPECT_EQ(colour_at(2), -7);
  mode_flags = MF_TWO_PATH;
  // show_mode alone repaints the mode name and both operation labels; the whole guide line need
  // not be drawn again.
  show_mode();
  EXPECT_EQ(row_text(20, 0, 4), "複写");
  EXPECT_EQ(colour_at(2), -6);
  EXPECT_EQ(colour_at(3), -7);
}

TEST_F(GuideLineTest, TogglesFollowTheirOwnVariablePerView) {
  mode_flags = 0;
  draw_guide();
  // Discards the drawing of the line, so the blinking sequence found below can only come from the
  // toggle.
  take_output();
  toggle_recurse();
  EXPECT_EQ(opt_recurse, 1);
  EXPECT_EQ(colour_at(5), -56);
  EXPECT_NE(take_output().find("\033[5;43m"), std::string::npos);
  toggle_recurse();
  EXPECT_EQ(colour_at(5), -7);

  toggle_confirm();  // one-path: the delete confirmation
  EXPECT_EQ(opt_confirm_delete, 0);
  EXPECT_EQ(opt_confirm_copy, 1);
  EXPECT_EQ(colour_at(6), -7);

  // The delete confirmation is now off and the copy confirmation still on. The label lights up
  // again because the view decides which of the two variables it shows.
  mode_flags = MF_TWO_PATH;
  draw_guide();
  EXPECT_EQ(colour_at(6), -56) << "two-path f7 shows the copy confirmation";
  toggle_confirm();
  EXPECT_EQ(opt_confirm_copy, 0);
  EXPECT_EQ(opt_confirm_delete, 0);
  EXPECT_EQ(colour_at(6), -7);
}

TEST_F(GuideLineTest, MainScreenDrawsFrameListBracketsAndIndicator) {
  fill_entries(7);
  saved_cursor = 3;
  draw_main_screen();
  EXPECT_EQ(page_size, 90);
  // The list fills rows 1 to 18 inside the frame: 90 entries are 18 rows of five. Scrolling by one
  // row moves 17 rows of 160 bytes, 2720 in all, and the list begins one row into text memory, at
  // A0000h + A0h.
  EXPECT_EQ(scroll_bytes, 2720);
  EXPECT_EQ(list_area_address, 0xA00A0u);
  EXPECT_TRUE(page_shows(3));
  EXPECT_EQ(cell_colour(0, 0), 3) << "the frame is magenta";
  EXPECT_EQ(cell_colour(79, 19), 3);
  EXPECT_NE(cell_text(0, 0), " ");
  EXPECT_NE(cell_text(40, 19), " ");
  EXPECT_EQ(cell_text(0, 22), "[");
  EXPECT_EQ(cell_text(67, 22), "]");
  EXPECT_EQ(cell_text(70, 22), "[");
  EXPECT_EQ(cell_text(79, 22), "]");
  EXPECT_EQ(cell_colour(67, 22), 4);
  EXPECT_EQ(cell_text(0, 24), " ");
  EXPECT_NE(output_of(CON_ERR).find("\033[24;1H\033[s"), std::string::npos)
      << "the start of row 23 is saved";

  // With the system bit in the search mask, the indicator in the bottom left corner appears at the
  // next drawing.
  find_attr = 0x17;
  draw_main_screen();
  EXPECT_EQ(cell_text(0, 24), "a");
}

TEST_F(GuideLineTest, HelpClearsFoundAndDoneKeepsMarksAndLabels) {
  fill_entries(6);
  // Found and done are combined with marked, gone and directory, to show that the help removes the
  // first two and leaves the other bits alone.
  entry_flags[0] = EF_FOUND | EF_MARKED;
  entry_flags[1] = EF_DONE;
  entry_flags[2] = EF_DONE | EF_GONE;
  entry_flags[3] = EF_DIR | EF_FOUND;
  mode_flags = MF_TWO_PATH;
  draw_guide();
  std::string labels = row_text(24);
  int colour4 = colour_at(4);
  show_help(2);
  EXPECT_EQ(entry_flags[0], EF_MARKED);
  EXPECT_EQ(entry_flags[1], 0);
  EXPECT_EQ(entry_flags[2], EF_GONE);
  EXPECT_EQ(entry_flags[3], EF_DIR);
  EXPECT_EQ(saved_cursor, 2);
  EXPECT_EQ(row_text(24), labels);
  EXPECT_EQ(colour_at(4), colour4);
  const char* help = "実行:[CR]/決定:[SPACE]/中断:[ESC]/先頭:[CLR]/切換:[DEL]";
  // The byte count serves as the column count, since a two-byte character here takes two columns.
  EXPECT_EQ(row_text(23, 0, std::strlen(help)), help);
  EXPECT_EQ(cell_colour(0, 23), 5);
  EXPECT_EQ(cell_text(1, 1), "*");
  EXPECT_EQ(cell_text(17, 1), " ") << "the done dot is gone";
  EXPECT_EQ(cell_colour(2, 1), 6) << "found entry no longer underlined";
}

}  // namespace
