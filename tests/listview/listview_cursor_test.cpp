// Cursor moves, one-row scrolls, paging and jumps over synthetic lists,
// checked on the emulated text memory after every step.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "support/listview_support.h"
#include "support/program_fixture.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

enum Op { RIGHT, LEFT, UP, DOWN, HOME, END, ROLL_UP, ROLL_DOWN, PAGE_FWD, PAGE_BACK };

int apply(Op op, int c) {
  switch (op) {
    case RIGHT: return cursor_right(c);
    case LEFT: return cursor_left(c);
    case UP: return cursor_up(c);
    case DOWN: return cursor_down(c);
    case HOME: return jump_home(c, 0);
    case END: return jump_home(c, 1);
    case ROLL_UP: return roll_up(c);
    case ROLL_DOWN: return roll_down(c);
    case PAGE_FWD: return page_forward(c);
    case PAGE_BACK: return page_back(c);
  }
  return c;
}

const char* op_name(Op op) {
  static const char* names[] = {"RIGHT", "LEFT", "UP", "DOWN", "HOME/CLR", "SHIFT+HOME/CLR",
                                "ROLL UP", "ROLL DOWN", "SHIFT+ROLL UP", "SHIFT+ROLL DOWN"};
  return names[op];
}

struct Step {
  Op op;
  int want_top;
  int want_c;
};

struct Walk {
  const char* what;
  int n, top, c;
  std::vector<Step> steps;
};

class CursorTest : public ListViewTest {
 protected:
  // Draws the view with the cursor at c on the page from top.
  void start(int n, int top, int c) {
    fill_entries(n);
    list_top = top;
    saved_cursor = c;
    draw_main_screen();
    ASSERT_TRUE(page_shows(c));
  }
};

const Walk kWalks[] = {
    {"RIGHT on the last entry does nothing", 10, 0, 9, {{RIGHT, 0, 9}}},
    {"LEFT on entry 0 does nothing", 10, 0, 0, {{LEFT, 0, 0}}},
    {"UP in the top row of the first page does nothing", 10, 0, 3, {{UP, 0, 3}}},
    {"91 entries: DOWN from 85 scrolls one row onto entry 90", 91, 0, 85, {{DOWN, 5, 90}}},
    {"91 entries: DOWN from 87 lands on entry 90 too", 91, 0, 87, {{DOWN, 5, 90}}},
    {"12 entries: DOWN on 7 above a missing entry does nothing", 12, 0, 7, {{DOWN, 0, 7}}},
    {"DOWN within the page", 12, 0, 6, {{DOWN, 0, 11}}},
    {"RIGHT on the last cell of a full page scrolls", 200, 0, 89, {{RIGHT, 5, 90}}},
    {"LEFT on the top-left cell with top > 0 scrolls back", 200, 5, 5, {{LEFT, 0, 4}}},
    {"UP in the top row with top > 0 scrolls back", 200, 10, 12, {{UP, 5, 7}}},
    {"at most 90 entries: rolling and paging do nothing",
     90,
     0,
     40,
     {{ROLL_UP, 0, 40}, {ROLL_DOWN, 0, 40}, {PAGE_FWD, 0, 40}, {PAGE_BACK, 0, 40}}},
    {"HOME/CLR alternates between entry 0 and the last entry", 30, 0, 12,
     {{HOME, 0, 0}, {HOME, 0, 29}, {HOME, 0, 0}}},
    {"HOME/CLR on a later page goes to the first page, then to its last cell", 200, 90, 120,
     {{HOME, 0, 0}, {HOME, 0, 89}}},
    {"200 entries: SHIFT+ROLL UP twice, a third press does nothing", 200, 0, 7,
     {{PAGE_FWD, 90, 90}, {PAGE_FWD, 180, 180}, {PAGE_FWD, 180, 180}}},
    {"200 entries: SHIFT+ROLL DOWN from 180 gives 90, then 0, then nothing", 200, 180, 185,
     {{PAGE_BACK, 90, 90}, {PAGE_BACK, 0, 0}, {PAGE_BACK, 0, 0}}},
    {"200 entries: SHIFT+ROLL DOWN from 45 gives 0", 200, 45, 50, {{PAGE_BACK, 0, 0}}},
    {"200 entries: SHIFT+HOME/CLR shows the last entry in the bottom row, again goes to the page's first",
     200, 0, 3, {{END, 110, 199}, {END, 110, 110}, {END, 110, 199}}},
    {"SHIFT+HOME/CLR without a later page stays on the page", 50, 0, 3, {{END, 0, 49}, {END, 0, 0}}},
    {"ROLL UP keeps the cursor's screen place", 200, 0, 42, {{ROLL_UP, 5, 47}, {ROLL_DOWN, 0, 42}}},
    {"ROLL UP in the bottom row with fewer than 5 after keeps the entry", 198, 105, 193,
     {{ROLL_UP, 110, 193}, {ROLL_UP, 110, 193}}},
    {"DOWN in the bottom row with a partly filled next row clamps to the last entry", 93, 0, 89,
     {{DOWN, 5, 92}}},
    {"a long walk right across a page edge and back", 100, 0, 88,
     {{RIGHT, 0, 89}, {RIGHT, 5, 90}, {RIGHT, 5, 91}, {LEFT, 5, 90}, {LEFT, 5, 89}}},
};

