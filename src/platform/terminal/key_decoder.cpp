#include "platform/terminal/key_decoder.h"

#include <vector>

namespace veldo::terminal {
namespace {

// Kitty key codes of the modifier keys.
constexpr uint32_t KITTY_LEFT_SHIFT = 57441, KITTY_LEFT_CTRL = 57442;
constexpr uint32_t KITTY_RIGHT_SHIFT = 57447, KITTY_RIGHT_CTRL = 57448;

struct Field {
  std::vector<uint32_t> sub;  // ':'-separated values; empty field = {}
  uint32_t at(size_t i, uint32_t dflt) const { return i < sub.size() ? sub[i] : dflt; }
};

// "1;5:3" -> fields {1}, {5, 3}.
std::vector<Field> parse_params(const std::string& p) {
  std::vector<Field> out(1);
  bool have = false;
  uint32_t v = 0;
  auto end_sub = [&] {
    if (have) out.back().sub.push_back(v);
    else out.back().sub.push_back(0);
    v = 0;
    have = false;
  };
  if (p.empty()) return {};
  for (char c : p) {
    if (c >= '0' && c <= '9') {
      if (v < 1000000) v = v * 10 + static_cast<uint32_t>(c - '0');
      have = true;
    } else if (c == ':') {
      end_sub();
    } else if (c == ';') {
      end_sub();
      out.emplace_back();
    }
  }
  end_sub();
  return out;
}

// xterm's modifier parameter: 1 + shift 1, alt 2, ctrl 4 (meta and lock bits dropped).
uint8_t mods_of(uint32_t param) {
  if (param <= 1) return 0;
  return static_cast<uint8_t>((param - 1) & (MOD_SHIFT | MOD_ALT | MOD_CTRL));
}

TermKey tilde_key(uint32_t n) {
  switch (n) {
    case 1: case 7: return TermKey::home;
    case 2: return TermKey::insert;
    case 3: return TermKey::del;
    case 4: case 8: return TermKey::end;
    case 5: return TermKey::page_up;
    case 6: return TermKey::page_down;
    case 11: return TermKey::f1;
    case 12: return TermKey::f2;
    case 13: return TermKey::f3;
    case 14: return TermKey::f4;
    case 15: return TermKey::f5;
    case 17: return TermKey::f6;
    case 18: return TermKey::f7;
    case 19: return TermKey::f8;
    case 20: return TermKey::f9;
    case 21: return TermKey::f10;
    case 23: return TermKey::f11;
    case 24: return TermKey::f12;
    default: return TermKey::none;
  }
}

// rxvt sends SHIFT+F1-F10 as the keys 23-34 of its own numbering.
bool rxvt_shifted_f(uint32_t n, TermKey& k) {
  static const uint32_t codes[10] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 10; ++i) {
    if (codes[i] == n) {
      k = static_cast<TermKey>(static_cast<int>(TermKey::f1) + i);
      return true;
    }
  }
  return false;
}

TermKey letter_key(char c) {
  switch (c) {
    case 'A': return TermKey::up;
    case 'B': return TermKey::down;
    case 'C': return TermKey::right;
    case 'D': return TermKey::left;
    case 'H': return TermKey::home;
    case 'F': return TermKey::end;
    case 'P': return TermKey::f1;
    case 'Q': return TermKey::f2;
    case 'R': return TermKey::f3;
    case 'S': return TermKey::f4;
    case 'M': return TermKey::enter;  // keypad enter (SS3 M)
    case 'Z': return TermKey::tab;    // back tab
    default: return TermKey::none;
  }
}

// The key of a kitty "CSI code u" number.
TermKey kitty_key(uint32_t code) {
  switch (code) {
    case 27: return TermKey::escape;
    case 13: return TermKey::enter;
    case 9: return TermKey::tab;
    case 127: case 8: return TermKey::backspace;
    case 57414: return TermKey::enter;  // keypad enter
    default: return TermKey::character;
  }
}

// kitty's protocol reports the keypad keys with numbers of their own (in
// its private area), whatever NumLock says: the keys they stand for.
bool kitty_keypad_key(uint32_t code, TermKey& k, char32_t& cp) {
  static const char kText[] = "0123456789./*-+\r=,";  // KP_0 (57399) .. KP_SEPARATOR (57416)
  cp = 0;
  if (code >= 57399 && code <= 57416) {
    k = code == 57414 ? TermKey::enter : TermKey::character;
    if (k == TermKey::character) cp = static_cast<unsigned char>(kText[code - 57399]);
    return true;
  }
  switch (code) {
    case 57417: k = TermKey::left; return true;
    case 57418: k = TermKey::right; return true;
    case 57419: k = TermKey::up; return true;
    case 57420: k = TermKey::down; return true;
    case 57421: k = TermKey::page_up; return true;
    case 57422: k = TermKey::page_down; return true;
    case 57423: k = TermKey::home; return true;
    case 57424: k = TermKey::end; return true;
    case 57425: k = TermKey::insert; return true;
    case 57426: k = TermKey::del; return true;
    default: return false;
  }
}

void set_key(TermEvent& e, TermKey k, uint8_t mods, char32_t cp = 0) {
  e = TermEvent{};
  e.kind = TermEvent::key;
  e.k = k;
  e.mods = mods;
  e.codepoint = cp;
}

// The other CSI keys, by their final byte f: first is the first parameter
// (1 when none); with three or more (three), code is the third (xterm's
// modifyOtherKeys: CSI 27;mods;code ~).
void legacy_key(TermEvent& e, char f, uint32_t first, bool three, uint32_t code, uint8_t mods, bool rxvt) {
  if (f == '~' && first == 27 && three) {
    // xterm's modifyOtherKeys (and tmux's extended keys)
    TermKey k = kitty_key(code);
    char32_t cp = code;
    if (k == TermKey::character && (mods & MOD_SHIFT) && cp >= 'a' && cp <= 'z') {
      cp = cp - 'a' + 'A';
      mods = static_cast<uint8_t>(mods & ~MOD_SHIFT);
    }
    set_key(e, k, mods, cp);
  } else if (f == '~') {
    TermKey k = tilde_key(first);
    if (rxvt && rxvt_shifted_f(first, k)) mods |= MOD_SHIFT;
    set_key(e, k, mods);
  } else if (f == '$' || f == '^' || f == '@') {  // rxvt: SHIFT ($), CTRL (^), both (@)
    uint8_t m = f == '$' ? MOD_SHIFT : f == '^' ? MOD_CTRL : (MOD_SHIFT | MOD_CTRL);
    TermKey k = tilde_key(first);
    if (rxvt_shifted_f(first, k)) m |= MOD_SHIFT;
    set_key(e, k, m);
  } else if (f >= 'a' && f <= 'd') {  // rxvt: SHIFT+cursor keys
    set_key(e, letter_key(static_cast<char>(f - 'a' + 'A')), MOD_SHIFT);
  } else {
    set_key(e, letter_key(f), mods);
  }
}

// A byte outside any sequence.
void plain_byte(TermEvent& e, uint8_t b) {
  switch (b) {
    case 0x0D: set_key(e, TermKey::enter, 0); return;
    case 0x09: set_key(e, TermKey::tab, 0); return;
    case 0x7F: case 0x08: set_key(e, TermKey::backspace, 0); return;
    case 0x1B: set_key(e, TermKey::escape, 0); return;
    default: set_key(e, TermKey::character, 0, b); return;
  }
}

}  // namespace

