// Makes PC-98 keys of the terminal's keys and puts them into the key buffer:
// the key table of the README (F1-F10, PgDn = ROLL UP, PgUp = ROLL DOWN,
// Home = HOME/CLR, End = HELP, ...), the SHIFT and CTRL latches on F11 and
// F12, kitty's modifier events as the shift state, typed text as Shift_JIS.
//
// A modifier that comes with a key (held SHIFT from the terminal, or a latch)
// is reported by the shift state until the program has taken the key and
// looks at the keyboard again, so a reader that asks for the shift state
// after the key (SHIFT+ROLL UP) sees it.
#pragma once

#include <functional>

#include "platform/terminal/key_decoder.h"

namespace veldo::terminal {

class KeyMapper {
 public:
  explicit KeyMapper(std::function<void()> bell) : bell_(std::move(bell)) {}
  void handle(const TermEvent& e);
  // Whether a character was refused (Shift_JIS cannot hold it) since the
  // last call.
  bool take_refused() {
    bool r = refused_;
    refused_ = false;
    return r;
  }

 private:
  void push(uint8_t scan, uint8_t ch, uint8_t mods);
  std::function<void()> bell_;
  bool refused_ = false;
};

}  // namespace veldo::terminal
