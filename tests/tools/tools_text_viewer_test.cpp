// The text viewer: the screen lines of a page (long lines, tabs, two-byte
// characters at the line end, carriage returns, 1Ah), paging forward and
// back exactly, the tab width and graphic mode keys, pages of bytes that
// take no column, and files that cannot be viewed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

#include "fileops/fileops.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "platform/screen/console.h"
#include "support/listview_support.h"
#include "support/command_output.h"
#include "tools/tools.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

// A row as the screen shows it, blanks at the end cut off.
std::string shown_row(int y) {
  std::string r = row_text(y);
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

struct Page {
  std::vector<std::string> rows;  // all 25
  bool graphic_cells = false;
  std::vector<uint16_t> lengths;  // the page lengths kept so far
  int prompt_row = -1;            // the last row with the prompt
  bool done = false;              // the prompt starts with "完了"
  std::string second_cell;        // of the row two above the prompt
};

class TextViewerTest : public ListViewTest {
 protected:
  void view_file(const std::string& content) {
    list("", {"TEXT.TXT"});
    make_file("TEXT.TXT", content);
  }
  // Captures the page shown at the next prompt (with the number of page
  // lengths kept), then presses the key.
  void page_then(std::vector<Page>* pages, const std::string& key, int kept = 0) {
    at_this_point([pages, kept] {
      Page p;
      for (int y = 0; y < 25; ++y) {
        p.rows.push_back(shown_row(y));
        if (p.rows.back().find("どれかキーを押して下さい") != std::string::npos) p.prompt_row = y;
      }
      if (p.prompt_row >= 0) p.done = p.rows[p.prompt_row].substr(0, 4) == "完了";
      if (p.prompt_row >= 2) p.second_cell = cell_text(1, p.prompt_row - 2);
      for (int i = 0; i < kept; ++i) {
        uint16_t v;
        std::memcpy(&v, copy_buffer + 2 * i, 2);
        p.lengths.push_back(v);
      }
      pages->push_back(p);
    });
    keys(key);
  }
  int view() {
    int r = view_text(0);
    source_path[source_len] = '\0';
    return r;
  }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(TextViewerTest, ScreenLinesOfAPage) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> rows;  // from row 0
    int done_row;
  } cases[] = {
      {"80 columns and a line feed: one screen line", std::string(80, 'A') + "\nB\n", {std::string(80, 'A'), "B", ""}, 3},
      {"81 columns: the 81st starts the next screen line", std::string(80, 'A') + "CD\nB\n",
       {std::string(80, 'A'), "CD", "B"}, 4},
      {"a TAB at column 76 fills the line", std::string(76, 'A') + "\tX\n", {std::string(76, 'A'), "X"}, 3},
      {"a TAB at column 80 starts the next line", std::string(80, 'A') + "\tX\n", {std::string(80, 'A'), "        X"}, 3},
      {"a two-byte character that does not fit moves whole", std::string(79, 'A') + "漢字\nB\n",
       {std::string(79, 'A'), "漢字", "B"}, 4},
      {"a half-width two-byte character fits the last column", std::string(79, 'A') + "\x85\x41\x85\x42\n",
       {std::string(79, 'A') + "\x85\x41", "\x85\x42"}, 3},
      {"carriage returns never show", "a\r\nb\r\r\nc\rd\n", {"a", "b", "cd"}, 4},
      {"1Ah ends the text", "abc\x1a" "def\nghi\n", {"abc"}, 1},
      {"a last line without a line feed", "abc", {"abc"}, 1},
      {"an empty file", "", {""}, 1},
      {"an escape byte of the text never reaches the console", "\x1b)3\x1b[>1l漢\n", {")3[>1l漢"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    view_file(c.text);
    std::vector<Page> pages;
    page_then(&pages, "\x1b");
    EXPECT_EQ(view(), 0);
    ASSERT_EQ(pages.size(), 1u);
    for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(pages[0].rows[y], c.rows[y]) << "row " << y;
    EXPECT_EQ(pages[0].prompt_row, c.done_row);
    EXPECT_TRUE(pages[0].done);
    EXPECT_FALSE(veldo::screen::console_graphic_mode());
    EXPECT_FALSE(function_key_line_shown());
    EXPECT_EQ(mode_flags & MF_REDRAW, MF_REDRAW);
  }
}

TEST_F(TextViewerTest, PagesOfTwentyFourScreenLinesScrollUp) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "L" + std::to_string(i) + "\n";
  view_file(text);
  std::vector<Page> pages;
  page_then(&pages, " ");
  page_then(&pages, " ");
  EXPECT_EQ(view(), 0);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].rows[0], "L1");
  EXPECT_EQ(pages[0].rows[23], "L24");
  EXPECT_EQ(pages[0].rows[24], "        どれかキーを押して下さい ^B ^K ^T");
  EXPECT_EQ(pages[0].prompt_row, 24);
  EXPECT_FALSE(pages[0].done);
  // The second page is written below the first, which scrolls up.
  EXPECT_EQ(pages[1].rows[17], "L25");
  EXPECT_EQ(pages[1].rows[22], "L30");
  EXPECT_EQ(pages[1].prompt_row, 24);
  EXPECT_TRUE(pages[1].done);
  EXPECT_EQ(pages[1].rows[16], pages[0].rows[24]) << "the old prompt stays above";
}

