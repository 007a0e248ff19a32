// Keys through the keyboard BIOS (the command loop) with the SHIFT / CTRL
// label overlay, and characters through MS-DOS (everything else).
#include <cstring>

#include "console/console.h"
#include "platform/screen/pc98.h"
#include "state/state.h"

namespace {

enum : uint8_t { SHIFT_BIT = 0x01, CTRL_BIT = 0x10 };

// Row 24 of both planes, and where the overlay keeps it meanwhile (the
// undisplayed half of each plane, at the same offset).
enum : uint32_t {
  GUIDE_ROW_CHARS = 0xA0000 + 24 * 160,
  GUIDE_ROW_ATTRS = 0xA2000 + 24 * 160,
  SAVED_ROW_CHARS = 0xA1000 + 24 * 160,
  SAVED_ROW_ATTRS = 0xA3000 + 24 * 160,
  ROW_BYTES = 160,
};

void copy_text_memory(uint32_t from, uint32_t to, size_t count) {
  uint8_t* src = text_memory(from);
  uint8_t* dst = text_memory(to);
  if (src != nullptr && dst != nullptr) std::memmove(dst, src, count);
}

// Keys that come with character code 0 are known by their scan code.
uint16_t code_of_scan(uint8_t scan) {
  switch (scan) {
    case 0x36: return KEY_ROLL_UP;
    case 0x37: return KEY_ROLL_DOWN;
    case 0x38: return KEY_INS;
    case 0x39: return KEY_DEL;
    case 0x3A: return KEY_UP;
    case 0x3B: return KEY_LEFT;
    case 0x3C: return KEY_RIGHT;
    case 0x3D: return KEY_DOWN;
    case 0x3E: return KEY_HOME_CLR;
    case 0x3F: return KEY_HELP;
    case 0xAE: return KEY_SHIFT_HOME_CLR;
    default: break;
  }
  if (scan >= 0x62 && scan <= 0x6B) return static_cast<uint16_t>(scan + 0x8F);
  if (scan >= 0x82 && scan <= 0x8B) return static_cast<uint16_t>(scan + 0x16F);
  if (scan >= 0x92 && scan <= 0x9B) return static_cast<uint16_t>(scan + 0x25F);
  return 0;
}

}  // namespace

uint16_t read_key() {
  bool overlay_shown = false;
  while (!bios_key_sense()) {
    int held = bios_shift_state() & (SHIFT_BIT | CTRL_BIT);
    if (held != 0 && !overlay_shown) {
      modifier_overlay(held);
      overlay_shown = true;
    } else if (held == 0 && overlay_shown) {
      modifier_overlay(0);
      overlay_shown = false;
    }
  }
  if (overlay_shown) modifier_overlay(0);

  uint16_t key = bios_key_read();
  auto scan = static_cast<uint8_t>(key >> 8);
  auto ch = static_cast<uint8_t>(key & 0xFF);
  uint16_t code = ch != 0 ? ch : code_of_scan(scan);
  if ((code == KEY_ROLL_UP || code == KEY_ROLL_DOWN) && (bios_shift_state() & SHIFT_BIT)) code += 2;

  // Keys typed while the last command ran are dropped.
  uint16_t dropped;
  while (bios_key_take(&dropped)) {
  }
  return code;
}

int read_char() { return dos_char_input() & 0xFF; }

int poll_key() { return dos_direct_input() & 0xFF; }

void modifier_overlay(int state) {
  if (state == 0) {
    copy_text_memory(SAVED_ROW_CHARS, GUIDE_ROW_CHARS, ROW_BYTES);
    copy_text_memory(SAVED_ROW_ATTRS, GUIDE_ROW_ATTRS, ROW_BYTES);
    return;
  }
  copy_text_memory(GUIDE_ROW_CHARS, SAVED_ROW_CHARS, ROW_BYTES);
  copy_text_memory(GUIDE_ROW_ATTRS, SAVED_ROW_ATTRS, ROW_BYTES);
  set_colour(-COLOUR_WHITE);
  bool two_path = (mode_flags & MF_TWO_PATH) != 0;
  int row;
  if (state & CTRL_BIT) {
    row = two_path ? LABEL_ROW_CTRL : -1;
  } else {
    row = two_path ? LABEL_ROW_TWO_PATH_SHIFT : LABEL_ROW_ONE_PATH_SHIFT;
  }
  for (int k = 0; k < 10; ++k) draw_key_label(row, k);
  set_colour(COLOUR_WHITE);
  con_puts(CON_ERR, "\033[u");
}
