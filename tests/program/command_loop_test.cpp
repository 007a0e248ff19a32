// The command loop driven by the scripted keyboard: the screen it draws, the
// quit question, the redraw, the operation choice, the unbound keys and the
// SHIFT and CTRL labels.
#include <gtest/gtest.h>

#include "program/program.h"
#include "support/listview_support.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

// Left edge of each label on the key row 24, index 0 for f1 up to index 9 for f10. Labels are
// seven columns apart, except between f5 at 32 and f6 at 42, so the positions can't be computed
// from one step.
const int kColumns[10] = {4, 11, 18, 25, 32, 42, 49, 56, 63, 70};

// Keys and checks are queued first and then consumed inside run_view, so a test must queue a way
// out, then_quit or a key that ends the view, before it calls run_view.
class LoopTest : public ListViewTest {
 protected:
  // A fresh case listing A.TXT alone in A:'s root; the two-path view has the
  // root as its destination too.
  void fresh_case_with_one_file(bool two_path) {
    // The reset has to precede the listing and the flags. Only the two-path branch writes
    // mode_flags, so a one-path case that follows a two-path one relies on this call to leave the
    // flag clear.
    fresh_case();
    list("", {"A.TXT"});
    if (two_path) {
      mode_flags = MF_TWO_PATH;
      set_dest("A:\\");
    }
  }
};

TEST_F(LoopTest, OnePathScreenHeaderFreeSpaceInfoAndGuide) {
  list("WORK", {"A.TXT", "B.TXT", "SUB\\"});
  then_quit();
  EXPECT_EQ(run_view(), 1);

  // header.size() counts bytes but is passed as a column width. That works because a double-width
  // character is two bytes here: the five characters of the mode name fill columns 0 to 9, which
  // puts the opening bracket in column 11.
  std::string header = "削除モード [ A:\\WORK\\ ]";
  EXPECT_EQ(row_text(20, 0, header.size()), header) << screen_dump();
  EXPECT_EQ(cell_colour(0, 20), -4);
  EXPECT_EQ(cell_colour(11, 20), 4) << "the path is green";

  // free space: drive, ':', ten columns, a blank, the NEC ﾊﾞｲﾄ codes, 残
  EXPECT_EQ(row_text(21, 60, 2), "A:");
  std::string number = row_text(21, 62, 10);
  EXPECT_NE(number.back(), ' ') << "right-aligned: " << number;
  // The amount itself is left open; only digits, blanks and a size letter may appear in the ten
  // columns.
  EXPECT_EQ(number.find_first_not_of(" 0123456789KMGTPE"), std::string::npos) << number;
  EXPECT_EQ(row_text(21, 72, 1), " ");
  // Bytes and columns differ here: each of these half-width characters is a two-byte code in a
  // single column, so three columns return six bytes and the next text starts at column 76.
  EXPECT_EQ(row_text(21, 73, 3), "\x85\xF3\x85\xB0\x85\xC2");  // NEC half-width ﾊﾞｲﾄ
  EXPECT_EQ(row_text(21, 76, 2), "残");
  for (int x : {60, 61, 62, 71, 72, 73, 76}) EXPECT_EQ(cell_colour(x, 21), 47) << "column " << x;

  // the cursor entry's information line and the list
  EXPECT_EQ(row_text(22, 2, 2), "..");
  EXPECT_EQ(row_text(22, 14, 10), " <DIR>    ");
  // A list cell is the name padded to eight columns plus four for the extension, where a directory
  // shows a backslash. Cells start 16 columns apart, so entries 0, 1 and 3 are at columns 2, 18
  // and 50.
  EXPECT_EQ(row_text(1, 2, 12), "..      \\   ");
  EXPECT_EQ(cell_colour(2, 1), -7);
  EXPECT_EQ(row_text(1, 18, 12), "A       .TXT");
  EXPECT_EQ(row_text(1, 50, 12), "SUB     \\   ");
  EXPECT_EQ(row_text(24, 4, 6), "送パス");
  EXPECT_EQ(cell_colour(18, 24), -6);
  EXPECT_EQ(row_text(23, 0, 20), "終了しますか？ (y/n)");
}