void KeyDecoder::feed(const char* data, size_t len) { buf_.append(data, len); }

void KeyDecoder::timeout() { flush_ = !buf_.empty(); }

bool KeyDecoder::next(TermEvent& e) {
  while (!buf_.empty()) {
    size_t used = decode(e, flush_);
    if (used == 0) return false;
    buf_.erase(0, used);
    if (buf_.empty()) flush_ = false;
    if (e.kind == TermEvent::key && e.k == TermKey::none) continue;  // a sequence we ignore
    return true;
  }
  flush_ = false;
  return false;
}

size_t KeyDecoder::decode(TermEvent& e, bool final) {
  auto b = static_cast<uint8_t>(buf_[0]);
  if (b == 0x1B) {
    if (buf_.size() == 1) {
      if (!final) return 0;
      set_key(e, TermKey::escape, 0);
      return 1;
    }
    char c = buf_[1];
    if (c == '[') {
      size_t n = decode_csi(e, 2);
      if (n == 0 && final) {  // never completed: ESC, then the bytes as typed
        set_key(e, TermKey::escape, 0);
        return 1;
      }
      return n;
    }
    if (c == 'O') {
      size_t n = decode_ss3(e);
      if (n == 0 && final) {
        set_key(e, TermKey::escape, 0);
        return 1;
      }
      return n;
    }
    // ESC then another key (Alt+key, or ESC typed fast before it): the ESC
    // key on its own; the next byte starts afresh.
    set_key(e, TermKey::escape, 0);
    return 1;
  }
  if (b < 0x80) {
    plain_byte(e, b);
    return 1;
  }
  // UTF-8.
  size_t need = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (need == 0 || b >= 0xF8) {
    e = TermEvent{};
    e.kind = TermEvent::invalid;
    return 1;
  }
  for (size_t i = 1; i < need && i < buf_.size(); ++i) {
    if ((static_cast<uint8_t>(buf_[i]) & 0xC0) != 0x80) {
      e = TermEvent{};
      e.kind = TermEvent::invalid;
      return i;
    }
  }
  if (buf_.size() < need) {
    if (!final) return 0;
    e = TermEvent{};
    e.kind = TermEvent::invalid;
    return buf_.size();
  }
  char32_t cp = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < need; ++i) cp = (cp << 6) | (static_cast<uint8_t>(buf_[i]) & 0x3F);
  set_key(e, TermKey::character, 0, cp);
  return need;
}

