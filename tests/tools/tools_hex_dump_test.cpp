// The hex dump: ranges paged forward and back against xxd's bytes, the line
// layout with its carried two-byte character, the range prompt's refusals,
// and files that cannot be dumped, on host and image drives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include "fileops/fileops.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "support/listview_support.h"
#include "support/command_output.h"
#include "tools/tools.h"

using namespace listview_test;
using namespace veldo::testing;

namespace {

// xxd's plain hexadecimal of a range, upper case, no line breaks.
std::string xxd_hex(const std::string& path, long start, long length) {
  std::string out;
  for (char ch : command_output("xxd -p -c 16 -s " + std::to_string(start) + " -l " + std::to_string(length) + " " + path)) {
    if (ch != '\n') out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return out;
}

// One page as the screen shows it at the prompt.
struct Page {
  std::vector<long> addresses;
  std::string hex;  // the bytes of every line, concatenated
  bool done = false;
  std::string prompt;
  int prompt_colours[2] = {};  // of "完了" and of the blanks after it
  std::vector<std::string> rows;
};

Page read_page() {
  Page p;
  for (int y = 0; y < 25; ++y) p.rows.push_back(row_text(y));
  int y = 0;
  for (; y < 24; ++y) {
    std::string address = row_text(y, 0, 5);
    char* stop = nullptr;
    long a = std::strtol(address.c_str(), &stop, 16);
    if (stop != address.c_str() + 5 || row_text(y, 5, 3) != "   ") break;
    p.addresses.push_back(a);
    std::string hex = row_text(y, 8, 48);
    for (int k = 0; k < 16; ++k) {
      std::string b = hex.substr(k * 3, 2);
      if (b == "  ") break;
      p.hex += b;
    }
  }
  // The prompt follows the last line.
  p.prompt = row_text(y);
  p.done = p.prompt.substr(0, 4) == "完了";
  p.prompt_colours[0] = cell_colour(0, y);
  p.prompt_colours[1] = cell_colour(4, y);
  return p;
}

// Bytes 0..255 over and over.
std::string counting_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i & 0xFF);
  return s;
}

class HexDumpTest : public ListViewTest {
 protected:
  // A file DUMP.BIN in A:'s root, the only entry of the list.
  void dump_file(const std::string& content) {
    list("", {"DUMP.BIN"});
    make_file("DUMP.BIN", content);
  }
  // Captures the page shown at the next prompt, then presses the key.
  void page_then(std::vector<Page>* pages, const std::string& key) {
    at_this_point([pages] { pages->push_back(read_page()); });
    keys(key);
  }
  int dump() {
    int r = hex_dump(0);
    source_path[source_len] = '\0';
    return r;
  }
};