TEST_F(LoopTest, TwoPathHeaderAndFreeSpaceOfTheDestination) {
  list("SRC", {"A.TXT"});
  mount_drive('B');
  mode_flags = MF_TWO_PATH;
  set_dest("B:\\");
  then_quit();
  EXPECT_EQ(run_view(), 1);
  std::string header = "複写モード [ A:\\SRC\\ ] --> [ B:\\ ]";
  EXPECT_EQ(row_text(20, 0, header.size()), header) << screen_dump();
  // The source is on A:, so a figure taken from the wrong path would show up as the wrong drive
  // letter.
  EXPECT_EQ(row_text(21, 60, 2), "B:");
  EXPECT_EQ(row_text(24, 56, 6), "ｵﾌﾟｼｮﾝ");
}

TEST_F(LoopTest, QuitQuestionNoAndEscKeepTheViewYesEndsIt) {
  list("", {"A.TXT", "B.TXT"});
  int label_colour_while_asked = 0;
  int question_colour = 0;
  press_f(10);
  keys("x");  // ignored by the question; the check below runs while it waits
  // Runs while the "x" is being read, when f10 has already put up the question. The colours are
  // stored in locals and compared after the run.
  at_this_point([&] {
    label_colour_while_asked = cell_colour(70, 24);
    question_colour = cell_colour(0, 23);
  });
  keys("n");
  press_f(10);
  press(SCAN_ESC);
  at_this_point([&] {
    EXPECT_EQ(row_text(23), std::string(80, ' ')) << "the question is cleared after no";
    EXPECT_EQ(cell_colour(70, 24), -7) << "f10 normal again";
  });
  // Moves the cursor off entry 0. Without this step the saved_cursor check at the end would hold
  // even if a yes did write the cursor back.
  press(SCAN_RIGHT);
  press_f(10);
  keys("x");  // ignored
  keys("Y");
  EXPECT_EQ(run_view(), 1);
  EXPECT_EQ(label_colour_while_asked, -6);
  EXPECT_EQ(question_colour, 3);
  EXPECT_EQ(saved_cursor, 0) << "a yes does not write the cursor back";
}

TEST_F(LoopTest, InsRequestsARedrawAndKeepsTheCursor) {
  list("", {"A.TXT", "B.TXT", "C.TXT"});
  press(SCAN_RIGHT);
  press(SCAN_RIGHT);
  press(SCAN_INS);
  // INS ends the view by itself, so no quit is queued; 0 tells a view that wants to be run again
  // from the 1 of a confirmed quit.
  EXPECT_EQ(run_view(), 0);
  EXPECT_EQ(mode_flags & MF_REDRAW, MF_REDRAW);
  EXPECT_EQ(saved_cursor, 2);
  EXPECT_NE(output_of(CON_ERR).rfind("\033[2J"), std::string::npos);
}

TEST_F(LoopTest, OperationChoiceMovesTheHighlightAndTheModeName) {
  list("SRC", {"A.TXT"});
  mount_drive('B');
  mode_flags = MF_TWO_PATH;
  set_dest("B:\\");
  press_f(4);
  after_the_command([&] {
    EXPECT_EQ(row_text(20, 0, 10), "移動モード");
    EXPECT_EQ(cell_colour(25, 24), -6);
    EXPECT_EQ(cell_colour(18, 24), -7);
    EXPECT_EQ(mode_flags & 3, 3);
  });
  press_f(3);
  after_the_command([&] {
    EXPECT_EQ(row_text(20, 0, 10), "複写モード");
    EXPECT_EQ(cell_colour(18, 24), -6);
    EXPECT_EQ(cell_colour(25, 24), -7);
    // The whole word is compared, not just the low two bits, so f3 must leave nothing behind that
    // f4 had added to MF_TWO_PATH.
    EXPECT_EQ(mode_flags, MF_TWO_PATH);
  });
  then_quit();
  EXPECT_EQ(run_view(), 1);
}

