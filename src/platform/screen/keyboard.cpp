#include "platform/screen/keyboard.h"

#include <cstring>
#include <deque>
#include <string>

#include "platform/common/command_boundary.h"
#include "platform/common/sjis.h"
#include "platform/screen/console.h"
#include "platform/screen/frontend.h"
#include "platform/screen/key_definitions.h"
#include "platform/screen/pc98.h"
#include "platform/screen/text_memory.h"

namespace veldo::screen {
namespace {

constexpr size_t kBufferKeys = 256;
constexpr int kEscapesPastEnd = 100;

struct Key {
  uint16_t code;  // scan << 8 | character
  bool releases_latch;
};

struct Keyboard {
  std::deque<Key> buffer;
  std::deque<uint8_t> dos_bytes;  // the rest of a key definition being typed
  uint8_t held = 0;
  uint8_t latch = 0;
  bool latch_release_due = false;
  bool at_end = false;
  int escapes_past_end = 0;
  Keyboard();
};

Keyboard g;

// The console's answers (the cursor position report) come in as typed keys.
Keyboard::Keyboard() { set_console_reply(keyboard_push_text); }

// The bytes a definition types: a function key's string after its label,
// an editing key's whole 6 bytes, up to the first 0.
void type_bytes(const uint8_t* d, int len) {
  for (int i = 0; i < len && d[i] != 0; ++i) g.dos_bytes.push_back(d[i]);
}

void type_fkey(int n) {
  const uint8_t* d = fkey_definition(n);
  if (d[0] == 0xFE) type_bytes(d + 6, 10);
  else type_bytes(d, 16);
}

// What MS-DOS console input makes of one key from the buffer.
void translate(uint16_t code) {
  uint8_t scan = static_cast<uint8_t>(code >> 8), ch = static_cast<uint8_t>(code);
  if (ch != 0) {
    g.dos_bytes.push_back(ch);
    return;
  }
  if (scan >= 0x62 && scan <= 0x6B) type_fkey(scan - 0x61);
  else if (scan >= 0x36 && scan <= 0x3F) type_bytes(edit_key_definition(scan - 0x36), 6);
  else if (scan == 0xAE) type_bytes(edit_key_definition(0x3E - 0x36), 6);
  // SHIFT/CTRL+f1-f10 and keys without a code type nothing.
}

// A look at the keyboard lets a latch go whose key the program has taken.
void settle_latch() {
  if (g.latch_release_due) {
    g.latch = 0;
    g.latch_release_due = false;
  }
}

void look(Wait w) {
  if (g.at_end) return;
  if (!frontend()) {
    g.at_end = true;
    return;
  }
  if (frontend()->poll(w) == Input::end) g.at_end = true;
}

// Every key handed to the program may start a new command: the drives look
// again at what another program may have changed (platform/dos/machine.h).
Key pop() {
  veldo::platform::note_command_boundary();
  Key k = g.buffer.front();
  g.buffer.pop_front();
  if (k.releases_latch) g.latch_release_due = true;
  return k;
}

void escape_past_end() {
  veldo::platform::note_command_boundary();
  if (++g.escapes_past_end > kEscapesPastEnd && frontend()) {
    g.escapes_past_end = 0;
    frontend()->input_exhausted();
  }
}

// The next byte of MS-DOS console input; false at the end of input.
bool next_dos_byte(Wait w, uint8_t& out) {
  for (;;) {
    if (!g.dos_bytes.empty()) {
      out = g.dos_bytes.front();
      g.dos_bytes.pop_front();
      return true;
    }
    if (!g.buffer.empty()) {
      translate(pop().code);
      continue;
    }
    if (g.at_end) return false;
    look(w);
    if (w == Wait::none && g.buffer.empty() && g.dos_bytes.empty()) return false;
  }
}

}  // namespace

void keyboard_reset() {
  g.buffer.clear();
  g.dos_bytes.clear();
  g.held = g.latch = 0;
  g.latch_release_due = false;
  g.at_end = false;
  g.escapes_past_end = 0;
  key_definitions_reset();
}

void keyboard_push(uint8_t scan, uint8_t ch, bool releases_latch) {
  if (g.buffer.size() >= kBufferKeys) return;
  g.buffer.push_back({static_cast<uint16_t>(scan << 8 | ch), releases_latch});
}

void keyboard_push_text(const char* bytes) {
  for (; *bytes; ++bytes) keyboard_push(0, static_cast<uint8_t>(*bytes));
}

size_t keyboard_pending() { return g.buffer.size(); }
void keyboard_clear() {
  g.buffer.clear();
  g.dos_bytes.clear();
}
void keyboard_set_held(uint8_t bits) { g.held = bits; }
uint8_t keyboard_held() { return g.held; }
void keyboard_set_latch(uint8_t bits) {
  g.latch = bits;
  g.latch_release_due = false;
}
uint8_t keyboard_latch() { return g.latch; }
bool keyboard_at_end() { return g.at_end; }

}  // namespace veldo::screen

