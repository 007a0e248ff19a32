#include "platform/common/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace veldo::sjis {
namespace {

// iconv descriptors are costly to open; one pair serves the whole run.
struct Converters {
  iconv_t to_sjis;
  iconv_t to_utf8;
  Converters() : to_sjis(iconv_open("CP932", "UTF-8")), to_utf8(iconv_open("UTF-8", "CP932")) {}
  ~Converters() {
    if (to_sjis != reinterpret_cast<iconv_t>(-1)) iconv_close(to_sjis);
    if (to_utf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(to_utf8);
  }
};

Converters& converters() {
  static Converters c;
  return c;
}

// Converts all of in; returns false on the first byte that cannot be
// converted, leaving the position of that byte in consumed.
bool convert(iconv_t cd, std::string_view in, std::string& out, size_t& consumed) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[512];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      consumed = in.size() - left;
      return false;
    }
  }
  consumed = in.size();
  return true;
}

}  // namespace

std::optional<std::string> from_utf8(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) {
    if (c >= 0x80) { ascii = false; break; }
  }
  if (ascii) return std::string(utf8);
  int saved = errno;
  std::string out;
  size_t used = 0;
  bool ok = convert(converters().to_sjis, utf8, out, used);
  errno = saved;
  if (!ok) return std::nullopt;
  return out;
}

int from_code_point(char32_t cp, uint8_t out[2]) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp > 0xFFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;  // CP932 holds the BMP only
  // What iconv said for each character of the BMP: 0 not asked yet, 1 none,
  // else the code (a one-byte code below 100h).
  static uint16_t known[0x10000];
  uint16_t code = known[cp];
  if (code == 0) {
    char u[3];
    int n;
    if (cp < 0x800) {
      u[0] = static_cast<char>(0xC0 | (cp >> 6));
      u[1] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 2;
    } else {
      u[0] = static_cast<char>(0xE0 | (cp >> 12));
      u[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      u[2] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 3;
    }
    auto sj = from_utf8(std::string_view(u, static_cast<size_t>(n)));
    code = 1;
    if (sj && sj->size() == 1) code = static_cast<uint8_t>((*sj)[0]);
    if (sj && sj->size() == 2) code = static_cast<uint16_t>(static_cast<uint8_t>((*sj)[0]) << 8 | static_cast<uint8_t>((*sj)[1]));
    if (code == 0) code = 1;
    known[cp] = code;
  }
  if (code == 1) return 0;
  if (code < 0x100) {
    out[0] = static_cast<uint8_t>(code);
    return 1;
  }
  out[0] = static_cast<uint8_t>(code >> 8);
  out[1] = static_cast<uint8_t>(code & 0xFF);
  return 2;
}

std::string to_utf8(std::string_view in) {
  int saved = errno;
  std::string out;
  size_t pos = 0;
  while (pos < in.size()) {
    size_t used = 0;
    std::string part;
    bool ok = convert(converters().to_utf8, in.substr(pos), part, used);
    out += part;
    pos += used;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      pos += 1;
    }
  }
  errno = saved;
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    if (is_lead(b) && i + 1 < out.size() && is_trail(static_cast<uint8_t>(out[i + 1]))) {
      ++i;
    } else if (b >= 'a' && b <= 'z') {
      out[i] = static_cast<char>(b - 32);
    }
  }
  return out;
}

std::string utf8_of(char32_t cp) {
  std::string u;
  if (cp < 0x80) {
    u += static_cast<char>(cp);
  } else if (cp < 0x800) {
    u += static_cast<char>(0xC0 | (cp >> 6));
    u += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    u += static_cast<char>(0xE0 | (cp >> 12));
    u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    u += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    u += static_cast<char>(0xF0 | (cp >> 18));
    u += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    u += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    u += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return u;
}

}  // namespace veldo::sjis