struct BellCase {
  const char* what;
  bool two_path;
  // A callable rather than a key code, because the table is built before the loop and the key must
  // be queued after the case has been reset.
  std::function<void()> press_key;
  int bells;
};

// The CTRL keys without a one-path binding are silent while every other
// unbound key beeps.
TEST_F(LoopTest, UnboundKeysBeepExceptTheCtrlKeysOfTheOnePathView) {
  const BellCase cases[] = {
      {"ESC in the list", false, [] { press(SCAN_ESC); }, 1},
      {"a letter", false, [] { keys("q"); }, 1},
      {"CTRL+f1", true, [] { press_ctrl_f(1); }, 1},
      {"CTRL+f6 in the one-path view does nothing", false, [] { press_ctrl_f(6); }, 0},
      {"CTRL+f10 in the one-path view does nothing", false, [] { press_ctrl_f(10); }, 0},
      {"f6 toggles without a beep", false, [] { press_f(6); }, 0},
  };
  for (const BellCase& bc : cases) {
    SCOPED_TRACE(bc.what);
    fresh_case_with_one_file(bc.two_path);
    bc.press_key();
    then_quit();
    EXPECT_EQ(run_view(), 1);
    // The count covers the whole run, so the quit keys have to be silent too for the expected
    // numbers to hold.
    EXPECT_EQ(bells(output_of(CON_OUT)), bc.bells);
  }
}

TEST_F(LoopTest, ShiftAndCtrlHeldShowTheirLabelsAndGiveTheRowBack) {
  struct OverlayCase {
    const char* what;
    bool two_path;
    uint8_t state;
    std::vector<std::string> labels;
  };
  // Three full-width spaces, six columns like the other labels. Six ordinary blanks would look the
  // same on screen but fail the comparison.
  const std::string blank = "　　　";
  const OverlayCase cases[] = {
      {"SHIFT, one-path", false, 0x01,
       {"全決定", "全取消", "再読込", "シス含", "並　替", "実　行", "デ作成", "ダンプ", "名探索", "ＤＯＳ"}},
      {"SHIFT, two-path", true, 0x01,
       {"全決定", "全取消", "再読込", "シス含", "並　替", "実　行", "デ作成", "比　較", "受≒送", "ＤＯＳ"}},
      {"CTRL, one-path: blank fields", false, 0x10,
       {blank, blank, blank, blank, blank, blank, blank, blank, blank, blank}},
      {"CTRL, two-path", true, 0x10,
       {blank, blank, blank, blank, blank, "表　示", "名変更", "ダンプ", "名探索", "探　索"}},
      {"SHIFT and CTRL: CTRL decides", true, 0x11,
       {blank, blank, blank, blank, blank, "表　示", "名変更", "ダンプ", "名探索", "探　索"}},
  };
  for (const OverlayCase& oc : cases) {
    SCOPED_TRACE(oc.what);
    fresh_case_with_one_file(oc.two_path);
    std::string row_before;
    std::vector<int> colours_before;
    // Taken before the modifier changes, as the reference for the last check. The lambdas hold
    // references to this iteration's locals, which stay alive because run_view is called before
    // the iteration ends.
    at_this_point([&] {
      row_before = row_text(24);
      for (int x = 0; x < 80; ++x) colours_before.push_back(cell_colour(x, 24));
    });
    shift(oc.state);
    at_this_point([&] {
      for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(row_text(24, kColumns[k], 6), oc.labels[k]) << "key " << k;
        EXPECT_EQ(cell_colour(kColumns[k], 24), -7) << "key " << k;
      }
    });
    shift(0);
    at_this_point([&] {
      // Text alone would miss a lost highlight on the current operation's label, so the colours of
      // all 80 columns are compared as well.
      EXPECT_EQ(row_text(24), row_before);
      for (int x = 0; x < 80; ++x) EXPECT_EQ(cell_colour(x, 24), colours_before[x]) << "column " << x;
    });
    then_quit();
    EXPECT_EQ(run_view(), 1);
  }
}

