// The terminal's input modes: the user's modes saved at start, raw keys (no
// echo, no line editing, no signal keys) while a view runs or a key is read.
#pragma once

namespace veldo::terminal {

// Saves the modes of standard input (a terminal); false when it has none.
bool save_terminal_modes();
// Raw keys on, or the saved modes back; false when the terminal refused
// (nothing is done when no modes were saved).
bool raw_mode(bool on);
// Keys one at a time without echo for a line the program edits itself, the
// signal keys (Ctrl+C, Ctrl+Z, Ctrl+backslash) acting as in the user's modes; the
// saved modes come back with raw_mode(false).
bool line_keys_mode();

}  // namespace veldo::terminal
