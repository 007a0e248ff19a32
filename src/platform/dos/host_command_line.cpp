#include "platform/dos/host_command_line.h"

#include <cstring>

#include "platform/common/sjis.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_names.h"

namespace veldo::platform {
namespace {

enum class Quote { none, single, dbl };

bool is_letter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool is_alnum(uint8_t b) { return is_letter(b) || (b >= '0' && b <= '9'); }

// A byte a DOS path may hold besides two-byte characters: the separators,
// the dot, the wildcards and every byte MS-DOS allows in a name.
bool path_byte(uint8_t b) {
  if (b == '\\' || b == '/' || b == '.' || b == '*' || b == '?') return true;
  if (b <= 0x20 || b == 0x7F) return false;
  return std::strchr("\"+,:;<=>[]|", b) == nullptr;
}

// The host path written for the kind of quote it stands in: one
// single-quoted word outside quotes; inside the line's own quotes, only what
// would end or change them escaped.
void append_quoted(std::string& out, const std::string& host, Quote q) {
  if (q == Quote::dbl) {
    for (char c : host) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
      out += c;
    }
    return;
  }
  if (q == Quote::none) out += '\'';
  for (char c : host) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  if (q == Quote::none) out += '\'';
}

}  // namespace

std::string host_path_of(std::string_view dos_path, bool& on_image) {
  on_image = false;
  std::string text(dos_path);
  DosTarget t;
  if (resolve_dos_path(text.c_str(), true, false, t) != 0) return {};
  std::string host = t.d->host_path({});
  if (host.empty()) {
    on_image = true;
    return {};
  }
  // The longest leading part the drive can place; what follows it does
  // not exist yet (a file or directory the command makes) and keeps its name.
  DosPath known = t.path;
  std::vector<std::string> rest;
  for (;;) {
    std::string h = t.d->host_path(known);
    if (!h.empty() || known.empty()) {
      if (!h.empty()) host = h;
      break;
    }
    rest.insert(rest.begin(), known.back());
    known.pop_back();
  }
  for (const std::string& part : rest) {
    if (host.empty() || host.back() != '/') host += '/';
    host += sjis::to_utf8(part);
  }
  return host;
}

bool host_command_line(std::string_view s, std::string& out, std::string& refused_path) {
  out.clear();
  std::string plain;  // Shift_JIS text waiting to be converted
  auto flush_plain = [&] {
    out += sjis::to_utf8(plain);
    plain.clear();
  };
  Quote q = Quote::none;
  bool after_word = false;  // the byte before may be part of a word
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    if (sjis_pair_at(s, i)) {
      plain.append(s.substr(i, 2));
      i += 2;
      after_word = true;
      continue;
    }
    if (!after_word && is_letter(b) && i + 2 < s.size() && s[i + 1] == ':' && (s[i + 2] == '\\' || s[i + 2] == '/')) {
      char closing = q == Quote::single ? '\'' : q == Quote::dbl ? '"' : 0;
      size_t end = i + 2;
      while (end < s.size()) {
        if (sjis_pair_at(s, end)) {
          end += 2;
          continue;
        }
        uint8_t c = static_cast<uint8_t>(s[end]);
        if (c == static_cast<uint8_t>(closing) || !path_byte(c)) break;
        ++end;
      }
      std::string_view token = s.substr(i, end - i);
      bool on_image = false;
      std::string host = host_path_of(token, on_image);
      if (on_image) {
        refused_path = std::string(token);
        return false;
      }
      if (host.empty()) {
        plain.append(token);
      } else {
        flush_plain();
        append_quoted(out, host, q);
      }
      i = end;
      after_word = true;
      continue;
    }
    plain += static_cast<char>(b);
    if (q == Quote::none && (b == '\'' || b == '"')) {
      q = b == '\'' ? Quote::single : Quote::dbl;
      after_word = false;
    } else if ((q == Quote::single && b == '\'') || (q == Quote::dbl && b == '"')) {
      q = Quote::none;
      after_word = true;
    } else {
      after_word = is_alnum(b) || b >= 0x80;
    }
    ++i;
  }
  flush_plain();
  return true;
}

}  // namespace veldo::platform
