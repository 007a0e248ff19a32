#include "platform/dos/host_command_line.h"

#include <cstring>
#include <vector>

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

namespace {

// The host path of a resolved DOS path: the longest leading part the drive
// can place; what follows it does not exist yet (a file or directory the
// command makes) and keeps its name.
std::string host_path_for(const DosTarget& t) {
  std::string host = t.d->host_path({});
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

// A last part with wildcards names what matches it, as MS-DOS matches
// (hidden and system entries left out, as the shell leaves out dot files):
// each match's host path, in directory order. False when nothing matches.
bool expand_wildcards(const DosTarget& t, Quote q, std::string& out) {
  if (t.path.empty() || t.path.back().find_first_of("*?") == std::string::npos) return false;
  DosPath dir(t.path.begin(), t.path.end() - 1);
  char form[11];
  to_dir_form(t.path.back(), form);
  std::vector<DirEntry> found;
  if (t.d->find(dir, form, found) != 0) return false;
  bool any = false;
  for (const DirEntry& e : found) {
    if (e.name == "." || e.name == ".." || (e.attr & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_VOLUME))) continue;
    DosPath p = dir;
    p.push_back(e.name);
    std::string host = t.d->host_path(p);
    if (host.empty()) continue;
    if (any) out += ' ';
    append_quoted(out, host, q);
    any = true;
  }
  return any;
}

}  // namespace

std::string host_path_of(std::string_view dos_path, bool& on_image) {
  on_image = false;
  std::string text(dos_path);
  DosTarget t;
  if (resolve_dos_path(text.c_str(), true, false, t) != 0) return {};
  if (t.d->host_path({}).empty()) {
    on_image = true;
    return {};
  }
  return host_path_for(t);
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
  // Command substitutions ($( ) and ` `) being read: the shell reads their
  // text as a command of its own, outside the quotes around them, so a path
  // there is quoted as outside quotes; each keeps the quote it sits in, the
  // byte that ends it and, for $( ), the parentheses opened inside.
  struct Substitution {
    Quote outer;
    char closer;
    int depth;
  };
  std::vector<Substitution> subs;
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
        if (q == Quote::none && !subs.empty() && c == static_cast<uint8_t>(subs.back().closer)) break;
        ++end;
      }
      std::string token(s.substr(i, end - i));
      DosTarget t;
      if (resolve_dos_path(token.c_str(), true, false, t) != 0) {
        plain += token;  // no such drive, or a path MS-DOS refuses: as typed
      } else if (t.d->host_path({}).empty()) {
        refused_path = token;
        return false;
      } else {
        flush_plain();
        // Inside quotes a pattern stays one word, as the shell keeps it.
        if (q != Quote::none || !expand_wildcards(t, q, out)) append_quoted(out, host_path_for(t), q);
      }
      i = end;
      after_word = true;
      continue;
    }
    if (b == '\\' && q != Quote::single && i + 1 < s.size()) {
      // The shell takes the byte after a backslash as it stands: an escaped
      // quote neither opens nor ends one.
      size_t w = sjis_pair_at(s, i + 1) ? 3 : 2;
      uint8_t escaped = static_cast<uint8_t>(s[i + 1]);
      plain.append(s.substr(i, w));
      i += w;
      after_word = is_alnum(escaped) || escaped >= 0x80;
      continue;
    }
    if (q != Quote::single && (b == '`' || (b == '$' && i + 1 < s.size() && s[i + 1] == '('))) {
      bool closes = b == '`' && q == Quote::none && !subs.empty() && subs.back().closer == '`';
      if (closes) {
        q = subs.back().outer;
        subs.pop_back();
      } else {
        subs.push_back({q, b == '`' ? '`' : ')', 0});
        q = Quote::none;
      }
      size_t w = b == '`' ? 1 : 2;
      plain.append(s.substr(i, w));
      i += w;
      after_word = false;
      continue;
    }
    if (q == Quote::none && !subs.empty() && subs.back().closer == ')' && (b == '(' || b == ')')) {
      Substitution& sub = subs.back();
      if (b == '(') {
        ++sub.depth;
      } else if (sub.depth > 0) {
        --sub.depth;
      } else {
        q = sub.outer;
        subs.pop_back();
      }
      plain += static_cast<char>(b);
      ++i;
      after_word = false;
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
      // Outside quotes "$A:" is the shell's variable A (and "$'" a quote of
      // its own in some shells), so no path starts after a '$' there.
      after_word = is_alnum(b) || b >= 0x80 || (q == Quote::none && b == '$');
    }
    ++i;
  }
  flush_plain();
  return true;
}

}  // namespace veldo::platform
