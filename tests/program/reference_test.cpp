// The user reference (README.md and the manual page doc/veldo.1) against the
// key table of the list view: every key the command loop binds has its own
// row there, so a new binding cannot go undocumented.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The PC-98 key name the reference uses for a case label of the command
// loop ("KEY_SHIFT_F1", 4 is SHIFT+f5); "" for a name it does not know.
std::string key_name(const std::string& key, int plus) {
  static const std::map<std::string, std::string> plain = {
      {"KEY_UP", "UP"},
      {"KEY_DOWN", "DOWN"},
      {"KEY_LEFT", "LEFT"},
      {"KEY_RIGHT", "RIGHT"},
      {"KEY_SPACE", "SPACE"},
      {"KEY_CR", "RETURN"},
      {"KEY_DEL", "DEL"},
      {"KEY_INS", "INS"},
      {"KEY_HELP", "HELP"},
      {"KEY_HOME_CLR", "HOME/CLR"},
      {"KEY_SHIFT_HOME_CLR", "SHIFT+HOME/CLR"},
      {"KEY_ROLL_UP", "ROLL UP"},
      {"KEY_ROLL_DOWN", "ROLL DOWN"},
      {"KEY_SHIFT_ROLL_UP", "SHIFT+ROLL UP"},
      {"KEY_SHIFT_ROLL_DOWN", "SHIFT+ROLL DOWN"},
  };
  if (key == "KEY_F1") return "f" + std::to_string(plus + 1);
  if (key == "KEY_SHIFT_F1") return "SHIFT+f" + std::to_string(plus + 1);
  if (key == "KEY_CTRL_F1") return "CTRL+f" + std::to_string(plus + 1);
  auto it = plain.find(key);
  return it == plain.end() || plus != 0 ? "" : it->second;
}

// The keys of the command loop's switch.
std::set<std::string> bound_keys() {
  std::string code = slurp(VELDO_SOURCE_DIR "/src/program/command_loop.cpp");
  size_t from = code.find("int command_loop(");
  EXPECT_NE(from, std::string::npos) << "the command loop moved: update this test";
  std::set<std::string> keys;
  std::regex label(R"(case\s+(KEY_[A-Z0-9_]+)\s*(?:\+\s*(\d+))?\s*:)");
  std::string body = from == std::string::npos ? "" : code.substr(from);
  for (auto it = std::sregex_iterator(body.begin(), body.end(), label); it != std::sregex_iterator(); ++it) {
    int plus = (*it)[2].matched ? std::stoi((*it)[2].str()) : 0;
    std::string name = key_name((*it)[1].str(), plus);
    EXPECT_FALSE(name.empty()) << (*it)[0].str() << ": a key this test does not know; give it its reference name";
    if (!name.empty()) keys.insert(name);
  }
  return keys;
}

TEST(Reference, EveryBoundKeyHasItsRowInTheReadmeAndTheManualPage) {
  std::set<std::string> keys = bound_keys();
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
