// The user reference (README.md and the manual page doc/veldo.1) against the
// key table of the list view (program/key_table.h): every key the command
// loop binds has its own row there, so a new binding cannot go undocumented.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

// The manual page is what doc/make-man.py makes of the README (a change to
// the README's reference is a change to the page: run the script), with
// the sections a manual page has, in their order, and the README's nested
// lists nested.
TEST(Reference, TheManualPageIsMadeFromTheReadmeWithItsSections) {
  std::string made = ::testing::TempDir() + "veldo-made.1";
  std::string command = "python3 " VELDO_SOURCE_DIR "/doc/make-man.py '" + made + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string man = slurp(VELDO_SOURCE_DIR "/doc/veldo.1");
  EXPECT_TRUE(slurp(made) == man) << "doc/veldo.1 is not what doc/make-man.py makes of README.md: run it";
  std::remove(made.c_str());
  size_t at = 0;
  for (const char* section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n",
                              ".SH \"EXIT STATUS\"\n", ".SH ENVIRONMENT\n", ".SH FILES\n", ".SH EXAMPLES\n",
                              ".SH SEE ALSO\n"}) {
    size_t found = man.find(section, at);
    EXPECT_NE(found, std::string::npos) << section << "missing, or out of order";
    if (found != std::string::npos) at = found;
  }
  for (const char* see : {".BR mtools (1)", ".BR fsck.fat (8)", ".BR mc (1)"}) {
    EXPECT_NE(man.find(see), std::string::npos) << see;
  }
  // The exit statuses and the interruption cases are lists inside lists in
  // the README.
  EXPECT_NE(man.find(".RS 2\n.IP \\(en 2\n"), std::string::npos) << "no nested list";
}

}  // namespace
