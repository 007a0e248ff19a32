// The look-up from DOS names to directory entries: names that share a
// directory form only when they are the same 8.3 name, and a table that
// grows past the size it was made for.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/host_names.h"

namespace veldo::testing {
namespace {

using veldo::platform::DosNameIndex;

TEST(DosNameIndex, NamesAreFoundOnlyUnderTheirOwnEightThreeName) {
  DosNameIndex index;
  index.reset(4);
  const char* names[] = {"AB", "A.B", "ABCDEFGH", "ABCDEFGH.TXT", "README.TX", "X.Y", "\x93\xfa\x96\x7b.TXT"};
  for (uint32_t i = 0; i < std::size(names); ++i) ASSERT_EQ(index.insert(names[i], i), nullptr) << names[i];
  for (uint32_t i = 0; i < std::size(names); ++i) EXPECT_EQ(index.find(names[i]), i) << names[i];
  struct Case {
    const char* name;
    const char* why;
  } absent[] = {
      {"ABCDEFGHI", "a base of nine bytes is not ABCDEFGH"},
      {"ABCDEFGH.TXTX", "an extension of four bytes is not TXT"},
      {"A.B.C", "two dots"},
      {".B", "no base"},
      {".", "the dot entries are never in a listing"},
      {"..", "the dot entries are never in a listing"},
      {"README.TXT", "another extension"},
      {"X", "X.Y without its extension"},
      {"", "empty"},
  };
  for (const auto& c : absent) EXPECT_EQ(index.find(c.name), DosNameIndex::npos) << c.name << ": " << c.why;
  // A name taken already points at its holder, which can be handed over.
  uint32_t* holder = index.insert("A.B", 99);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(*holder, 1u);
  *holder = 99;
  EXPECT_EQ(index.find("A.B"), 99u);
  EXPECT_EQ(index.size(), std::size(names));
}

TEST(DosNameIndex, GrowsPastTheSizeItWasMadeForAndStartsAfreshOnReset) {
  DosNameIndex index;
  EXPECT_EQ(index.find("ANY"), DosNameIndex::npos);  // never sized
  index.reset(1);
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(index.insert("F" + std::to_string(i) + ".DAT", i), nullptr);
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(index.find("F" + std::to_string(i) + ".DAT"), i);
  EXPECT_EQ(index.find("F5000.DAT"), DosNameIndex::npos);
  index.reset(10);
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.find("F1.DAT"), DosNameIndex::npos);
}

TEST(DosNameIndex, ErasedNamesGoAndEveryOtherIsStillFound) {
  DosNameIndex index;
  index.reset(8);  // grown many times: long runs of neighbours
  const uint32_t n = 3000;
  auto name = [](uint32_t i) { return "N" + std::to_string(i) + ".X"; };
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(index.insert(name(i), i), nullptr);
  // A name is taken only from the entry that holds it.
  index.erase(name(5), 6);
  EXPECT_EQ(index.find(name(5)), 5u);
  index.erase("NOT.HERE", 0);
  for (uint32_t i = 0; i < n; i += 3) index.erase(name(i), i);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(index.find(name(i)), i % 3 == 0 ? DosNameIndex::npos : i) << name(i);
  }
  EXPECT_EQ(index.size(), n - (n + 2) / 3);
  // Given again, to other entries.
  for (uint32_t i = 0; i < n; i += 3) ASSERT_EQ(index.insert(name(i), n + i), nullptr);
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(index.find(name(i)), i % 3 == 0 ? n + i : i) << name(i);
  EXPECT_EQ(index.size(), n);
}

}  // namespace
}  // namespace veldo::testing
