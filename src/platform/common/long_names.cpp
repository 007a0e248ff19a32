// Long names, short names and aliases (long_names.h).
#include "platform/common/long_names.h"

#include <cstring>

#include "platform/common/sjis.h"

namespace veldo::platform {
namespace {

// One code point decoded from s at i (i moves past it); nullopt for bytes
// that are not UTF-8, an overlong form, a surrogate or NUL.
std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return std::nullopt;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (t & 0x3F);
  }
  static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) return std::nullopt;
  i += n;
  return cp;
}

// Characters a short name may hold besides letters, digits and bytes of
// 80h and above.
bool short_name_punct(char32_t c) { return c < 0x80 && c != 0 && std::strchr("!#$%&'()-@^_`{}~", static_cast<int>(c)); }

// Characters Windows refuses in any name, long ones included.
bool refused_in_long_name(char32_t c) { return c < 0x20 || (c < 0x80 && std::strchr("\\/:*?\"<>|", static_cast<int>(c))); }

bool ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }

// One character of an alias: its bytes, upper-cased; "_" (lost) when an
// 8.3 name cannot hold it.
std::string alias_bytes(char32_t c, bool& lost) {
  if (ascii_lower(c)) return std::string(1, static_cast<char>(c - 'a' + 'A'));
  if (ascii_upper(c) || (c >= '0' && c <= '9') || short_name_punct(c)) return std::string(1, static_cast<char>(c));
  if (c >= 0x80) {
    uint8_t b[2];
    const int n = sjis::from_code_point(c, b);
    // A character that comes out as one ASCII byte (a yen sign as '\\')
    // would change what the name means.
    if (n == 2 || (n == 1 && b[0] >= 0x80)) return std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
  }
  lost = true;
  return "_";
}

// Appends bytes to out unless that would pass max bytes; false when cut.
bool append_within(std::string& out, const std::string& bytes, size_t max) {
  if (out.size() + bytes.size() > max) return false;
  out += bytes;
  return true;
}

// s cut to at most max bytes, never inside a two-byte character.
std::string cut_to(const std::string& s, size_t max) {
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = sjis::is_lead(static_cast<uint8_t>(s[i])) && i + 1 < s.size() ? 2 : 1;
    if (i + n > max) break;
    i += n;
    end = i;
  }
  return s.substr(0, end);
}

// Simple case folding of one UTF-16 unit to upper case, over the scripts
// with case that file names are written in: ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic and the full-width Latin letters.
char16_t fold_upper(char16_t u) {
  if (u >= u'a' && u <= u'z') return static_cast<char16_t>(u - 32);
  if (u < 0x80) return u;
  if ((u >= 0xE0 && u <= 0xFE && u != 0xF7)) return static_cast<char16_t>(u - 32);
  if (u == 0xFF) return 0x178;
  if (u >= 0x100 && u <= 0x17F && u != 0x130 && u != 0x131 && u != 0x138 && u != 0x149 && u != 0x17F) {
    const bool odd_upper = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
    if (odd_upper ? (u % 2 == 0) : (u % 2 == 1)) return static_cast<char16_t>(u - 1);
    return u;
  }
  if (u >= 0x3B1 && u <= 0x3C9 && u != 0x3C2) return static_cast<char16_t>(u - 32);
  if (u >= 0x430 && u <= 0x44F) return static_cast<char16_t>(u - 32);
  if (u >= 0x450 && u <= 0x45F) return static_cast<char16_t>(u - 80);
  if (u >= 0xFF41 && u <= 0xFF5A) return static_cast<char16_t>(u - 32);
  return u;
}

}  // namespace

std::optional<std::u16string> utf16_of_utf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    auto cp = next_code_point(utf8, i);
    if (!cp) return std::nullopt;
    if (*cp >= 0x10000) {
      const char32_t v = *cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(*cp));
    }
  }
  return out;
}

std::optional<std::string> utf8_of_utf16(std::u16string_view units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    out += sjis::utf8_of(c);
  }
  return out;
}

bool long_name_can_hold(std::string_view utf8) {
  if (utf8.empty() || utf8 == "." || utf8 == "..") return false;
  if (utf8.back() == '.' || utf8.back() == ' ') return false;
  auto units = utf16_of_utf8(utf8);
  if (!units || units->size() > kLongNameMaxUnits) return false;
  for (char16_t u : *units) {
    if (refused_in_long_name(u)) return false;
  }
  return true;
}

