// Raw keys and the user's modes back.
#include "platform/terminal/raw_mode.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal/terminal_signals.h"

namespace veldo::terminal {
namespace {

bool set_modes(const struct termios& t) {
  for (;;) {
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool save_terminal_modes() {
  if (tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) g_saved_ok = true;
  return g_saved_ok;
}

bool line_keys_mode() {
  if (!g_saved_ok) return false;
  struct termios t = g_saved_termios;
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  bool ok = set_modes(t);
  g_termios_changed = 1;
  return ok;
}

bool raw_mode(bool on) {
  if (!g_saved_ok) return false;
  if (on) {
    struct termios t = g_saved_termios;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // tcsetattr succeeds when any of the changes took; the modes are read
    // back so that a partial change counts as a change to undo.
    bool ok = set_modes(t);
    struct termios now{};
    bool changed = tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ICANON) == 0;
    g_termios_changed = ok || changed;
    return ok;
  }
  bool ok = set_modes(g_saved_termios);
  // Failed (the terminal hung up): nothing is left to give back to, and a
  // second try at the exit would fail the same way.
  g_termios_changed = 0;
  return ok;
}

}  // namespace veldo::terminal
