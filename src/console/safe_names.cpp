// Names from a directory shown on screen: a control byte in a name must
// never act on the console.
#include <cstring>

#include "console/console.h"

void safe_name_copy(char* out, int size, const char* name) {
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p && n + 1 < size; ++p) {
    unsigned char b = *p;
    out[n++] = (b < 0x20 || b == 0x7F) ? '?' : static_cast<char>(b);
  }
  out[n] = '\0';
}

void con_put_name(int stream, const char* name) {
  char shown[256];
  safe_name_copy(shown, sizeof shown, name);
  con_puts(stream, shown);
}
