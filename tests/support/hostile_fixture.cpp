#include "hostile_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace veldo::testing {

const HostileEntry kHostileEntries[] = {
    {"A\x1B)3    TXT", false, "ESC ) 3: graphic mode"},
    {"B\r\nC\b   TXT", false, "CR LF BS"},
    {"\x07" "BELL   TXT", false, "BEL"},
    {"E\x1B*     TXT", false, "ESC *: clear screen"},
    {"..\\..      ", true, "..\\.."},
    {"*          ", false, "*"},
    {"?       ?  ", false, "?.?"},
    {"A:         ", true, "A:"},
    {"\\ETC       ", true, "\\ETC"},
    {"A B     TXT", false, "A B.TXT (would be AB.TXT)"},
    {"abc     TXT", false, "abc.TXT (would be ABC.TXT)"},
};
const int kHostileEntryCount = static_cast<int>(sizeof kHostileEntries / sizeof kHostileEntries[0]);

const char* const kHostileVictims[] = {"AB.TXT", "ABC.TXT", "ETC/KEEP.TXT"};
const int kHostileVictimCount = 3;

namespace {

std::string quote(const std::string& s) { return "'" + s + "'"; }

int run(const std::string& cmd) { return std::system(("{ " + cmd + "; } >/dev/null 2>&1").c_str()); }

}  // namespace

bool make_hostile_image(const std::string& path, std::string& why) {
  if (run("command -v mkfs.fat && command -v mcopy && command -v mmd") != 0) {
    why = "no dosfstools/mtools";
    return false;
  }
  std::remove(path.c_str());
  if (run("mkfs.fat -C --invariant " + quote(path) + " 1440") != 0) {
    why = "mkfs.fat failed";
    return false;
  }
  // Placeholders P00 ... with the crafted entries' kinds, then the victims.
  std::string img = " -i " + quote(path);
  std::string host = path + ".src";
  {
    std::ofstream(host) << "victim\r\n";
  }
  for (int i = 0; i < kHostileEntryCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%02d", i);
    std::string cmd = kHostileEntries[i].dir ? "mmd" + img + " ::/" + name
                                             : "mcopy" + img + " " + quote(host) + " ::/" + name;
    if (run("MTOOLS_SKIP_CHECK=1 " + cmd) != 0) {
      why = "mtools failed: " + cmd;
      return false;
    }
  }
  std::string victims = "MTOOLS_SKIP_CHECK=1 mcopy" + img + " " + quote(host) + " ::/AB.TXT && " +
                        "MTOOLS_SKIP_CHECK=1 mcopy" + img + " " + quote(host) + " ::/ABC.TXT && " +
                        "MTOOLS_SKIP_CHECK=1 mmd" + img + " ::/ETC && " +
                        "MTOOLS_SKIP_CHECK=1 mcopy" + img + " " + quote(host) + " ::/ETC/KEEP.TXT";
  bool ok = run(victims) == 0;
  std::remove(host.c_str());
  if (!ok) {
    why = "mtools failed on the victims";
    return false;
  }
  // The placeholders' 11-byte names become the crafted ones.
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (int i = 0; i < kHostileEntryCount; ++i) {
    char placeholder[12];
    std::snprintf(placeholder, sizeof placeholder, "P%02d        ", i);
    bool found = false;
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
      if (std::memcmp(&bytes[at], placeholder, 11) == 0) {
        std::memcpy(&bytes[at], kHostileEntries[i].form, 11);
        found = true;
        break;
      }
    }
    if (!found) {
      why = std::string("placeholder not found: ") + placeholder;
      return false;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

void make_many_files(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/F%05d.TXT", i);
    std::ofstream(dir + name);
  }
}

}  // namespace veldo::testing