TEST_F(HexDumpTest, RangesPageForwardWithTheBytesXxdShows) {
  struct Case {
    const char* line;
    long start;
    long length;   // bytes shown
    int pages;
    bool last_done;  // only a range that ends inside the file
  } cases[] = {
      {"", 0, 1000, 3, true},         // whole file: 384, 384, 232
      {"100", 0x100, 1000 - 0x100, 2, true},
      {"0,1FF", 0, 0x200, 2, true},   // 384 and 128
      {"0,180", 0, 0x181, 2, true},   // the end is the first byte of the second page
      {"3E7", 0x3E7, 1, 1, true},     // the last byte alone
      {"10,1F", 0x10, 16, 1, true},
      // An end past the file's end: the last page has no "完了" and the
      // next key finds the end of the file.
      {"5,5000", 5, 995, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fresh_case();
    dump_file(counting_bytes(1000));
    std::vector<Page> pages;
    keys(std::string(c.line) + "\r");
    for (int i = 0; i < c.pages; ++i) page_then(&pages, " ");
    EXPECT_EQ(dump(), 0);
    ASSERT_EQ(static_cast<int>(pages.size()), c.pages);
    std::string hex;
    for (size_t i = 0; i < pages.size(); ++i) {
      hex += pages[i].hex;
      EXPECT_EQ(pages[i].done, i + 1 == pages.size() && c.last_done) << "page " << i;
      EXPECT_EQ(pages[i].addresses.front(), c.start + static_cast<long>(i) * DUMP_PAGE_BYTES);
    }
    EXPECT_EQ(hex, xxd_hex(host("DUMP.BIN"), c.start, c.length));
    EXPECT_EQ(mode_flags & MF_REDRAW, MF_REDRAW);
  }
}

TEST_F(HexDumpTest, TheSizeLineAndTheLineLayout) {
  dump_file(counting_bytes(0x3E8));
  std::vector<Page> pages;
  keys("0,17\r");
  page_then(&pages, " ");
  dump();
  ASSERT_EQ(pages.size(), 1u);
  const Page& p = pages[0];
  EXPECT_EQ(p.rows[0].substr(0, 60), "00000   " "00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F " "    ");
  EXPECT_EQ(p.rows[0].substr(60, 16), "................");
  EXPECT_EQ(p.rows[1].substr(0, 8 + 8 * 3), "00010   10 11 12 13 14 15 16 17-");
  EXPECT_EQ(p.rows[1].substr(8 + 8 * 3, 28), std::string(28, ' ')) << "missing bytes are blanks";
  EXPECT_EQ(p.rows[1].substr(60, 8), "........");
  EXPECT_EQ(p.prompt.substr(0, 8), "完了    ");
  EXPECT_EQ(p.prompt.substr(8, 33), "どれかキーを押して下さい ^A ^B ^K");
  EXPECT_EQ(p.prompt_colours[0], -5);
  EXPECT_EQ(p.prompt_colours[1], 7);
}

TEST_F(HexDumpTest, TheSizeLineIsYellowWithThePath) {
  dump_file(counting_bytes(0x3E8));
  std::string size_line;
  at_this_point([&] { size_line = row_text(0); });
  press(SCAN_ESC);
  EXPECT_EQ(dump(), -1);
  EXPECT_EQ(size_line.substr(0, 41), "ファイル[ A:\\DUMP.BIN ]のサイズ(Hex)：3E8");
  EXPECT_EQ(colour_code, 7);
}

// MS-DOS sizes are 32 bits: a host file of 4 GiB or more shows the largest
// size, as the list's information line does, not its size cut to its low
// 32 bits (a 5 GiB file is not 40000000h bytes long).
TEST_F(HexDumpTest, AFileOfFourGibibytesOrMoreShowsTheLargestSize) {
  for (long long bytes : {(5ll << 30), (4ll << 30) + 100, (4ll << 30) - 1}) {
    SCOPED_TRACE(bytes);
    fresh_case();
    dump_file("");
    ASSERT_EQ(truncate(host("DUMP.BIN").c_str(), bytes), 0);
    std::string size_line;
    std::vector<Page> pages;
    at_this_point([&] { size_line = row_text(0); });
    keys("FFFF0\r");
    page_then(&pages, "\x1b");
    EXPECT_EQ(dump(), 0);
    EXPECT_EQ(size_line.substr(0, 46), "ファイル[ A:\\DUMP.BIN ]のサイズ(Hex)：FFFFFFFF");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].addresses.front(), 0xFFFF0);
    EXPECT_FALSE(pages[0].done);
  }
}

TEST_F(HexDumpTest, CtrlBGoesBackOnePageFromWhereThePageStarts) {
  dump_file(counting_bytes(1000));
  std::vector<Page> pages;
  // 0,1FF: the cut second page goes back to 0, then forward to the cut page.
  keys("0,1FF\r");
  page_then(&pages, " ");
  page_then(&pages, "\x02");
  page_then(&pages, " ");
  page_then(&pages, " ");
  EXPECT_EQ(dump(), 0);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[1].addresses.front(), 0x180);
  EXPECT_TRUE(pages[1].done);
  EXPECT_EQ(pages[2].rows, pages[0].rows) << "back exactly one page";
  EXPECT_EQ(pages[3].hex, pages[1].hex);
  EXPECT_TRUE(pages[3].done);

  // A page 200 bytes in goes back to 0; back from a range's first page shows
  // what lies before its start.
  fresh_case();
  dump_file(counting_bytes(1000));
  pages.clear();
  keys("C8\r");
  page_then(&pages, "\x02");
  page_then(&pages, "\x1b");
  EXPECT_EQ(dump(), 0);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].addresses.front(), 200);
  EXPECT_EQ(pages[1].addresses.front(), 0);
  EXPECT_EQ(pages[1].hex, xxd_hex(host("DUMP.BIN"), 0, DUMP_PAGE_BYTES));
}