using veldo::screen::g;
using veldo::screen::Wait;

uint16_t bios_key_read() {
  veldo::screen::settle_latch();
  while (g.buffer.empty()) {
    if (g.at_end) {
      veldo::screen::escape_past_end();
      return 0x001B;
    }
    veldo::screen::look(Wait::forever);
  }
  return veldo::screen::pop().code;
}

int bios_key_sense() {
  veldo::screen::settle_latch();
  if (g.buffer.empty()) veldo::screen::look(Wait::brief);
  if (g.buffer.empty() && g.at_end) {
    veldo::screen::escape_past_end();
    veldo::screen::keyboard_push(0, 0x1B);
  }
  return g.buffer.empty() ? 0 : 1;
}

uint8_t bios_shift_state() { return static_cast<uint8_t>(g.held | g.latch); }

int bios_key_take(uint16_t* key) {
  veldo::screen::settle_latch();
  if (g.buffer.empty()) veldo::screen::look(Wait::none);
  if (g.buffer.empty()) return 0;
  uint16_t k = veldo::screen::pop().code;
  if (key) *key = k;
  return 1;
}

int dos_char_input() {
  veldo::screen::settle_latch();
  uint8_t b;
  if (veldo::screen::next_dos_byte(Wait::forever, b)) return b;
  veldo::screen::escape_past_end();
  return 0x1B;
}

int dos_direct_input() {
  veldo::screen::settle_latch();
  uint8_t b;
  if (veldo::screen::next_dos_byte(Wait::none, b)) return b;
  return 0;
}

namespace {

// The echo of a line: shown on the emulated screen; not program output.
void echo(const char* s, size_t n, unsigned how) {
  veldo::screen::console_write(CON_OUT, reinterpret_cast<const uint8_t*>(s), n, how);
}

}  // namespace

int con_read_line(char* buf, int size) {
  veldo::screen::settle_latch();
  if (size <= 0) return -1;
  veldo::screen::Frontend* f = veldo::screen::frontend();
  if (f && g.buffer.empty() && g.dos_bytes.empty()) {
    int r = f->read_line(buf, size);
    if (r != -2) {
      veldo::platform::note_command_boundary();
      if (r >= 0) {
        // The host terminal showed the line; the emulated screen gets it too.
        echo(buf, static_cast<size_t>(r), 0);
        echo("\n", 1, 0);
      } else {
        g.at_end = true;
      }
      return r;
    }
  }
  std::string line;
  uint8_t b;
  for (;;) {
    if (!veldo::screen::next_dos_byte(Wait::forever, b)) {
      if (line.empty()) return -1;
      break;
    }
    if (b == '\r' || b == '\n') break;
    if (b == 0x08) {
      if (line.empty()) continue;
      // Take back a whole two-byte character.
      size_t cut = line.size() - 1;
      for (size_t i = 0; i < line.size(); ++i) {
        if (veldo::sjis::is_lead(static_cast<uint8_t>(line[i])) && i + 1 < line.size()) {
          if (i + 1 == line.size() - 1) { cut = i; break; }
          ++i;
        }
      }
      int cells = static_cast<int>(line.size() - cut);
      if (cells == 2 && veldo::screen::is_nec_half_width(static_cast<uint8_t>(line[cut]), static_cast<uint8_t>(line[cut + 1]))) cells = 1;
      line.resize(cut);
      for (int i = 0; i < cells; ++i) echo("\b \b", 3, veldo::screen::WRITE_SHOWN);
      continue;
    }
    if (b < 0x20 && b != '\t') continue;
    line.push_back(static_cast<char>(b));
    char c = static_cast<char>(b);
    echo(&c, 1, veldo::screen::WRITE_SHOWN);
  }
  echo("\n", 1, veldo::screen::WRITE_SHOWN);
  size_t n = line.size() < static_cast<size_t>(size - 1) ? line.size() : static_cast<size_t>(size - 1);
  std::memcpy(buf, line.data(), n);
  buf[n] = 0;
  return static_cast<int>(n);
}

void con_flush_input() {
  veldo::screen::keyboard_clear();
  if (veldo::screen::frontend()) veldo::screen::frontend()->flush_input();
}

void keydef_read(int key, uint8_t* buf) {
  if (key >= 1 && key <= 10) std::memcpy(buf, veldo::screen::fkey_definition(key), 16);
  else if (key >= 0x15 && key <= 0x1E) std::memcpy(buf, veldo::screen::edit_key_definition(key - 0x15), 6);
}

void keydef_write(int key, const uint8_t* buf) {
  if (key >= 1 && key <= 10) {
    std::memcpy(veldo::screen::fkey_definition(key), buf, 16);
    veldo::screen::console_draw_function_key_line();
  } else if (key >= 0x15 && key <= 0x1E) {
    std::memcpy(veldo::screen::edit_key_definition(key - 0x15), buf, 6);
  }
}
