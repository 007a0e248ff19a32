// The kitty keyboard protocol query and its answers.
#include "platform/terminal/kitty_query.h"

#include "platform/terminal/terminal_signals.h"

namespace veldo::terminal {

void send_kitty_query(int fd) {
  static const char query[] = "\033[?u\033[c";
  write_all(fd, query, sizeof query - 1);
}

QueryAnswer query_answer(const TermEvent& e) {
  if (e.kind == TermEvent::kitty_supported) return QueryAnswer::kitty;
  if (e.kind == TermEvent::device_attributes) return QueryAnswer::attributes;
  return QueryAnswer::none;
}

}  // namespace veldo::terminal