// Full-width characters pushed to the next screen line take two columns
// there: a page of such lines still holds exactly 24 screen lines.
TEST_F(TextViewerTest, ACharacterMovedToTheNextLineKeepsThePageAtTwentyFourLines) {
  std::string line = std::string(79, 'A') + "漢" + std::string(79, 'B') + "\n";
  view_file(repeat(line, 10));
  std::vector<Page> pages;
  page_then(&pages, "\x1b");
  view();
  ASSERT_EQ(pages.size(), 1u);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(pages[0].rows[3 * k], std::string(79, 'A')) << k;
    EXPECT_EQ(pages[0].rows[3 * k + 1], "漢" + std::string(78, 'B')) << k;
    EXPECT_EQ(pages[0].rows[3 * k + 2], "B") << k;
  }
  EXPECT_EQ(pages[0].rows[24].substr(0, 8), "        ");
}

TEST_F(TextViewerTest, CtrlBPagesBackExactly) {
  // Every rule at once: tabs, long lines, two-byte characters cut at the
  // line end, NEC half-width characters, CR LF and LF line ends, stray
  // carriage returns, control bytes that take no column.
  std::string text;
  for (int i = 0; i < 60; ++i) {
    text += "行" + std::to_string(i) + "\t漢字\tかな\r\n";
    text += std::string(i % 7 + 73, 'x') + "日本語のテキスト" + std::string(i * 3 % 90, 'y') + "\n";
    text += "\x85\x41\x85\x42\x86\x41 half\ttab\x01\x02\r\r\n";
    if (i % 9 == 0) text += std::string(400, 'z') + "\n";
  }
  view_file(text);
  std::vector<Page> pages;
  // Forward to the end of the file.
  int forward = 0;
  for (;;) {
    ASSERT_LT(forward, 200);
    fresh_case();
    view_file(text);
    pages.clear();
    for (int i = 0; i < forward; ++i) page_then(&pages, " ");
    page_then(&pages, "\x1b");
    view();
    if (pages.back().done) break;
    ++forward;
  }
  ASSERT_GE(forward, 5);
  std::vector<Page> ahead = pages;

  // Then back, page by page, to the first page and once more.
  fresh_case();
  view_file(text);
  pages.clear();
  for (int i = 0; i < forward; ++i) page_then(&pages, " ", i);
  for (int i = 0; i <= forward; ++i) page_then(&pages, "\x02", forward);
  page_then(&pages, "\x1b");
  EXPECT_EQ(view(), 0);
  ASSERT_EQ(static_cast<int>(pages.size()), 2 * forward + 2);
  for (int i = 0; i < forward; ++i) EXPECT_EQ(pages[i].rows, ahead[i].rows) << "forward page " << i;
  EXPECT_TRUE(pages[forward].done);
  for (int k = 1; k <= forward; ++k) {
    EXPECT_EQ(pages[forward + k].rows, ahead[forward - k].rows) << "back to page " << forward - k;
  }
  EXPECT_EQ(pages[2 * forward + 1].rows, ahead[0].rows) << "the first page again";
  // The kept lengths add up to the bytes of the pages before the last.
  long sum = 0;
  for (uint16_t v : pages[forward].lengths) sum += v;
  EXPECT_LT(sum, static_cast<long>(text.size()));
  EXPECT_GT(sum, static_cast<long>(text.size()) - 24 * 80 * 2);
}

