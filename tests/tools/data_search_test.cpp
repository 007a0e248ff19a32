// The data search: the syntax of the typed byte string, the scan of one
// file across its 32,768-byte reads, and the command over the list (found
// flags, count, ESC, files that cannot be read, FIFOs), checked against
// grep -lF over the same files.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <set>

#include "tools/search_support.h"

using namespace listview_test;
using namespace search_test;
using namespace veldo::testing;

namespace {

class DataSearchTest : public SearchToolTest {
 protected:
  // Types line at the prompt; the bytes read_search_data gives, or the
  // result as a number when it is 0 or less.
  std::string parse(const std::string& typed, int* result) {
    keys(typed + "\r");
    char line[128] = {};
    char data[128] = {};
    *result = read_search_data(line, data);
    return *result > 0 ? std::string(data, *result) : std::string();
  }
  // The search of one host file below A:'s root.
  int contains(const std::string& rel, const std::string& bytes) {
    std::string dos = "A:\\" + rel;
    return file_contains(dos.c_str(), copy_buffer, bytes.data(), static_cast<int>(bytes.size()));
  }
  // Runs the command with the typed line from cursor c.
  int search(const std::string& typed, int c = 0) {
    keys(typed + "\r");
    return data_search(c);
  }
  // Names of the entries that have EF_FOUND.
  static std::set<std::string> found_names() {
    std::set<std::string> names;
    for (int i = 0; i < entry_count; ++i) {
      if (entry_flags[i] & EF_FOUND) {
        std::string slot = entry_names[i];
        std::string n = slot.substr(0, 8);
        n.erase(n.find_last_not_of(' ') + 1);
        std::string ext = slot.substr(9, 3);
        ext.erase(ext.find_last_not_of(' ') + 1);
        names.insert(ext.empty() ? n : n + "." + ext);
      }
    }
    return names;
  }
};

struct SyntaxCase {
  const char* typed;
  int result;  // the number of bytes, 0 nothing to search, -1 an error
  std::string bytes;
};

TEST_F(DataSearchTest, SearchLineSyntax) {
  const SyntaxCase cases[] = {
      {"'abc'0d0a", 5, "abc\r\n"},
      {"41 42 43", 3, "ABC"},
      {"414243", 3, "ABC"},
      {"0 A 41", 3, std::string("\0\nA", 3)},
      {"4 41", 2, "\x04" "A"},
      {"1A 'x'", 2, "\x1A" "x"},
      {"'漢字'", 4, "漢字"},
      {"'a b' 20", 4, "a b "},
      {"'ab", 2, "ab"},                        // an open quote ends with the line
      {"'''27'", 2, "27"},                    // quotes toggle; 27 inside quotes is text
      {"4", 1, "\x04"},                        // a lone digit at the end is a byte
      {"4'a'", 2, "\x04" "a"},                 // and so is one before a quote
      {"ア1", 1, "\xA1"},                      // 83h separates, 41h is the digit A
      {"''", 0, ""},
      {"'''", 0, ""},
      {"G1", -1, ""},
      {"g", -1, ""},
      {"41 z", -1, ""},
  };
  for (const SyntaxCase& k : cases) {
    SCOPED_TRACE(k.typed);
    fresh_console();
    int result = 0;
    std::string got = parse(k.typed, &result);
    EXPECT_EQ(result, k.result);
    if (k.result > 0) {
      EXPECT_EQ(visible(got), visible(k.bytes));
    }
    if (k.result < 0) {
      EXPECT_EQ(message_line(), "探索データ列に誤りがあります");
      EXPECT_EQ(cell_colour(0, 23), 2);
    } else {
      EXPECT_EQ(message_line(), "") << "the prompt is cleared";
    }
    EXPECT_EQ(colour_code, 7);
  }
}

TEST_F(DataSearchTest, TheLongestLineAndNothingTyped) {
  int result = 0;
  std::string line = "'" + std::string(70, 'q');  // the editor keeps 64 bytes
  EXPECT_EQ(parse(line, &result), std::string(63, 'q'));
  for (const char* typed : {"", "\x1b", "41\x1b"}) {
    keys(std::string(typed) + (std::string(typed).find('\x1b') == std::string::npos ? "\r" : ""));
    char buf[128], data[128];
    EXPECT_EQ(read_search_data(buf, data), 0) << visible(typed);
    EXPECT_EQ(message_line(), "");
  }
}

TEST_F(DataSearchTest, StringsAcrossTheReadsAreFound) {
  const int B = SEARCH_BLOCK_SIZE;
  std::string s64;
  for (int i = 0; i < 64; ++i) s64 += static_cast<char>('A' + i % 26);
  struct Case {
    const char* what;
    size_t size;
    long at;  // where the string starts; -1 not written
    std::string needle;
    int want;
  };
  const Case cases[] = {
      {"one byte, last of the first block", 40000, B - 1, "\x01", 1},
      {"one byte, first of the second", 40000, B, "\x01", 1},
      {"one byte, last of the file", 70000, 69999, "\x01", 1},
      {"spans the first two reads", 70000, B - 3, "needle", 1},
      {"spans the second and third reads", 100000, 2 * B - 7 - 5, "needle", 1},
      {"64 bytes across the boundary", 100000, B - 32, s64, 1},
      {"64 bytes ending at the block end", 100000, B - 64, s64, 1},
      {"at the very end", 100000, 100000 - 6, "needle", 1},
      {"ends with the first bytes only", 100000, 100000 - 4, "needle", 0},
      {"nowhere", 100000, -1, "needle", 0},
      {"shorter than the string", 3, -1, "needle", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string content(k.size, 'x');
    if (k.at >= 0) content.replace(k.at, std::min(k.needle.size(), k.size - k.at), k.needle, 0,
                                   std::min(k.needle.size(), k.size - k.at));
    make_file("F.BIN", content);
    dos_disk_reset();
    EXPECT_EQ(contains("F.BIN", k.needle), k.want);
  }
  make_file("EMPTY.BIN", "");
  EXPECT_EQ(contains("EMPTY.BIN", "x"), 0);
  make_file("CASE.TXT", "ABC");
  EXPECT_EQ(contains("CASE.TXT", "abc"), 0) << "upper and lower case differ";
  EXPECT_EQ(contains("GONE.TXT", "abc"), -1);
}

TEST_F(DataSearchTest, FindsWhatGrepFinds) {
  // Files whose string lies around each 32,768-byte read, and near misses.
  const std::string needle = "Qz3#kw";
  const int B = SEARCH_BLOCK_SIZE;
  const long places[] = {0, 1, B - 6, B - 5, B - 1, B, 2 * B - 3, 3 * B + 100, -1, -2};
  make_dir("T");
  int n = 0;
  for (long at : places) {
    for (size_t size : {size_t(B), size_t(2 * B + 17), size_t(4 * B)}) {
      std::string content(size, '.');
      for (size_t i = 0; i < size; i += 97) content[i] = 'Q';  // many first-byte hits
      if (at >= 0 && at + needle.size() <= size) content.replace(at, needle.size(), needle);
      if (at == -2) content.replace(size - 5, 5, needle.substr(0, 5));  // a prefix at the end
      char name[16];
      std::snprintf(name, sizeof name, "F%02d.BIN", n++);
      make_file(std::string("T/") + name, content);
    }
  }
  read_source("A:\\T\\");
  int count = search("'" + needle + "'");

  std::string cmd = "cd '" + host("T") + "' && LC_ALL=C grep -lF -- '" + needle + "' *";
  std::set<std::string> grep_found;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  while (fgets(line, sizeof line, p)) {
    std::string s = line;
    s.erase(s.find_last_not_of('\n') + 1);
    grep_found.insert(s);
  }
  pclose(p);
  EXPECT_FALSE(grep_found.empty());
  EXPECT_EQ(found_names(), grep_found);
  EXPECT_EQ(count, static_cast<int>(grep_found.size()));
}

TEST_F(DataSearchTest, TheCommandFlagsFilesAndShowsTheCount) {
  make_file("T/A.TXT", "has needle");
  make_file("T/B.TXT", "has none");
  make_file("T/C.TXT", "needle too");
  make_file("T/GONE.TXT", "needle");
  make_dir("T/NEEDLE");
  read_source("A:\\T\\");
  int b = index_of("B.TXT"), gone = index_of("GONE.TXT"), dir = index_of("NEEDLE"), parent = index_of("..");
  entry_flags[b] |= EF_FOUND;       // found by an earlier search: cleared
  entry_flags[gone] |= EF_GONE;     // skipped, flags kept
  entry_flags[dir] |= EF_FOUND;     // skipped, flags kept
  draw_main_screen();
  take_output();

  int c = index_of("A.TXT");
  EXPECT_EQ(search("'needle'", c), 2);
  EXPECT_EQ(found_names(), (std::set<std::string>{"A.TXT", "C.TXT", "NEEDLE"}));
  EXPECT_EQ(entry_flags[gone], EF_GONE);
  EXPECT_EQ(entry_flags[parent], EF_PARENT | EF_DIR);
  EXPECT_EQ(result_field(), "   2件 ");
  EXPECT_EQ(cell_colour(72, 22), 4);
  EXPECT_EQ(message_line(), "");
  int k = index_of("C.TXT");
  EXPECT_EQ(cell_colour(cell_column(k) + 1, cell_row(k)), 47) << "underlined at once";
  EXPECT_EQ(cell_colour(cell_column(c) + 1, cell_row(c)), -47) << "the cursor cell again";
  std::string out = take_output();
  EXPECT_NE(out.find("探索データ列 = "), std::string::npos);
  EXPECT_NE(out.find("只今、データの探索中です"), std::string::npos);
}

TEST_F(DataSearchTest, OnlyDirectoriesGiveTheCountZeroAndASyntaxErrorSearchesNothing) {
  make_dir("T/SUB");
  read_source("A:\\T\\");
  EXPECT_EQ(search("41"), 0);
  EXPECT_EQ(result_field(), "   0件 ");

  make_file("T/A.TXT", "A");
  read_source("A:\\T\\");
  entry_flags[index_of("A.TXT")] |= EF_FOUND;
  take_output();
  EXPECT_EQ(search("G1"), 0);
  EXPECT_EQ(message_line(), "探索データ列に誤りがあります");
  EXPECT_NE(entry_flags[index_of("A.TXT")] & EF_FOUND, 0);
  EXPECT_EQ(take_output().find("只今"), std::string::npos);
}

TEST_F(DataSearchTest, AFileThatCannotBeReadStopsTheSearchWithTheFailureReport) {
  make_file("T/A.TXT", "x");
  make_file("T/B.TXT", "x");
  make_file("T/C.TXT", "x");
  read_source("A:\\T\\");
  int b = index_of("B.TXT");
  for (int i = 0; i < entry_count; ++i) entry_flags[i] |= i > b ? EF_FOUND : 0;
  std::filesystem::remove(host("T/B.TXT"));
  dos_disk_reset();
  take_output();
  search("'x'");
  EXPECT_EQ(result_field().substr(0, 6), "未完了");
  for (int i = b + 1; i < entry_count; ++i) EXPECT_NE(entry_flags[i] & EF_FOUND, 0) << "not reached";
  EXPECT_EQ(take_output().find("件"), std::string::npos);
}

TEST_F(DataSearchTest, FifosSocketsAndDevicesAreSkippedWithoutBeingOpened) {
  make_file("T/A.TXT", "x");
  ASSERT_EQ(mkfifo(host("T/PIPE").c_str(), 0644), 0);
  // A link to a device acts as the device: /dev/zero would never end.
  std::filesystem::create_symlink("/dev/zero", host("T/ZERO"));
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::string sock_path = host("T/SOCK");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  make_file("T/Z.TXT", "x");
  read_source("A:\\T\\");
  for (const char* n : {"PIPE", "ZERO", "SOCK"}) ASSERT_GE(index_of(n), 0) << n;
  EXPECT_EQ(search("'x'"), 2);
  EXPECT_EQ(found_names(), (std::set<std::string>{"A.TXT", "Z.TXT"}));
  EXPECT_EQ(result_field(), "   2件 ") << "the search went on past them";
  close(sock);
}

TEST_F(DataSearchTest, EscAsksToContinue) {
  make_file("T/A.TXT", "x");
  make_file("T/B.TXT", "x");
  for (const char* answer : {"y", "n", "\r", "\x1b"}) {
    SCOPED_TRACE(visible(answer));
    read_source("A:\\T\\");
    keys("'x'\r");
    at_this_point([&] { key(SCAN_ESC, 0x1B); });
    keys(answer);
    take_output();
    int count = data_search(0);
    bool go_on = *answer == 'y' || *answer == '\r';
    EXPECT_EQ(count, go_on ? 2 : 0);
    EXPECT_NE(take_output().find("続行しますか？ (y/n)"), std::string::npos);
    char want[16];
    std::snprintf(want, sizeof want, "%4d件 ", count);
    EXPECT_EQ(result_field(), want);
    EXPECT_TRUE(script_empty());
  }
}

// Text typed in quotes is Shift_JIS; on a host drive it also matches the
// same text in UTF-8, as Linux writes it; hexadecimal bytes match only as
// bytes, and on an image drive the text matches only in Shift_JIS.
TEST_F(DataSearchTest, QuotedTextMatchesShiftJisAndOnHostDrivesUtf8) {
  auto utf8 = [](const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); };
  make_file("T/SJIS.TXT", "key: キーワード\r\n");
  make_file("T/UTF8.TXT", "key: " + utf8(u8"キーワード") + "\r\n");
  make_file("T/HALF.TXT", utf8(u8"ｷｰﾜｰﾄﾞ"));
  make_file("T/NONE.TXT", "key: keyword\r\n");
  struct Case {
    const char* typed;
    std::set<std::string> found;
  } cases[] = {
      {"'キーワード'", {"SJIS.TXT", "UTF8.TXT"}},
      {"'ワード'0d0a", {"SJIS.TXT", "UTF8.TXT"}},            // the bytes stay bytes
      {"83 4c 81 5b", {"SJIS.TXT"}},                          // キー as byte values
      {"e3 82 ad e3 83 bc", {"UTF8.TXT"}},                    // キー in UTF-8 as byte values
      {"'ｷｰﾜ'", {"HALF.TXT"}},                                // half-width kana: 1 byte, 3 in UTF-8
      {"'key: '", {"SJIS.TXT", "UTF8.TXT", "NONE.TXT"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    read_source("A:\\T\\");
    int count = search(k.typed);
    EXPECT_EQ(found_names(), k.found);
    EXPECT_EQ(count, static_cast<int>(k.found.size()));
  }

  ASSERT_TRUE(mount_image('C', "printf 'キーワード' > \"$SRC/SJIS.TXT\"; printf '" + utf8(u8"キーワード") +
                                   "' > \"$SRC/UTF8.TXT\"; "
                                   "mcopy -i \"$IMG\" \"$SRC/SJIS.TXT\" \"$SRC/UTF8.TXT\" ::/"));
  read_source("C:\\");
  EXPECT_EQ(search("'キーワード'"), 1);
  EXPECT_EQ(found_names(), (std::set<std::string>{"SJIS.TXT"})) << "an image matches Shift_JIS only";
}

TEST_F(DataSearchTest, EscIsAnsweredWhileALongFileIsRead) {
  // 16 GiB of holes, the only file of its drive: read in full it would
  // take many seconds. The keyboard is polled while its answer is awaited.
  std::string root = mount_drive('B');
  int fd = ::open((root + "/BIG.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 16ll << 30), 0);
  ::close(fd);
  read_source("B:\\");
  ASSERT_EQ(entry_count, 1);
  entry_flags[0] |= EF_FOUND;
  keys("'x'\r");
  auto seconds = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  // Each look at the keyboard finds nothing until a tenth of a second has
  // gone, then ESC, answered no.
  double t0 = seconds();
  std::function<void()> look = [&] {
    if (seconds() - t0 < 0.1) {
      at_a_later_look(look);
    } else {
      key(SCAN_ESC, 0x1B);
      keys("n");
    }
  };
  at_this_point(look);
  EXPECT_EQ(data_search(0), 0);
  EXPECT_LT(seconds() - t0, 2.0);
  EXPECT_EQ(result_field(), "   0件 ");
  EXPECT_NE(entry_flags[0] & EF_FOUND, 0) << "the file not answered keeps its flag";
  EXPECT_TRUE(script_empty());
}

TEST_F(DataSearchTest, OnAnImageDriveAcrossClustersAndReads) {
  ASSERT_TRUE(mount_image('C',
                          "head -c 32765 /dev/zero > \"$SRC/HIT.BIN\"; printf 'needle' >> \"$SRC/HIT.BIN\"; "
                          "head -c 70000 /dev/zero > \"$SRC/MISS.BIN\"; printf 'needl' >> \"$SRC/MISS.BIN\"; "
                          "mcopy -i \"$IMG\" \"$SRC/HIT.BIN\" \"$SRC/MISS.BIN\" ::/"));
  read_source("C:\\");
  EXPECT_EQ(search("'needle'"), 1);
  EXPECT_EQ(found_names(), (std::set<std::string>{"HIT.BIN"}));
}

}  // namespace
