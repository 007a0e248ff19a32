// The kitty keyboard protocol query and its answers.
#include "platform/terminal/kitty_query.h"

#include "platform/terminal/terminal_signals.h"

namespace veldo::terminal {

void send_kitty_query(int fd) {
  // □ at the top left, then where the cursor went: column 2 after a
  // narrow character, 3 after a wide one. The first screen drawn after it
  // covers the □.
  static const char query[] = "\033[H\u25A1\033[6n\033[?u\033[c";
  write_all(fd, query, sizeof query - 1);
}

QueryAnswer query_answer(const TermEvent& e) {
  if (e.kind == TermEvent::position_report) return QueryAnswer::position;
  if (e.kind == TermEvent::kitty_supported) return QueryAnswer::kitty;
  if (e.kind == TermEvent::device_attributes) return QueryAnswer::attributes;
  return QueryAnswer::none;
}

}  // namespace veldo::terminal
