// The few strings taken from the terminal's terminfo entry: entering and
// leaving the alternate screen. Everything else the renderer sends is plain
// ECMA-48 that every terminal we aim at understands.
#pragma once

#include <string>

namespace veldo::terminal {

struct TerminalCaps {
  std::string smcup = "\033[?1049h";
  std::string rmcup = "\033[?1049l";
};

// From terminfo for $TERM; the xterm strings for a terminal terminfo does
// not know; for one it knows without an alternate screen, nothing to enter
// and a clear to leave.
TerminalCaps load_terminal_caps(int fd);

}  // namespace veldo::terminal
