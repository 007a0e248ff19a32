// What the signal handlers may touch, and the handlers: the terminal is
// given back in its normal state on every way out (a fatal signal, a stop
// by job control), and a resize or a continue is noted for the poll loop.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

namespace veldo::terminal {

extern volatile sig_atomic_t g_winch;
extern volatile sig_atomic_t g_continued;        // stopped and continued: modes may be lost
extern volatile sig_atomic_t g_full_screen;      // the alternate screen is up
extern volatile sig_atomic_t g_coloured;         // line output left a colour set
extern volatile sig_atomic_t g_termios_changed;  // raw mode is set
// The terminal's raw mode when a stop came: a raw character read in line
// mode needs it back on continuing as much as the view does.
extern volatile sig_atomic_t g_raw_at_stop;
extern struct termios g_saved_termios;
extern bool g_saved_ok;
// Where the full-screen view is drawn: standard output, or the controlling
// terminal (/dev/tty) when standard output is redirected.
extern volatile sig_atomic_t g_screen_fd;
// What leaves the full-screen state (plain colours, cursor shown, normal
// screen), without and with kitty's keys popped first. Both are built once,
// before the handlers are installed; leaving picks one by g_leave_kitty, so
// a handler never sees a string half rewritten.
struct LeaveString {
  char text[256];
  size_t len;
};
extern LeaveString g_leave_full[2];
extern volatile sig_atomic_t g_leave_kitty;

// write() until all is written; gives up on an error. Async-signal-safe.
void write_all(int fd, const char* p, size_t n);
// Leaves the full-screen state, plain colours, the saved modes back.
// Async-signal-safe: only write() and tcsetattr().
void restore_terminal_now();
// Fatal signals, SIGWINCH, SIGCONT and (unless ignored) SIGTSTP; SIGPIPE
// ignored.
void install_signal_handlers();
// Whether a stop by job control is handled (SIGTSTP was not ignored at start).
bool suspend_handled();

}  // namespace veldo::terminal
