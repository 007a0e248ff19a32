// Raw keys and the user's modes back.
#include "platform/terminal/raw_mode.h"

#include <termios.h>
#include <unistd.h>

#include "platform/terminal/terminal_signals.h"

namespace veldo::terminal {

bool save_terminal_modes() {
  if (tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) g_saved_ok = true;
  return g_saved_ok;
}

void raw_mode(bool on) {
  if (!g_saved_ok) return;
  if (on) {
    struct termios t = g_saved_termios;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    g_termios_changed = 1;
  } else {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    g_termios_changed = 0;
  }
}

}  // namespace veldo::terminal
