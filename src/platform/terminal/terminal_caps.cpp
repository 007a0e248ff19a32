#include "platform/terminal/terminal_caps.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <string>

namespace veldo::terminal {
namespace {

bool usable(const char* s) { return s != nullptr && s != reinterpret_cast<const char*>(-1) && *s; }

// Without the padding marks ("$<5>") that only tputs understands.
std::string unpadded(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      while (*p && *p != '>') ++p;
      if (!*p) break;
      continue;
    }
    out += *p;
  }
  return out;
}

}  // namespace

TerminalCaps load_terminal_caps(int fd) {
  TerminalCaps caps;
  int err = 0;
  if (setupterm(nullptr, fd, &err) != OK) return caps;
  const char* smcup = tigetstr(const_cast<char*>("smcup"));
  const char* rmcup = tigetstr(const_cast<char*>("rmcup"));
  if (usable(smcup) && usable(rmcup)) {
    caps.smcup = unpadded(smcup);
    caps.rmcup = unpadded(rmcup);
  } else {
    // No alternate screen (the Linux console): the view is drawn on the
    // screen itself and cleared away when it ends.
    caps.smcup.clear();
    caps.rmcup = "\033[H\033[2J";
  }
  return caps;
}

}  // namespace veldo::terminal
