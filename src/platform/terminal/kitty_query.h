// Whether the terminal speaks the kitty keyboard protocol.
#pragma once

#include "platform/terminal/key_decoder.h"
#include "platform/terminal/key_mapper.h"

namespace veldo::terminal {

// Sends the kitty protocol query, then a device-attributes request every
// terminal answers, so a terminal that ignores the first is known at once;
// true when the kitty answer came. Keys typed meanwhile go to mapper.
bool query_kitty(KeyDecoder& decoder, KeyMapper& mapper);

}  // namespace veldo::terminal
