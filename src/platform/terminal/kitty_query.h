// Whether the terminal speaks the kitty keyboard protocol. Nothing waits
// for the answer: the query goes out when the view starts, and the answers
// arrive among the keys, where the poll loop takes them (query_answer), so a
// terminal that answers nothing costs no time.
#pragma once

#include "platform/terminal/key_decoder.h"

namespace veldo::terminal {

// Sends the width probe (□ written, the cursor position asked for), the
// kitty protocol query, then a device-attributes request every terminal
// answers, so a terminal that ignores the others is known when the last is
// answered. The decoder is to expect the position report
// (KeyDecoder::expect_position_report).
void send_kitty_query(int fd);

enum class QueryAnswer { none, position, kitty, attributes };
// What an event from the terminal answers: the width probe (the column the
// cursor reached), the kitty query (the protocol is there), the
// device-attributes request, or nothing (a key).
QueryAnswer query_answer(const TermEvent& e);

}  // namespace veldo::terminal