TEST_F(CursorTest, WalksOverTheListKeepTheScreenAndIndicesInStep) {
  for (const Walk& w : kWalks) {
    SCOPED_TRACE(w.what);
    fresh_console();
    start(w.n, w.top, w.c);
    int c = w.c;
    for (const Step& s : w.steps) {
      SCOPED_TRACE(op_name(s.op));
      c = apply(s.op, c);
      EXPECT_EQ(list_top, s.want_top);
      EXPECT_EQ(c, s.want_c);
      EXPECT_TRUE(page_shows(c));
    }
  }
}

// The one-row scroll moves text memory and draws only the new bottom row
// (and the two cursor cells); paging redraws the whole list area.
TEST_F(CursorTest, OneRowScrollDrawsOnlyTheNewRowWhilePagingRedrawsAll) {
  start(300, 0, 40);
  take_output();
  int c = roll_up(40);
  std::string scroll = take_output();
  EXPECT_TRUE(page_shows(c));
  EXPECT_LE(count_locates(scroll), 1 + 5 + 2) << visible(scroll);
  EXPECT_EQ(scroll.find("E005"), std::string::npos) << "an old row was drawn again";

  c = page_forward(c);
  std::string page = take_output();
  EXPECT_TRUE(page_shows(c));
  EXPECT_GE(count_locates(page), 18 + 90);
}

// The frame columns 0 and 79 stay in place through a scroll: the move takes
// whole rows, both planes.
TEST_F(CursorTest, ScrollKeepsFrameAndColoursOfMovedRows) {
  start(200, 0, 0);
  entry_flags[12] = EF_MARKED;
  draw_entry_cell(CELL_NORMAL, 12);
  std::string left_frame = cell_text(0, 5);
  int c = cursor_down(0);  // no scroll
  for (int i = 0; i < 18; ++i) c = cursor_down(c);  // into scrolling
  ASSERT_GT(list_top, 0);
  EXPECT_EQ(cell_text(0, 5), left_frame);
  EXPECT_EQ(cell_text(79, 10), cell_text(79, 5));
  // entry 12 moved up with its yellow and its '*'
  int k = 12 - list_top;
  if (k >= 0) {
    EXPECT_EQ(cell_text(cell_column(k), cell_row(k)), "*");
    EXPECT_EQ(cell_colour(cell_column(k) + 1, cell_row(k)), 6);
  }
}

// Moves arrive whole for every distance, overlap and direction, aligned to
// 16 bytes or not (a segment:offset split must not show).
TEST_F(CursorTest, MoveTextMemoryCopiesEveryDistanceOverlapAndDirection) {
  struct Case {
    uint32_t source, destination;
    int count;
  } cases[] = {
      {0xA00A0, 0xA00A0 + 160, 2720},  // rows 1-17 to 2-18 (the one-row scroll down)
      {0xA00A0 + 160, 0xA00A0, 2720},  // and back up
      {0xA0100, 0xA0100 + 30, 100},    // overlapping, up by a distance not a multiple of 16
      {0xA0100, 0xA0100 + 32, 100},
      {0xA0100 + 30, 0xA0100, 100},    // overlapping, down
      {0xA0103, 0xA0100 + 7, 41},      // unaligned both ends, up by 4
      {0xA0100, 0xA0400, 100},         // apart
      {0xA0100, 0xA0101, 1},
      {0xA2000 + 5, 0xA2000 + 170, 333},  // the attribute plane
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.source << " -> " << c.destination << " x" << std::dec << c.count);
    uint8_t* base = text_memory(0xA0000);
    ASSERT_NE(base, nullptr);
    const int span = 0x4000;
    for (int i = 0; i < span; ++i) base[i] = static_cast<uint8_t>(i * 7 + i / 160);
    std::vector<uint8_t> before(base, base + span);
    std::vector<uint8_t> want = before;
    std::memmove(want.data() + (c.destination - 0xA0000), before.data() + (c.source - 0xA0000),
                 static_cast<size_t>(c.count));
    move_text_memory(c.source, c.destination, c.count);
    int wrong = 0;
    for (int i = 0; i < span; ++i) wrong += base[i] != want[i];
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