TEST_F(HexDumpTest, CtrlAAsksForANewRangeAndEscLeaves) {
  dump_file(counting_bytes(1000));
  std::vector<Page> pages;
  std::string prompt_row;
  keys("0\r");
  page_then(&pages, "\x01");
  at_this_point([&] { prompt_row = row_text(24); });
  keys("20,2F\r");
  page_then(&pages, " ");
  EXPECT_EQ(dump(), 0);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(prompt_row.find("実行開始位置(Hex)："), std::string::npos) << prompt_row;
  EXPECT_EQ(pages[1].addresses, std::vector<long>{0x20});
  EXPECT_TRUE(pages[1].done);

  // ESC on a page ends the dump; ESC at the prompt gives -1.
  fresh_case();
  dump_file(counting_bytes(1000));
  keys("0\r");
  press(SCAN_ESC);
  EXPECT_EQ(dump(), 0);
  fresh_case();
  dump_file(counting_bytes(1000));
  press(SCAN_ESC);
  EXPECT_EQ(dump(), -1);
  EXPECT_EQ(mode_flags & MF_REDRAW, MF_REDRAW);
}

TEST_F(HexDumpTest, UnusableRangesAreRefusedInMagentaUntilOneIsGood) {
  struct Case {
    const char* content;
    const char* line;
  } cases[] = {
      {"0123456789", ",5"},     // no start
      {"0123456789", "G0"},     // not hexadecimal
      {"0123456789", "x"},
      {"0123456789", "-1"},
      {"0123456789", "8,4"},    // start past end
      {"0123456789", "0,-1"},
      {"", ""},                 // an empty file has no end: end is -1
      {"", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fresh_case();
    dump_file(c.content);
    std::string refusal;
    int colour = 0;
    keys(std::string(c.line) + "\r");
    at_this_point([&] {
      for (int y = 0; y < 25; ++y) {
        size_t at = row_text(y).find("実行開始位置が不適当です");
        if (at != std::string::npos) {
          refusal = row_text(y);
          colour = cell_colour(static_cast<int>(at), y);
        }
      }
    });
    press(SCAN_ESC);
    EXPECT_EQ(dump(), -1);
    EXPECT_EQ(refusal.substr(0, 8), "        ") << screen_dump();
    EXPECT_EQ(colour, 3);
  }
}

TEST_F(HexDumpTest, AnEmptyFileOrAStartBehindTheEndShowsNoPage) {
  for (const char* line : {"0,0", "2000,3000"}) {
    SCOPED_TRACE(line);
    fresh_case();
    dump_file(std::string(line) == "0,0" ? "" : "short");
    keys(std::string(line) + "\r");
    EXPECT_EQ(dump(), 0);  // no key read: no page was shown
  }
}

TEST_F(HexDumpTest, LinesShowTwoByteCharactersWholeAndCarryALeadByte) {
  struct Case {
    const char* what;
    std::string bytes;
    int lead_in;
    int char_view;
    std::string shown;  // the character part
    int lead_out;
  } cases[] = {
      {"plain", "ABC", 0, 0, "    ABC", 0},
      {"control and high bytes", std::string("\x01\x1b\x7e\xfd\xff\xa0", 6), 0, 0, "    ..~..\xa0", 0},
      {"a pair", "A\x8a\xbf" "B", 0, 0, "    A\x8a\xbf" "B", 0},
      {"a lead byte without its trail byte", "\x8a\x20" "C", 0, 0, "    . C", 0},
      {"a lead byte at the line end", std::string(15, 'a') + "\x8a", 0, 0, "    " + std::string(15, 'a') + ".", 0x8a},
      {"the carried character", "\xbf" "xyz", 0x8a, 0, "   \x8a\xbf" "xyz", 0},
      {"a carried byte dropped before a low byte", "\x30" "xy", 0x8a, 0, "    0xy", 0},
      {"the character view", "A\x8a\xbf\x01", 0x8a, 1, "\033)3    A\x8a\xbf.\033)0", 0x8a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char line[16] = {};
    std::memcpy(line, c.bytes.data(), c.bytes.size());
    take_output();
    int lead = dump_line(line, 0, static_cast<int>(c.bytes.size()), c.lead_in, c.char_view);
    std::string out = take_output();
    EXPECT_EQ(lead, c.lead_out);
    std::string hex;
    for (size_t i = 0; i < 16; ++i) {
      char b[4];
      if (i < c.bytes.size()) {
        std::snprintf(b, sizeof b, "%02X%c", static_cast<unsigned char>(c.bytes[i]), i == 7 ? '-' : ' ');
      } else {
        std::snprintf(b, sizeof b, "   ");
      }
      hex += b;
    }
    EXPECT_EQ(visible(out), visible(hex + c.shown));
  }
}

TEST_F(HexDumpTest, ACharacterSplitBetweenLinesShowsAtTheNextLineStart) {
  // "漢" is 8Ah BFh: its first byte is the sixteenth of line 0.
  dump_file(std::string(15, 'A') + "漢字" + std::string(13, 'B'));
  std::vector<Page> pages;
  keys("\r");
  page_then(&pages, "\x0b");   // CTRL+K: the same page in the one-byte view
  page_then(&pages, "\x1b");
  dump();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].rows[0].substr(60, 16), std::string(15, 'A') + ".");
  EXPECT_EQ(pages[0].rows[1].substr(56, 8), "   漢字B");
  EXPECT_EQ(pages[1].rows[0].substr(60, 16), std::string(15, 'A') + "\x8a");
  EXPECT_EQ(pages[1].rows[1].substr(60, 4), "\xbf\x8e\x9a" "B") << "each byte its own one-byte character";
  EXPECT_EQ(pages[1].hex, pages[0].hex);
}