TEST_F(LoopTest, HelpKeyRedrawsWithTheHelpLineAndKeepsTheCursor) {
  list("", {"A.TXT", "B.TXT", "C.TXT"});
  // Flags are planted by hand to show which ones the help redraw drops: EF_FOUND and EF_DONE must
  // go, EF_MARKED must stay.
  entry_flags[0] |= EF_FOUND;
  entry_flags[1] |= EF_MARKED | EF_DONE;
  press(SCAN_RIGHT);
  press(SCAN_HELP);
  after_the_command([&] {
    EXPECT_EQ(row_text(23, 0, 9), "実行:[CR]");
    EXPECT_EQ(cell_colour(18, 1), -6) << "cursor stays on the marked entry";
    EXPECT_EQ(entry_flags[0], 0);
    EXPECT_EQ(entry_flags[1], EF_MARKED);
  });
  press(SCAN_INS);
  EXPECT_EQ(run_view(), 0);
  EXPECT_EQ(saved_cursor, 1);
}

// The views through the real work cycle: DEL to the one-path view and
// back, then f2 with an empty line to a plain one-path cycle where DEL does
// nothing; the marks and the listing survive every switch.
TEST_F(LoopTest, ViewSwitchesThroughTheWorkCycle) {
  make_dir("SRC");
  make_file("SRC/A.TXT");
  make_dir("DST");
  const char* paths[] = {"A:\\SRC", "A:\\DST"};
  auto header = [] {
    std::string row = row_text(20);
    // Cuts the padding blanks. On an entirely blank row find_last_not_of returns npos, the added 1
    // wraps it to 0, and the result is an empty string.
    return row.substr(0, row.find_last_not_of(' ') + 1);
  };
  keys(" ");  // the disk prompt
  press(SCAN_RIGHT);
  keys(" ");  // marks A.TXT, the entry after ".."
  press(SCAN_DEL);
  after_the_command([&] {
    EXPECT_EQ(header(), "削除モード [ A:\\SRC\\ ]");
    EXPECT_EQ(row_text(24, 18, 6), "削　除");
    // MF_SWITCHABLE marks a one-path view that still holds its destination, which lets the next
    // DEL return to A:\DST\. The empty f2 line further down leaves the flags at 0, so DEL has
    // nothing to return to.
    EXPECT_EQ(mode_flags, MF_SWITCHABLE);
  });
  press(SCAN_DEL);
  after_the_command([&] {
    EXPECT_EQ(header(), "複写モード [ A:\\SRC\\ ] --> [ A:\\DST\\ ]");
    EXPECT_EQ(mode_flags, MF_TWO_PATH);
  });
  press_f(2);
  keys("\x0c\r");  // HOME/CLR empties the field, RETURN takes the empty line
  after_the_command([&] {
    EXPECT_EQ(header(), "削除モード [ A:\\SRC\\ ]");
    EXPECT_EQ(mode_flags, 0);
  });
  press(SCAN_DEL);
  after_the_command([&] { EXPECT_EQ(mode_flags, 0) << "no destination is held"; });
  then_quit();
  EXPECT_EQ(run_work_cycle(2, paths), 1);
  int marked = 0;
  for (int i = 0; i < entry_count; ++i) marked += (entry_flags[i] & EF_MARKED) != 0;
  EXPECT_EQ(marked, 1) << "the mark survived the switches";
}

