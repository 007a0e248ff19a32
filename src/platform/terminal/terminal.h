// The terminal front end: shows the emulated console in the host terminal
// and feeds the key buffer from the terminal's input.
#pragma once

namespace veldo::platform {

// How long the front end waits on its input. A lone ESC is the ESC key once
// escape_delay_ms have passed with nothing after it (the rest of a key's
// sequence would follow at once). A BIOS key sense blocks at most
// sense_poll_ms, so that a loop of senses does not spin; after
// senses_before_sleep senses in a row that found no key and drew nothing,
// a sense sleeps until input, a signal or a resize comes (an idle view
// costs no wake-ups). Tests set them instead of sleeping past them.
struct TerminalTiming {
  int escape_delay_ms = 40;
  int sense_poll_ms = 15;
  int senses_before_sleep = 20;
  // A look that does not wait (a long operation's ESC check before every
  // entry and block) asks the terminal at most this often; between, it is
  // answered from the clock alone, with no system call.
  int look_every_ms = 5;
};

// Chooses the front end for standard input and output: a terminal (ncursesw
// output, raw key decoding, the alternate screen while a view runs) or plain
// streams (pipes and files: output as UTF-8 lines, input read as bytes).
void terminal_start(const TerminalTiming& timing = {});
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
