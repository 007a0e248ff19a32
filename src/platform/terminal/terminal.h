// The terminal front end: shows the emulated console in the host terminal
// and feeds the key buffer from the terminal's input.
#pragma once

namespace veldo::platform {

// Chooses the front end for standard input and output: a terminal (ncursesw
// output, raw key decoding, the alternate screen while a view runs) or plain
// streams (pipes and files: output as UTF-8 lines, input read as bytes).
void terminal_start();
// Restores the terminal: normal screen, cursor shown, keys sane. Safe from a
// signal handler's point of view to call more than once.
void terminal_stop();

}  // namespace veldo::platform
