// Randomised checks of what comes from outside: typed paths of any bytes
// never crash the calls or move a current directory on failure, and any set
// of host names gets unique, valid names that do not depend on the order the
// host lists them in.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "platform/dos/dos_names.h"
#include "platform/host/host_names.h"

namespace veldo::testing {
namespace {

std::string random_text(std::mt19937& rng, size_t max_len) {
  // Weighted towards the bytes that matter to paths.
  static const char interesting[] = {'\\', '/', '.', ':', '*', '?', ' ', 'A', 'z', '~', '\x83', '\x5c', '\x8b',
                                     '\x81', '\xe0', '\xfc', '\xb1', '\x00', '+', '|'};
  std::string s;
  size_t len = rng() % (max_len + 1);
  for (size_t i = 0; i < len; ++i) {
    char c = rng() % 3 ? interesting[rng() % sizeof interesting] : static_cast<char>(rng() % 256);
    if (c == '\0') c = 'x';
    s += c;
  }
  return s;
}

using RandomPathTest = DosTest;

TEST_F(RandomPathTest, TypedPathsOfAnyBytesFailCleanly) {
  tree.dir("sub");
  tree.dir("sub/deeper");
  tree.file("sub/file.txt", "x");
  ASSERT_EQ(dos_chdir("SUB"), 0);
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string path = random_text(rng, 40);
    if (rng() % 4 == 0) path = "C:" + path;
    char before[65] = {}, after[65] = {};
    ASSERT_EQ(dos_get_current_dir(3, before), 0);
    errno = 0;
    int r = dos_chdir(path.c_str());
    ASSERT_EQ(dos_get_current_dir(3, after), 0) << path;
    if (r != 0) {
      EXPECT_STREQ(before, after) << path;
      EXPECT_TRUE(errno == 2 || errno == 5) << path << " errno " << errno;
    } else {
      EXPECT_LE(std::strlen(after), 63u);
    }
    DosFindRecord rec;
    if (dos_find_first(path.c_str(), 0x17, &rec) == 0) {
      EXPECT_TRUE(veldo::platform::is_plain_83(rec.name) || rec.name == std::string(".") ||
                  rec.name == std::string(".."))
          << rec.name;
      while (dos_find_next(&rec) == 0) {
      }
    }
    int h = dos_open(path.c_str(), 0);
    if (h >= 0) dos_close(h);
    dos_get_attr(path.c_str());
    // Keep the tree: only the current directory may move.
    if (round % 500 == 0) dos_chdir("C:\\SUB");
  }
  EXPECT_EQ(tree.read("sub/file.txt"), "x");
  EXPECT_TRUE(tree.exists("sub/deeper"));
}

TEST(RandomHostNames, AnySetOfNamesGetsUniqueValidNamesWhateverTheOrder) {
  std::mt19937 rng(99);
  static const char* pieces[] = {"readme", "README", "ReadMe", ".txt", ".TXT", " ", ".", "long file name",
                                 "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80", "\xff", "~1", "a", "+", ".tar.gz",
                                 "\xef\xbd\xb1", "LONGFI~1.TXT"};
  for (int round = 0; round < 300; ++round) {
    std::set<std::string> unique;
    size_t count = 1 + rng() % 40;
    while (unique.size() < count) {
      std::string name;
      size_t parts = 1 + rng() % 4;
      for (size_t p = 0; p < parts; ++p) name += pieces[rng() % std::size(pieces)];
      if (name == "." || name == ".." || name.find('/') != std::string::npos) continue;
      unique.insert(name);
    }
    std::vector<std::string> host(unique.begin(), unique.end());
    std::shuffle(host.begin(), host.end(), rng);
    auto dos = veldo::platform::assign_dos_names(host);
    std::set<std::string> seen;
    for (size_t i = 0; i < host.size(); ++i) {
      EXPECT_TRUE(veldo::platform::is_plain_83(dos[i])) << host[i] << " -> " << dos[i];
      EXPECT_TRUE(seen.insert(dos[i]).second) << "twice: " << dos[i];
      std::string canon;
      EXPECT_TRUE(veldo::platform::canonical_83(dos[i], false, canon) && canon == dos[i]) << dos[i];
    }
    // The same names listed in another order get the same DOS names.
    std::vector<size_t> order(host.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::string> again_host;
    for (size_t i : order) again_host.push_back(host[i]);
    auto again = veldo::platform::assign_dos_names(again_host);
    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(again[k], dos[order[k]]) << again_host[k];
  }
}

}  // namespace
}  // namespace veldo::testing
