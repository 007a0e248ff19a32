// The terminal's input modes: the user's modes saved at start, raw keys (no
// echo, no line editing, no signal keys) while a view runs or a key is read.
#pragma once

namespace veldo::terminal {

// Saves the modes of standard input (a terminal); false when it has none.
bool save_terminal_modes();
// Raw keys on, or the saved modes back; false when the terminal refused
// (nothing is done when no modes were saved).
bool raw_mode(bool on);

}  // namespace veldo::terminal