std::optional<ShortName> exact_short_name(std::string_view utf8) {
  // ASCII only: a name with other characters gets a long name, so that a
  // reader of another code page shows it right too.
  const size_t dot = utf8.find('.');
  const std::string_view base = utf8.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : utf8.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
  if (dot != std::string_view::npos && (ext.empty() || ext.find('.') != std::string_view::npos)) return std::nullopt;
  ShortName out;
  auto part = [&](std::string_view p, uint8_t lower_bit) {
    bool lower = false, upper = false;
    for (char ch : p) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x80) return false;
      if (ascii_lower(c)) {
        lower = true;
      } else if (ascii_upper(c)) {
        upper = true;
      } else if (!(c >= '0' && c <= '9') && !short_name_punct(c)) {
        return false;
      }
      out.dos += static_cast<char>(ascii_lower(c) ? c - 32 : c);
    }
    if (lower && upper) return false;
    if (lower) out.case_bits |= lower_bit;
    return true;
  };
  if (!part(base, kCaseLowerBase)) return std::nullopt;
  if (!ext.empty()) {
    out.dos += '.';
    if (!part(ext, kCaseLowerExt)) return std::nullopt;
  }
  return out;
}

std::string make_alias(std::string_view utf8, const std::function<bool(const std::string&)>& taken) {
  // Leading dots and every blank go; the extension follows the last dot.
  size_t first = utf8.find_first_not_of(". ");
  if (first == std::string_view::npos) first = utf8.size();
  size_t last_dot = utf8.rfind('.');
  if (last_dot != std::string_view::npos && last_dot < first) last_dot = std::string_view::npos;
  bool lost = first != 0;
  std::string base, ext;
  auto build = [&](std::string_view part, std::string& out, size_t max) {
    for (size_t i = 0; i < part.size();) {
      auto cp = next_code_point(part, i);
      if (!cp) {
        ++i;  // a byte that is not UTF-8 counts as a lost character
        lost = true;
        if (!append_within(out, "_", max)) lost = true;
        continue;
      }
      if (*cp == ' ' || *cp == '.') {
        lost = true;
        continue;
      }
      if (!append_within(out, alias_bytes(*cp, lost), max)) lost = true;
    }
  };
  build(utf8.substr(first, last_dot == std::string_view::npos ? std::string_view::npos : last_dot - first), base, 8);
  if (last_dot != std::string_view::npos) build(utf8.substr(last_dot + 1), ext, 3);
  if (base.empty()) {
    base = "_";
    lost = true;
  }
  const std::string dot_ext = ext.empty() ? std::string() : "." + ext;
  if (!lost && !taken(base + dot_ext)) return base + dot_ext;
  for (unsigned n = 1; n <= 999999; ++n) {
    const std::string tail = "~" + std::to_string(n);
    const std::string name = cut_to(base, 8 - tail.size()) + tail + dot_ext;
    if (!taken(name)) return name;
  }
  return {};
}

ShortName short_name_for(std::string_view utf8, const std::function<bool(const std::string&)>& taken) {
  if (auto exact = exact_short_name(utf8)) {
    if (!taken(exact->dos)) return *exact;
  }
  ShortName out;
  out.dos = make_alias(utf8, taken);
  out.needs_long = !out.dos.empty() && long_name_can_hold(utf8);
  return out;
}

bool same_long_name(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto ua = utf16_of_utf8(a), ub = utf16_of_utf8(b);
  return ua && ub && same_long_name_units(*ua, *ub);
}

bool same_long_name_units(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && fold_upper(a[i]) != fold_upper(b[i])) return false;
  }
  return true;
}

std::string name_with_case_bits(std::string_view dos_name, uint8_t case_bits) {
  std::string name(dos_name);
  const size_t dot = name.find('.');
  for (size_t k = 0; k < name.size(); ++k) {
    const auto c = static_cast<uint8_t>(name[k]);
    if (sjis::is_lead(c)) {
      ++k;
      continue;
    }
    const bool in_ext = dot != std::string::npos && k > dot;
    if (ascii_upper(c) && (case_bits & (in_ext ? kCaseLowerExt : kCaseLowerBase))) name[k] = static_cast<char>(c + 32);
  }
  return sjis::to_utf8(name);
}

}  // namespace veldo::platform
