// The user reference (README.md and the manual page doc/veldo.1) against the
// key table of the list view (program/key_table.h): every key the command
// loop binds has its own row there, so a new binding cannot go undocumented.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "program/key_table.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(Reference, EveryBoundKeyHasItsRowInTheReadmeAndTheManualPage) {
  std::set<std::string> keys;
  std::set<uint16_t> codes;
  for (int i = 0; i < key_table_size; ++i) {
    const KeyBinding& b = key_table[i];
    EXPECT_TRUE(keys.insert(b.name).second) << b.name << ": named twice in the key table";
    EXPECT_TRUE(codes.insert(b.key).second) << b.name << ": its key is bound twice";
    EXPECT_TRUE(b.one_path || b.two_path) << b.name << ": bound in neither view";
    EXPECT_TRUE(b.lit == 0 || (b.label_key >= 0 && b.label_key < 10)) << b.name << ": lights a label it has not";
  }
  ASSERT_GE(keys.size(), 40u) << "the key table was not read";
  std::string readme = slurp(VELDO_SOURCE_DIR "/README.md");
  std::string man = slurp(VELDO_SOURCE_DIR "/doc/veldo.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(man.empty());
  for (const std::string& k : keys) {
    EXPECT_NE(readme.find("\n| " + k + " | "), std::string::npos) << k << ": no row in README.md's key table";
    EXPECT_NE(man.find("\n.B " + k + "\n"), std::string::npos) << k << ": no entry in doc/veldo.1";
  }
}

// The texts a user meets first and the syntax rules are in both.
TEST(Reference, TheStartPromptSearchSyntaxAndFormatsAreDocumented) {
  std::string readme = slurp(VELDO_SOURCE_DIR "/README.md");
  std::string man = slurp(VELDO_SOURCE_DIR "/doc/veldo.1");
  for (const char* text : {"build/veldo", "126", "D88", "--cd-file", "VELDO_CD_FILE", "write-protected (file mode)",
                           "cpack -G DEB", "A plain word is refused"}) {
    EXPECT_NE(readme.find(text), std::string::npos) << text;
  }
  for (const char* text : {"D88", "\\-\\-cd\\-file", "VELDO_CD_FILE", "write-protected (file mode)", "126"}) {
    EXPECT_NE(man.find(text), std::string::npos) << text;
  }
}

}  // namespace
