// Turns the bytes a terminal sends for key presses into keys: xterm, VTE,
// tmux/screen, rxvt, the Linux console and the kitty keyboard protocol.
// It knows nothing of the PC-98; key_mapper.h makes PC-98 keys of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace veldo::terminal {

enum class TermKey : uint8_t {
  none,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  page_up, page_down, home, end, insert, del,
  up, down, left, right,
  enter, escape, tab, backspace,
  character,  // a Unicode character (typed or the code of a kitty key)
};

enum : uint8_t { MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4 };

struct TermEvent {
  enum Kind : uint8_t {
    key,              // key (+ mods; codepoint for character)
    modifiers,        // kitty: a modifier key went down or up; held = the SHIFT/CTRL now held
    kitty_supported,  // the terminal answered the kitty protocol query
    device_attributes,  // the terminal answered the primary device attributes query
    position_report,  // the cursor-position report asked for; codepoint = its column (from 1)
    invalid,          // bytes that are no key (bad UTF-8): ring the bell
  } kind = key;
  TermKey k = TermKey::none;
  uint8_t mods = 0;
  char32_t codepoint = 0;
  uint8_t held = 0;
};

class KeyDecoder {
 public:
  // rxvt numbers its shifted function keys differently from xterm.
  explicit KeyDecoder(bool rxvt = false) : rxvt_(rxvt) {}
  void feed(const char* data, size_t len);
  // The next complete event; false when none (an incomplete sequence may
  // wait: pending()).
  bool next(TermEvent& e);
  // An incomplete escape sequence or UTF-8 character waits for more bytes.
  bool pending() const { return !buf_.empty(); }
  // A cursor-position report is awaited: "CSI row ; column R" is taken as
  // the report (position_report), not as a function key with modifiers
  // (the same bytes), until it came or the device attributes answered.
  void expect_position_report(bool on) { expect_report_ = on; }
  // No more bytes came in time: what waits is taken as typed (a lone ESC
  // is the ESC key).
  void timeout();
  // The bytes not yet decoded, taken out (a line read wants them raw).
  std::string take_pending() {
    std::string r;
    r.swap(buf_);
    flush_ = false;
    return r;
  }

 private:
  // Tries to decode one event at the start of buf_; returns the bytes used,
  // 0 when the bytes so far are incomplete.
  size_t decode(TermEvent& e, bool final);
  size_t decode_csi(TermEvent& e, size_t start);
  void decode_kitty_key(TermEvent& e, uint32_t code, uint32_t shifted, uint8_t mods, bool release);
  size_t decode_ss3(TermEvent& e);

  bool rxvt_;
  std::string buf_;
  bool flush_ = false;
  uint8_t held_ = 0;  // kitty: modifier keys held
  bool expect_report_ = false;
};

}  // namespace veldo::terminal
