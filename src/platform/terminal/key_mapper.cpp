#include "platform/terminal/key_mapper.h"

#include <string>

#include "platform/common/sjis.h"
#include "platform/screen/keyboard.h"

namespace veldo::terminal {
namespace {

namespace s = veldo::screen;

constexpr uint8_t PC98_SHIFT = 0x01, PC98_CTRL = 0x10;

uint8_t pc98_bits(uint8_t mods) {
  return static_cast<uint8_t>(((mods & MOD_SHIFT) ? PC98_SHIFT : 0) | ((mods & MOD_CTRL) ? PC98_CTRL : 0));
}

uint8_t term_mods(uint8_t pc98) {
  return static_cast<uint8_t>(((pc98 & PC98_SHIFT) ? MOD_SHIFT : 0) | ((pc98 & PC98_CTRL) ? MOD_CTRL : 0));
}


}  // namespace

void KeyMapper::push(uint8_t scan, uint8_t ch, uint8_t mods) {
  uint8_t bits = pc98_bits(mods);
  if (bits) {
    // Reported with the key, let go after it.
    s::keyboard_set_latch(bits);
    s::keyboard_push(scan, ch, true);
  } else {
    s::keyboard_push(scan, ch, false);
  }
}

void KeyMapper::handle(const TermEvent& e) {
  switch (e.kind) {
    case TermEvent::modifiers:
      s::keyboard_set_held(pc98_bits(e.held));
      return;
    case TermEvent::invalid:
      bell_();
      return;
    case TermEvent::kitty_supported:
    case TermEvent::device_attributes:
    case TermEvent::position_report:
      return;
    case TermEvent::key:
      break;
  }
  uint8_t latch = s::keyboard_latch();
  if (e.k == TermKey::f11 || e.k == TermKey::f12) {
    uint8_t bit = e.k == TermKey::f11 ? PC98_SHIFT : PC98_CTRL;
    s::keyboard_set_latch(static_cast<uint8_t>(latch & bit ? latch & ~bit : latch | bit));
    return;
  }
  uint8_t mods = static_cast<uint8_t>(e.mods | term_mods(latch));
  bool shift = mods & MOD_SHIFT, ctrl = mods & MOD_CTRL;
  if (e.k >= TermKey::f1 && e.k <= TermKey::f10) {
    int n = static_cast<int>(e.k) - static_cast<int>(TermKey::f1);
    uint8_t base = ctrl ? 0x92 : shift ? 0x82 : 0x62;
    push(static_cast<uint8_t>(base + n), 0, mods);
    return;
  }
  switch (e.k) {
    case TermKey::page_down: push(0x36, 0, mods); return;  // ROLL UP
    case TermKey::page_up: push(0x37, 0, mods); return;    // ROLL DOWN
    case TermKey::insert: push(0x38, 0, mods); return;
    case TermKey::del: push(0x39, 0, mods); return;
    case TermKey::up: push(0x3A, 0, mods); return;
    case TermKey::left: push(0x3B, 0, mods); return;
    case TermKey::right: push(0x3C, 0, mods); return;
    case TermKey::down: push(0x3D, 0, mods); return;
    case TermKey::home: push(shift ? 0xAE : 0x3E, 0, mods); return;
    case TermKey::end: push(0x3F, 0, mods); return;  // HELP
    case TermKey::enter: push(0x1C, 0x0D, mods); return;
    case TermKey::escape: push(0x00, 0x1B, mods); return;
    case TermKey::tab: push(0x0F, 0x09, mods); return;
    case TermKey::backspace: push(0x0E, 0x08, mods); return;
    case TermKey::character: break;
    default: return;
  }
  char32_t cp = e.codepoint;
  if (cp == 0) return;
  if (cp < 0x80) {
    auto c = static_cast<uint8_t>(cp);
    if (ctrl && c >= 0x40 && c < 0x80) c &= 0x1F;
    else if (shift && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    push(c == ' ' ? 0x34 : 0x00, c, mods);
    return;
  }
  auto sj = veldo::sjis::from_utf8(veldo::sjis::utf8_of(cp));
  if (!sj || sj->empty()) {
    bell_();  // Shift_JIS cannot hold it
    refused_ = true;
    if (latch) s::keyboard_set_latch(0);
    return;
  }
  for (size_t i = 0; i < sj->size(); ++i)
    push(0x00, static_cast<uint8_t>((*sj)[i]), i + 1 == sj->size() ? mods : 0);
}

}  // namespace veldo::terminal