TEST_F(TextViewerTest, CtrlTAndCtrlKShowTheSamePageAgain) {
  view_file("\tX\n漢\n");
  std::vector<Page> pages;
  page_then(&pages, "\x14");
  page_then(&pages, "\x0b");
  page_then(&pages, "\x14");
  page_then(&pages, "\x1b");
  EXPECT_EQ(view(), 0);
  ASSERT_EQ(pages.size(), 4u);
  // Each page is written again below the old text: its own rows are the
  // last two before the blank line and the prompt.
  struct Want {
    const char* what;
    std::vector<std::string> rows;
    std::string second_cell;  // "" is the right half of a two-byte character
  } want[] = {
      {"tab width 8", {"        X", "漢"}, ""},
      {"tab width 4", {"    X", "漢"}, ""},
      {"graphic mode: one byte a cell", {"    X", "\x8a\xbf"}, "\xbf"},
      {"tab width 8 in graphic mode", {"        X", "\x8a\xbf"}, "\xbf"},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].what);
    const Page& p = pages[i];
    ASSERT_GE(p.prompt_row, 3);
    EXPECT_TRUE(p.done);
    EXPECT_EQ(std::vector<std::string>(p.rows.begin() + p.prompt_row - 3, p.rows.begin() + p.prompt_row - 1),
              want[i].rows);
    EXPECT_EQ(p.second_cell, want[i].second_cell);
  }
  EXPECT_FALSE(veldo::screen::console_graphic_mode()) << "back to the normal mode at the end";
}

TEST_F(TextViewerTest, APageOfBytesThatTakeNoColumnStaysWithinSixteenBits) {
  view_file(std::string(100000, '\0') + "END\n");
  std::vector<Page> pages;
  for (int i = 0; i < 3; ++i) page_then(&pages, " ", i);
  page_then(&pages, "\x02", 3);
  page_then(&pages, " ", 2);
  page_then(&pages, "\x1b", 3);
  EXPECT_EQ(view(), 0);
  ASSERT_EQ(pages.size(), 6u);
  EXPECT_TRUE(pages[3].done);
  EXPECT_EQ(pages[3].rows[pages[3].prompt_row - 2], "END");
  long sum = 0;
  for (uint16_t v : pages[3].lengths) {
    EXPECT_LE(v, VIEW_MAX_PAGE_BYTES);
    sum += v;
  }
  EXPECT_LT(100000 - sum, VIEW_MAX_PAGE_BYTES);
  EXPECT_FALSE(pages[4].done) << "back: a page of nothing";
  EXPECT_EQ(pages[4].rows[pages[4].prompt_row - 1], "");
  EXPECT_TRUE(pages[5].done);
  EXPECT_EQ(pages[5].rows[pages[5].prompt_row - 2], "END") << "forward again to the same place";
}

TEST_F(TextViewerTest, DirectoriesAndGoneEntriesRingTheBell) {
  list("SUB", {"IN\\", "F.TXT"});
  entry_flags[2] |= EF_GONE;
  for (int i : {0, 1, 2}) {
    take_output();
    EXPECT_EQ(view_text(i), -1);
    EXPECT_EQ(take_output(), "\a");
  }
}

TEST_F(TextViewerTest, AFifoIsRefusedWithAFailure) {
  list("", {"PIPE"});
  std::filesystem::remove(host("PIPE"));
  ASSERT_EQ(mkfifo(host("PIPE").c_str(), 0600), 0);
  take_output();
  EXPECT_EQ(view_text(0), -1);
  EXPECT_EQ(output().find("\033[2J"), std::string::npos);
  EXPECT_NE(output().find("未完了"), std::string::npos) << visible(output());
}

TEST_F(TextViewerTest, AFileOnAnImageDriveShowsTheSamePage) {
  if (command_output("command -v mkfs.fat mcopy").empty()) GTEST_SKIP() << "no dosfstools/mtools";
  std::string text;
  for (int i = 0; i < 40; ++i) text += "行 " + std::to_string(i) + "\t" + std::string(i * 5, '-') + "\r\n";
  std::string img = root() + "/../view_test.img";
  std::filesystem::remove(img);
  ASSERT_EQ(std::system(("mkfs.fat -C " + img + " 1440 >/dev/null 2>&1").c_str()), 0);
  view_file(text);
  ASSERT_EQ(std::system(("mcopy -i " + img + " " + host("TEXT.TXT") + " ::/ 2>/dev/null").c_str()), 0);
  std::vector<Page> host_pages;
  page_then(&host_pages, " ");
  page_then(&host_pages, "\x02");
  page_then(&host_pages, "\x1b");
  view();

  fresh_case();
  ASSERT_TRUE(mount_image('B', img));
  std::strcpy(source_path, "B:\\");
  source_len = 3;
  set_entry(0, "TEXT.TXT");
  entry_count = 1;
  std::vector<Page> image_pages;
  page_then(&image_pages, " ");
  page_then(&image_pages, "\x02");
  page_then(&image_pages, "\x1b");
  EXPECT_EQ(view(), 0);
  ASSERT_EQ(image_pages.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(image_pages[i].rows, host_pages[i].rows) << i;
  EXPECT_EQ(image_pages[2].rows, image_pages[0].rows);
  std::filesystem::remove(img);
}

// With every page length kept, a key shows the same page again instead of
// going on; CTRL+B still goes back.
TEST_F(TextViewerTest, WithEveryPageLengthKeptAKeyShowsTheSamePageAgain) {
  std::string text;
  for (int i = 0; i <= VIEW_MAX_PAGES; ++i) text += "P" + std::to_string(i) + "\n" + std::string(23, '\n');
  view_file(text);
  std::vector<Page> pages;
  for (int i = 0; i < VIEW_MAX_PAGES; ++i) keys(" ");
  page_then(&pages, " ");
  page_then(&pages, "\x02");
  page_then(&pages, "\x1b");
  EXPECT_EQ(view(), 0);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].rows[0], "P" + std::to_string(VIEW_MAX_PAGES));
  EXPECT_EQ(pages[1].rows[0], "P" + std::to_string(VIEW_MAX_PAGES)) << "the same page again";
  EXPECT_EQ(pages[2].rows[0], "P" + std::to_string(VIEW_MAX_PAGES - 1));
}

