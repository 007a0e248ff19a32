// Names from a directory shown on screen: a byte of a name must never act
// on the console. Control bytes (below 20h, and 7Fh, which the DOS layer
// also puts in place of name bytes that MS-DOS forbids) would move the
// cursor, clear the screen, switch to graphic mode or ring; a lead byte
// without its second byte would join the next byte written after the name
// into a character the name does not hold. Each such byte is shown as one
// stand-in column, so cells and fields keep their widths; two-byte
// characters are kept whole.
#include <cstddef>

#include "console/console.h"
#include "platform/common/sjis.h"
#include "platform/screen/pc98.h"

namespace {

const char NAME_STAND_IN = '?';

// Bytes of name from index i that show as they are: 0 when name[i] needs a
// stand-in, 2 for a two-byte character, else 1.
int shown_length(const unsigned char* name, size_t i) {
  unsigned char b = name[i];
  if (b < 0x20 || b == 0x7F) return 0;
  if (veldo::sjis::is_lead(b)) return veldo::sjis::is_trail(name[i + 1]) ? 2 : 0;
  return 1;
}

}  // namespace

void safe_name_copy(char* out, int size, const char* name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  int n = 0;
  for (size_t i = 0; p[i] != '\0';) {
    int len = shown_length(p, i);
    if (n + (len == 0 ? 1 : len) >= size) break;  // never half a character
    if (len == 0) {
      out[n++] = NAME_STAND_IN;
      ++i;
    } else {
      for (int k = 0; k < len; ++k) out[n++] = static_cast<char>(p[i++]);
    }
  }
  out[n] = '\0';
}

// The stand-ins in the reverse of the colour around them, so that they are
// not taken for a '?' of the name.
void con_put_name(int stream, const char* name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  const int around = colour_code;
  size_t run = 0;  // start of the bytes not yet written
  size_t i = 0;
  while (p[i] != '\0') {
    int len = shown_length(p, i);
    if (len > 0) {
      i += static_cast<size_t>(len);
      continue;
    }
    if (i > run) con_write(stream, p + run, i - run);
    if (around != 0) set_colour(-around);
    con_putc(stream, NAME_STAND_IN);
    if (around != 0) set_colour(around);
    run = ++i;
  }
  if (i > run) con_write(stream, p + run, i - run);
}