size_t KeyDecoder::decode_ss3(TermEvent& e) {
  // ESC O [modifier digit] final
  size_t i = 2;
  uint32_t mod = 0;
  while (i < buf_.size() && buf_[i] >= '0' && buf_[i] <= '9') mod = mod * 10 + static_cast<uint32_t>(buf_[i++] - '0');
  if (i >= buf_.size()) return 0;
  char f = buf_[i];
  TermKey k = letter_key(f);
  // rxvt's CTRL+cursor keys: ESC O a-d.
  if (f >= 'a' && f <= 'd') {
    k = letter_key(static_cast<char>(f - 'a' + 'A'));
    mod = 5;
  }
  set_key(e, k, mods_of(mod));
  return i + 1;
}

size_t KeyDecoder::decode_csi(TermEvent& e, size_t start) {
  // Linux console: ESC [ [ A-E for F1-F5.
  if (buf_.size() > start && buf_[start] == '[') {
    if (buf_.size() < start + 2) return 0;
    char f = buf_[start + 1];
    TermKey k = f >= 'A' && f <= 'E' ? static_cast<TermKey>(static_cast<int>(TermKey::f1) + (f - 'A')) : TermKey::none;
    set_key(e, k, 0);
    return start + 2;
  }
  size_t i = start;
  char prefix = 0;
  if (i < buf_.size() && (buf_[i] == '?' || buf_[i] == '>' || buf_[i] == '<' || buf_[i] == '=')) prefix = buf_[i++];
  size_t params_from = i;
  while (i < buf_.size()) {
    auto c = static_cast<uint8_t>(buf_[i]);
    if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
      ++i;
      continue;
    }
    break;
  }
  if (i >= buf_.size()) return i > 64 ? i : 0;  // incomplete (a runaway one is dropped)
  char f = buf_[i];
  std::string params = buf_.substr(params_from, i - params_from);
  size_t used = i + 1;
  if (static_cast<uint8_t>(f) < 0x20) {  // a control byte inside: not a sequence
    set_key(e, TermKey::escape, 0);
    return 1;
  }
  std::vector<Field> ps = parse_params(params);
  auto field = [&](size_t n, size_t sub, uint32_t dflt) { return n < ps.size() ? ps[n].at(sub, dflt) : dflt; };

  if (prefix == 0 && f == 'R' && expect_report_ && ps.size() == 2) {
    e = TermEvent{};
    e.kind = TermEvent::position_report;
    e.codepoint = field(1, 0, 0);
    expect_report_ = false;
    return used;
  }
  if (prefix == '?') {
    e = TermEvent{};
    if (f == 'u') e.kind = TermEvent::kitty_supported;
    else if (f == 'c') {
      e.kind = TermEvent::device_attributes;
      expect_report_ = false;  // answered after the report would have been
    }
    else set_key(e, TermKey::none, 0);
    return used;
  }
  if (prefix != 0) {
    set_key(e, TermKey::none, 0);
    return used;
  }
  uint8_t mods = mods_of(field(1, 0, 1));
  bool release = field(1, 1, 1) == 3;  // kitty's event type: 1 press, 2 repeat, 3 release
  if (f == 'u') {
    decode_kitty_key(e, field(0, 0, 0), field(0, 1, 0), mods, release);
  } else if (release) {
    set_key(e, TermKey::none, 0);
  } else {
    legacy_key(e, f, field(0, 0, 1), ps.size() >= 3, field(2, 0, 0), mods, rxvt_);
  }
  return used;
}

// Kitty's CSI code[:shifted] ; mods[:event] u: the modifier keys held and
// let go (for the latches), the keypad, and characters and keys.
void KeyDecoder::decode_kitty_key(TermEvent& e, uint32_t code, uint32_t shifted, uint8_t mods, bool release) {
  bool is_shift = code == KITTY_LEFT_SHIFT || code == KITTY_RIGHT_SHIFT;
  bool is_ctrl = code == KITTY_LEFT_CTRL || code == KITTY_RIGHT_CTRL;
  if (is_shift || is_ctrl) {
    uint8_t bit = is_shift ? MOD_SHIFT : MOD_CTRL;
    if (release) held_ = static_cast<uint8_t>(held_ & ~bit);
    else held_ |= bit;
    e = TermEvent{};
    e.kind = TermEvent::modifiers;
    e.held = held_;
    return;
  }
  TermKey pad;
  char32_t pad_cp;
  if (!release && kitty_keypad_key(code, pad, pad_cp)) {
    set_key(e, pad, mods, pad_cp);
    return;
  }
  if (release || code >= 57344) {  // releases, and other keys of kitty's private area
    set_key(e, TermKey::none, 0);
    return;
  }
  TermKey k = kitty_key(code);
  char32_t cp = code;
  // With SHIFT the shifted key (alternate-keys form "code:shifted") is the
  // character typed.
  if (k == TermKey::character && (mods & MOD_SHIFT)) {
    if (shifted) {
      cp = shifted;
      mods = static_cast<uint8_t>(mods & ~MOD_SHIFT);
    } else if (cp >= 'a' && cp <= 'z') {
      cp = cp - 'a' + 'A';
      mods = static_cast<uint8_t>(mods & ~MOD_SHIFT);
    }
  }
  set_key(e, k, mods, cp);
}

}  // namespace veldo::terminal