// --- UTF-8 text -------------------------------------------------------------

// UTF-8 bytes written out: this file's literals are Shift_JIS.
const std::string U8_KAN = "\xE6\xBC\xA2";        // 漢
const std::string U8_JI = "\xE5\xAD\x97";         // 字
const std::string U8_GRIN = "\xF0\x9F\x98\x80";   // U+1F600, beyond Shift_JIS
const std::string U8_E_ACUTE = "\xC3\xA9";        // é, beyond Shift_JIS
const std::string U8_HALF_A = "\xEF\xBD\xB1";     // half-width katakana a
const std::string U8_BOM = "\xEF\xBB\xBF";

TEST_F(TextViewerTest, AUtf8FileShowsThroughShiftJis) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {"kanji", U8_KAN + U8_JI + "\n", {"漢字"}},
      {"characters Shift_JIS lacks show the stand-in", "A" + U8_GRIN + "B" + U8_E_ACUTE + U8_KAN + "\n", {"A〓B〓漢"}},
      {"half-width katakana one column", U8_HALF_A + U8_KAN + "\n", {"\xB1漢"}},
      {"a byte-order mark shows nothing", U8_BOM + "x" + U8_KAN + "\n", {"x漢"}},
      {"a character that does not fit the line moves whole", std::string(79, 'A') + U8_KAN + "B\n",
       {std::string(79, 'A'), "漢B"}},
      {"after a good start, a stand-in for a broken sequence and for a stray byte", U8_KAN + "\n" + std::string(520, 'z') + "\n\xE6\xBC" "x\xFF\n",
       {"漢", std::string(80, 'z'), std::string(80, 'z'), std::string(80, 'z'), std::string(80, 'z'), std::string(80, 'z'),
        std::string(80, 'z'), std::string(40, 'z'), "〓x〓"}},
      {"Shift_JIS stays Shift_JIS", "漢字かな\n", {"漢字かな"}},
      {"ASCII only: as it stands", "plain\n", {"plain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_case();
    view_file(c.text);
    std::vector<Page> pages;
    page_then(&pages, "\x1b");
    EXPECT_EQ(view(), 0);
    ASSERT_EQ(pages.size(), 1u);
    for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(pages[0].rows[y], c.rows[y]) << "row " << y;
    EXPECT_TRUE(pages[0].done);
  }
}

// A page of UTF-8 text keeps its exact length in file bytes, also when its
// last character moves to the next page; CTRL+B comes back to the very same
// page.
TEST_F(TextViewerTest, Utf8PagesKeepTheirExactLengths) {
  // Three screen lines a line: 79 x, the stand-in and 78 y, one y.
  std::string line = std::string(79, 'x') + U8_GRIN + std::string(79, 'y') + "\n";
  std::string text = "a\nb\n";
  for (int i = 0; i < 20; ++i) text += line;
  view_file(text);
  std::vector<Page> pages;
  page_then(&pages, " ", 0);
  page_then(&pages, "\x02", 1);
  page_then(&pages, "\x1b", 0);
  EXPECT_EQ(view(), 0);
  ASSERT_EQ(pages.size(), 3u);
  // "a", "b", seven whole lines, then 79 x: the stand-in is carried over.
  EXPECT_EQ(pages[0].rows[0], "a");
  EXPECT_EQ(pages[0].rows[23], std::string(79, 'x'));
  ASSERT_EQ(pages[1].lengths.size(), 1u);
  EXPECT_EQ(pages[1].lengths[0], 4 + 7 * line.size() + 79);
  EXPECT_EQ(pages[1].rows[0], "〓" + std::string(78, 'y')) << "the next page starts with the carried character";
  EXPECT_EQ(pages[2].rows, pages[0].rows) << "back to the first page";
}

}  // namespace
