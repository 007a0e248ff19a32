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

// Around a child process that uses the terminal (the command shell): the
// terminal in its normal state (normal screen, cooked keys), and this
// process deaf to the SIGINT and SIGQUIT that the keyboard sends the child;
// then the terminal taken back as it was (the full-screen state redrawn).
void terminal_hand_over();
void terminal_take_back();

// Runs a host program for the command processor (Load and Execute Program)
// with the terminal handed over around it: on a terminal through a
// pseudo-terminal where F10 types the f10 key definition. Its exit status,
// or -1 when it could not be started.
struct HostCommand;
int terminal_run_host_command(const HostCommand& cmd);

}  // namespace veldo::platform
