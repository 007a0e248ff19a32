#include "platform/screen/key_definitions.h"

#include <cstring>

namespace veldo::screen {
namespace {

struct Definitions {
  uint8_t fkeys[10][16];
  uint8_t edit_keys[10][6];
  Definitions();
};

void def_fkey(Definitions& k, int n, const char* label, const char* str) {
  uint8_t* d = k.fkeys[n - 1];
  std::memset(d, 0, 16);
  d[0] = 0xFE;
  std::memset(d + 1, ' ', 5);
  std::memcpy(d + 1, label, std::strlen(label));
  std::memcpy(d + 6, str, std::strlen(str));
}

void def_edit(Definitions& k, int i, const char* str) {
  std::memset(k.edit_keys[i], 0, 6);
  std::memcpy(k.edit_keys[i], str, std::strlen(str));
}

void system_definitions(Definitions& k) {
  def_fkey(k, 1, "C1", "\033S");
  def_fkey(k, 2, "CU", "\033T");
  def_fkey(k, 3, "CA", "\033U");
  def_fkey(k, 4, "S1", "\033V");
  def_fkey(k, 5, "SU", "\033W");
  def_fkey(k, 6, "VOID", "\033E");
  def_fkey(k, 7, "NWL", "\033J");
  def_fkey(k, 8, "INS", "\033P");
  def_fkey(k, 9, "REP", "\033Q");
  def_fkey(k, 10, "^Z", "\x1A");
  const char* edit[10] = {"", "", "\033P", "\x7F", "\x0B", "\x08", "\x0C", "\x0A", "\x1A", ""};
  for (int i = 0; i < 10; ++i) def_edit(k, i, edit[i]);
}

Definitions::Definitions() { system_definitions(*this); }

Definitions g_definitions;

}  // namespace

void key_definitions_reset() { system_definitions(g_definitions); }

uint8_t* fkey_definition(int n) { return g_definitions.fkeys[n - 1]; }

uint8_t* edit_key_definition(int i) { return g_definitions.edit_keys[i]; }

void keydef_label(int n, uint8_t out[6]) {
  const uint8_t* d = fkey_definition(n);
  std::memset(out, ' ', 6);
  if (d[0] == 0xFE) {
    std::memcpy(out, d + 1, 5);
  } else {
    for (int i = 0; i < 6 && d[i] != 0; ++i) out[i] = d[i];
  }
}

}  // namespace veldo::screen
