// The scan of many files for the data search: answers in the order the
// files were named whatever order the threads finish in, errors kept for
// their file's answer, strings across the host reads, and a scan that a
// waiting caller can give up at any moment, however long the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "platform/dos/dos_internal.h"

namespace veldo::testing {
namespace {

using ScanTest = DosTest;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Every answer of a scan for data over the named files, in their order;
// the DOS error of each failed one in errors.
std::vector<int> scan(const std::string& data, const std::vector<std::string>& paths, std::vector<int>* errors = nullptr,
                      const char* text = nullptr) {
  EXPECT_EQ(dos_scan_begin(data.data(), text, static_cast<int>(data.size())), 0);
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(dos_scan_add(paths[i].c_str()), static_cast<int>(i));
  std::vector<int> answers;
  for (size_t i = 0; i < paths.size(); ++i) {
    int a;
    while ((a = dos_scan_result(static_cast<int>(i), 1000)) == DOS_SCAN_PENDING) {
    }
    answers.push_back(a);
    if (errors) errors->push_back(a < 0 ? dos_last_error() : 0);
  }
  dos_scan_end();
  return answers;
}

TEST_F(ScanTest, AnswersComeInTheOrderTheFilesWereNamed) {
  // Large files first, so that the threads end the small ones before them.
  std::vector<std::string> paths;
  std::vector<int> want;
  for (int i = 0; i < 24; ++i) {
    std::string name = "f" + std::to_string(i);
    size_t size = i % 3 == 0 ? 3 * DOS_SCAN_HOST_READ + 5 : 100;
    std::string content(size, 'x');
    bool has = i % 2 == 0;
    if (has) content.replace(size - 7, 6, "needle");
    tree.file(name, content);
    paths.push_back("C:\\" + name);
    want.push_back(has ? 1 : 0);
  }
  tree.file("empty");
  paths.push_back("C:\\EMPTY");
  want.push_back(0);
  tree.dir("dir");
  paths.push_back("C:\\DIR");
  want.push_back(-1);
  paths.push_back("C:\\GONE");
  want.push_back(-1);
  ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0644), 0);
  paths.push_back("C:\\FIFO");
  want.push_back(0);  // never opened: a FIFO holds no string
  tree.file("last", "a needle");
  paths.push_back("C:\\LAST");
  want.push_back(1);
  std::vector<int> errors;
  EXPECT_EQ(scan("needle", paths, &errors), want);
  EXPECT_EQ(errors[want.size() - 4], DOSERR_ACCESS_DENIED) << "a directory is no file";
  EXPECT_EQ(errors[want.size() - 3], DOSERR_FILE_NOT_FOUND);
}

TEST_F(ScanTest, AFailedAnswerFailsTheCallLikeAnOpen) {
  ASSERT_EQ(dos_scan_begin("x", nullptr, 1), 0);
  ASSERT_EQ(dos_scan_add("C:\\NOWHERE\\F.TXT"), 0);
  errno = 0;
  EXPECT_EQ(dos_scan_result(0, 1000), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(errno, 2);
  EXPECT_EQ(dos_scan_result(0, 10), -1) << "a ticket is answered once";
  EXPECT_EQ(dos_scan_result(7, 10), -1) << "no such ticket";
  dos_scan_end();
  EXPECT_EQ(dos_scan_add("C:\\F.TXT"), -1) << "no scan after the end";
}

TEST_F(ScanTest, StringsAcrossTheHostReadsAreFound) {
  const size_t R = DOS_SCAN_HOST_READ;
  std::string s64;
  for (int i = 0; i < 64; ++i) s64 += static_cast<char>('A' + i % 26);
  struct Case {
    size_t size;
    size_t at;  // SIZE_MAX: not written
    std::string needle;
    int want;
  } cases[] = {
      {R + 10, R - 1, "\x01", 1},      {R + 10, R, "\x01", 1},         {2 * R, R - 3, "needle", 1},
      {3 * R, 2 * R - 32, s64, 1},     {3 * R, 2 * R - 64, s64, 1},    {3 * R, 3 * R - 64, s64, 1},
      {2 * R, 2 * R - 4, "needle", 0},  // only the first bytes at the end
      {R, SIZE_MAX, "needle", 0},
  };
  std::vector<std::string> paths;
  std::vector<int> want;
  std::vector<std::string> needles;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    std::string content(k.size, 'x');
    if (k.at != SIZE_MAX) content.replace(k.at, std::min(k.needle.size(), k.size - k.at), k.needle, 0,
                                          std::min(k.needle.size(), k.size - k.at));
    std::string name = "c" + std::to_string(i);
    tree.file(name, content);
    EXPECT_EQ(scan(k.needle, {"C:\\" + name}), std::vector<int>{k.want}) << "case " << i;
  }
}

TEST_F(ScanTest, AWaitingCallerIsAnsweredInTimeAndTheEndStopsTheThreads) {
  // 64 GiB of holes: read in full it would take many seconds.
  std::string big = tree.path("big");
  int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64ll << 30), 0);
  ::close(fd);
  tree.file("small", "needle");
  ASSERT_EQ(dos_scan_begin("needle", nullptr, 6), 0);
  ASSERT_EQ(dos_scan_add("C:\\BIG"), 0);
  ASSERT_EQ(dos_scan_add("C:\\SMALL"), 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dos_scan_result(0, 20), DOS_SCAN_PENDING);
  EXPECT_LT(seconds_since(t0), 0.5);
  // The files behind the long one are read meanwhile.
  EXPECT_EQ(dos_scan_result(1, 2000), 1);
  t0 = std::chrono::steady_clock::now();
  dos_scan_end();
  EXPECT_LT(seconds_since(t0), 0.5) << "the thread reading the long file stops between reads";
}

TEST_F(ScanTest, TextBeyondAsciiAlsoMatchesInUtf8ByteValuesNever) {
  // "キー" in Shift_JIS and in UTF-8.
  const std::string sjis = "\x83\x4c\x81\x5b", utf8 = "\xe3\x82\xad\xe3\x83\xbc";
  tree.file("sjis", "a " + sjis + " b");
  tree.file("utf8", "a " + utf8 + " b");
  tree.file("none", "a b");
  std::vector<std::string> paths = {"C:\\SJIS", "C:\\UTF8", "C:\\NONE"};
  const char text[4] = {1, 1, 1, 1}, bytes[4] = {0, 0, 0, 0}, half[4] = {1, 1, 0, 0};
  EXPECT_EQ(scan(sjis, paths, nullptr, text), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(scan(sjis, paths, nullptr, bytes), (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(scan(sjis, paths, nullptr, nullptr), (std::vector<int>{1, 0, 0}));
  // Only the text part changes form: キ as text, ー as byte values.
  EXPECT_EQ(scan(sjis, paths, nullptr, half), (std::vector<int>{1, 0, 0}));
  tree.file("mixed", "\xe3\x82\xad\x81\x5b");
  EXPECT_EQ(scan(sjis, {"C:\\MIXED"}, nullptr, half), std::vector<int>{1});
  // A lone lead byte is no Shift_JIS text: it is looked for as it is.
  tree.file("lead", "x\x83");
  EXPECT_EQ(scan("\x83", {"C:\\LEAD"}, nullptr, text), std::vector<int>{1});
}

}  // namespace
}  // namespace veldo::testing