// Each binding reaches its command: the state the loop leaves behind.
TEST_F(LoopTest, KeysReachTheirCommandsInTheTwoPathView) {
  struct Binding {
    const char* what;
    std::function<void()> press_keys;
    // Also decides the expected result of run_view: plain MF_TWO_PATH stands for a view that was
    // quit, any further flag for one that ended by itself.
    int want_flags;
    std::string want_source, want_dest;
  };
  const Binding bindings[] = {
      {"f9 exchanges source and destination", [] { press_f(9); }, MF_TWO_PATH | MF_REDRAW, "A:\\DST\\",
       "A:\\SRC\\"},
      {"SHIFT+f3 reloads", [] { press_shift_f(3); }, MF_TWO_PATH | MF_REDRAW, "A:\\SRC\\", "A:\\DST\\"},
      {"SHIFT+f9 takes the source's directory on the destination drive: the same path here",
       [] {
         press_shift_f(9);
         press_f(10);
         keys("y");
       },
       MF_TWO_PATH, "A:\\SRC\\", "A:\\DST\\"},
      {"DEL switches to the one-path view", [] { press(SCAN_DEL); }, MF_SWITCHABLE | MF_SWITCH, "A:\\SRC\\",
       "A:\\DST\\"},
      {"f2 with a path changes the destination",
       [] {
         press_f(2);
         // The literal is split because a hex escape takes in every hex digit that follows;
         // written in one piece, the "A" of the path would become part of \x0c.
         keys("\x0c" "A:\\OTHER\r");
       },
       MF_TWO_PATH | MF_SWITCH, "A:\\SRC\\", "A:\\OTHER\\"},
      {"CR on a directory opens it",
       [] {
         press(SCAN_RIGHT);  // SUB, after ".."
         press(SCAN_CR);
       },
       MF_TWO_PATH | MF_REDRAW, "A:\\SRC\\SUB\\", "A:\\DST\\"},
  };
  make_dir("DST");
  make_dir("OTHER");
  make_file("DST/D.TXT");
  for (const Binding& b : bindings) {
    SCOPED_TRACE(b.what);
    fresh_case();
    list("SRC", {"SUB\\", "A.TXT"});
    make_file("SRC/SUB/IN.TXT");
    mode_flags = MF_TWO_PATH;
    set_dest("A:\\DST\\");
    b.press_keys();
    int result = run_view();
    // Only the SHIFT+f9 row expects 1. That command leaves the loop running, so its lambda queues
    // f10 and "y" itself; the other commands end the view with 0.
    EXPECT_EQ(result, b.want_flags == MF_TWO_PATH ? 1 : 0);
    // MF_SWITCH and MF_REDRAW are still set here because run_view is called directly, without the
    // work cycle around it.
    EXPECT_EQ(mode_flags, b.want_flags);
    EXPECT_EQ(std::string(source_path, source_len), b.want_source);
    EXPECT_EQ(std::string(dest_path, dest_len), b.want_dest);
  }
}

// The paging keys through the keyboard: SHIFT held with ROLL UP pages,
// SHIFT+HOME/CLR and HOME/CLR jump. A check placed after a key runs while
// that key is read, so it sees what the key before it did.
TEST_F(LoopTest, PagingKeysThroughTheKeyboardWithTwoHundredEntries) {
  std::vector<std::string> names;
  for (int i = 0; i < 199; ++i) {
    char n[16];
    // Zero padding keeps name order and number order the same, so F198.DAT is the last entry,
    // index 199.
    std::snprintf(n, sizeof n, "F%03d.DAT", i);
    names.push_back(n);
  }
  list("BIG", names);  // ".." and 199 files
  // The expected positions below are worked out from 200 entries, so the test stops here if the
  // listing differs.
  ASSERT_EQ(entry_count, 200);
  shift(1);
  press(SCAN_ROLL_UP);
  shift(0);
  press(SCAN_SHIFT_HOME_CLR);
  at_this_point([] {
    EXPECT_EQ(list_top, 90) << "SHIFT+ROLL UP showed the next page";
    EXPECT_TRUE(page_shows(90));
  });
  press(SCAN_HOME_CLR);
  at_this_point([] {
    // A page holds 90 entries, so with 200 in the list the last page starts at 200 - 90 = 110 and
    // shows 110 to 199.
    EXPECT_EQ(list_top, 110) << "SHIFT+HOME/CLR put the last entry in the bottom row";
    EXPECT_TRUE(page_shows(199));
  });
  // Serves twice: its read triggers the check on HOME/CLR, and the key then ends the view, writing
  // back the cursor that HOME/CLR had put on entry 0.
  press(SCAN_INS);
  at_this_point([] {
    EXPECT_EQ(list_top, 0) << "HOME/CLR went back to the first page";
    EXPECT_TRUE(page_shows(0));
  });
  EXPECT_EQ(run_view(), 0);
  EXPECT_EQ(saved_cursor, 0);
}

}  // namespace
