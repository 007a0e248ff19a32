// The names a listing hands out for directory entries: a name MS-DOS would
// not address as itself gets 7Fh in place of each offending byte.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dos_names.h"

namespace {

using veldo::platform::canonical_83;
using veldo::platform::listed_name;

TEST(ListedNames, ForbiddenBytesBecomeTheRefusedByteAndNothingElseChanges) {
  struct Case {
    const char* form;
    const char* listed;
  };
  const Case cases[] = {
      {"README  TXT", "README.TXT"},
      {"MAKEFILE   ", "MAKEFILE"},
      {"\x83\x5C\x83\x8B    TXT", "\x83\x5C\x83\x8B.TXT"},  // ソル: a 5Ch second byte stays
      {"..\\..      ", "\x7F\x7F\x7F\x7F\x7F"},
      {"*          ", "\x7F"},
      {"?       ?  ", "\x7F.\x7F"},
      {"A:         ", "A\x7F"},
      {"\\ETC       ", "\x7F" "ETC"},
      {"A B     TXT", "A\x7F" "B.TXT"},
      {" AB     TXT", "\x7F" "AB.TXT"},
      {"abc     TXT", "\x7F\x7F\x7F.TXT"},
      {"A\x1B)3    TXT", "A\x7F)3.TXT"},
      {"X.Y     Z  ", "X\x7FY.Z"},
      {"AB\x81     TXT", "AB\x7F.TXT"},  // a lead byte without its second byte
      {"        TXT", "\x7F.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    std::string got = listed_name(c.form);
    EXPECT_EQ(got, c.listed);
    // A listed name is either an exact path component or refused by every call.
    std::string canon;
    bool usable = canonical_83(got, false, canon);
    EXPECT_EQ(usable, got.find('\x7F') == std::string::npos);
    if (usable) {
      EXPECT_EQ(canon, got);
    }
  }
}

}  // namespace