TEST_F(HexDumpTest, DirectoriesAndGoneEntriesRingTheBell) {
  list("SUB", {"IN\\", "F.TXT"});
  entry_flags[2] |= EF_GONE;
  for (int i : {0, 1, 2}) {
    take_output();
    EXPECT_EQ(hex_dump(i), -1);
    std::string out = take_output();
    EXPECT_EQ(out, "\a") << visible(out);
  }
  EXPECT_EQ(mode_flags & MF_REDRAW, 0);
}

TEST_F(HexDumpTest, AFifoIsRefusedWithAFailureAndTheListStays) {
  list("", {"PIPE"});
  std::filesystem::remove(host("PIPE"));
  ASSERT_EQ(mkfifo(host("PIPE").c_str(), 0600), 0);
  locate(0, 5);
  con_puts(CON_OUT, "MARK");
  take_output();
  EXPECT_EQ(hex_dump(0), -1);
  EXPECT_EQ(output().find("\033[2J"), std::string::npos) << "the screen is not cleared";
  EXPECT_EQ(row_text(5, 0, 4), "MARK");
  EXPECT_NE(output().find("未完了"), std::string::npos) << visible(output());
  EXPECT_EQ(mode_flags & MF_REDRAW, 0);
}

TEST_F(HexDumpTest, AFileOnAnImageDriveDumpsTheSameBytes) {
  if (command_output("command -v mkfs.fat mcopy").empty()) GTEST_SKIP() << "no dosfstools/mtools";
  std::string img = root() + "/../dump_test.img";
  std::filesystem::remove(img);
  ASSERT_EQ(std::system(("mkfs.fat -C " + img + " 1440 >/dev/null 2>&1").c_str()), 0);
  make_file("PAYLOAD.BIN", counting_bytes(3000));
  ASSERT_EQ(std::system(("mcopy -i " + img + " " + host("PAYLOAD.BIN") + " ::/ 2>/dev/null").c_str()), 0);
  ASSERT_TRUE(mount_image('B', img));
  std::strcpy(source_path, "B:\\");
  source_len = 3;
  set_entry(0, "PAYLOAD.BIN");
  entry_count = 1;
  std::vector<Page> pages;
  keys("800,9FF\r");
  page_then(&pages, " ");
  page_then(&pages, " ");
  EXPECT_EQ(dump(), 0);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].hex + pages[1].hex, xxd_hex(host("PAYLOAD.BIN"), 0x800, 0x200));
  std::filesystem::remove(img);
}

}  // namespace
