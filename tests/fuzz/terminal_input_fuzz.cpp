// Fuzz target: arbitrary bytes as what a terminal sends, and as what the
// program writes to its console. The key decoder must never crash or loop
// and must always make progress; the console interpreter must keep the
// cursor on the screen and never write outside text memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/screen/pc98.h"
#include "support/test_console.h"
#include "platform/terminal/key_decoder.h"

using veldo::terminal::KeyDecoder;
using veldo::terminal::TermEvent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the terminal family and how the bytes are split
  // into reads, as a slow link would split them.
  KeyDecoder decoder((data[0] & 1) != 0);
  size_t step = 1 + (data[0] >> 1) % 16;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  size_t events = 0;
  for (size_t at = 0; at < left; at += step) {
    size_t n = left - at < step ? left - at : step;
    decoder.feed(bytes + at, n);
    TermEvent e;
    while (decoder.next(e)) {
      if (++events > 4 * size + 16) abort();  // more events than bytes: a loop
    }
  }
  decoder.timeout();
  TermEvent e;
  while (decoder.next(e)) {
    if (++events > 4 * size + 16) abort();
  }

  veldo::testing::reset_console();
  con_write((data[0] & 0x80) ? CON_ERR : CON_OUT, bytes, left);
  int x = veldo::testing::cursor_x();
  int y = veldo::testing::cursor_y();
  if (x < 0 || x > 79 || y < 0 || y > 24) abort();
  return 0;
}
