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

// Where the shell ends an unquoted word: a blank, a line end, or one of
// its operators.
bool ends_word(uint8_t b) {
  return b == ' ' || b == '\t' || b == '\n' || (b != 0 && std::strchr("&|;<>()", b) != nullptr);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

char closing_byte(Quote q) { return q == Quote::single ? '\'' : '"'; }

// Host text written in the kind of quote the output stands in.
void append_escaped(std::string& out, const std::string& host, Quote q) {
  for (char c : host) {
    if (q == Quote::dbl && (c == '"' || c == '\\' || c == '$' || c == '`')) out += '\\';
    if (q == Quote::single && c == '\'') {
      out += "'\\''";
      continue;
    }
    out += c;
  }
}

// A host path in place of a DOS path that the shell read starting in quote
// `from` and left in quote `to`: a single-quoted word outside quotes, or
// escaped for the quote it starts in, then the quotes the rest of the line
// expects after it.
void append_quoted(std::string& out, const std::string& host, Quote from, Quote to) {
  Quote now = from == Quote::none ? Quote::single : from;
  if (from == Quote::none) out += '\'';
  append_escaped(out, host, now);
  if (now != to) {
    out += closing_byte(now);
    if (to != Quote::none) out += closing_byte(to);
  }
}

// The typed text of a path part as the host writes it: UTF-8, '/' between
// components (a second byte of a two-byte character is never a separator).
std::string host_text(std::string_view typed) {
  std::string sj;
  for (size_t i = 0; i < typed.size(); ++i) {
    if (sjis_pair_at(typed, i)) {
      sj.append(typed.substr(i, 2));
      ++i;
    } else {
      sj += typed[i] == '\\' ? '/' : typed[i];
    }
  }
  return sjis::to_utf8(sj);
}

// A typed DOS path on one drive, component by component: as far as each
// component names an entry exactly (an 8.3 name MS-DOS keeps as it is,
// case aside), the drive's entries; from the first that does not (a name
// to be made, one longer than 8.3, one with characters MS-DOS refuses), the
// rest as typed. Nothing is ever cut or folded onto another entry's name.
struct TypedPath {
  DosPath known;        // the components that exist, in the drive's form
  std::string rest;     // the typed text from the first missing component
  std::string pattern;  // a last component with wildcards after known (canonical)
  bool refused = false; // ".." above the root: MS-DOS refuses the path
};

TypedPath place_typed_path(Drive* d, std::string_view path) {
  TypedPath t;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    if (i == path.size()) break;
    size_t end = i;
    while (end < path.size() && !is_separator(path[end])) end += sjis_pair_at(path, end) ? 2 : 1;
    if (end > path.size()) end = path.size();
    std::string_view part = path.substr(i, end - i);
    bool last = end == path.size() || path.find_first_not_of("\\/", end) == std::string_view::npos;
    if (part == ".") {
      i = end;
      continue;
    }
    if (part == "..") {
      if (t.known.empty()) {
        t.refused = true;
        return t;
      }
      t.known.pop_back();
      i = end;
      continue;
    }
    std::string name = sjis::upper(part);
    if (last && name.find_first_of("*?") != std::string::npos) {
      std::string canonical;
      if (canonical_83(part, true, canonical)) t.pattern = canonical;
      t.rest = std::string(path.substr(i));
      return t;
    }
    DosPath next = t.known;
    next.push_back(name);
    DirEntry e;
    if (!is_plain_83(name) || d->stat(next, e) != 0) {
      t.rest = std::string(path.substr(i));
      return t;
    }
    t.known = std::move(next);
    i = end;
  }
  return t;
}

// Where a drive's entry is on the host: a host drive's own path, or for an
// image drive served to a host command its place in the served directory
// (each component by its 8.3 name, which the server takes for the entry
// whatever long name it shows). Empty when it has none.
std::string drive_host_path(Drive* d, const DosPath& p) {
  std::string host = d->host_path(p);
  if (!host.empty()) return host;
  Machine& m = machine();
  for (size_t i = 0; i < m.drives.size(); ++i) {
    if (m.drives[i].get() != d || m.served_roots[i].empty()) continue;
    host = m.served_roots[i];
    for (const std::string& part : p) host += "/" + sjis::to_utf8(part);
    return host;
  }
  return {};
}

std::string host_path_of_typed(Drive* d, const TypedPath& t) {
  std::string host = drive_host_path(d, t.known);
  if (host.empty()) host = drive_host_path(d, {});
  if (!t.rest.empty()) {
    if (host.empty() || host.back() != '/') host += '/';
    host += host_text(t.rest);
  }
  return host;
}

// A last part with wildcards names what matches it, as MS-DOS matches
// (hidden and system entries left out, as the shell leaves out dot files):
// each match's host path, one single-quoted word each, in directory order.
// False when nothing matches.
bool expand_wildcards(Drive* d, const TypedPath& t, std::string& out) {
  if (t.pattern.empty()) return false;
  char form[11];
  to_dir_form(t.pattern, form);
  std::vector<DirEntry> found;
  if (d->find(t.known, form, found) != 0) return false;
  bool any = false;
  for (const DirEntry& e : found) {
    if (e.name == "." || e.name == ".." || (e.attr & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_VOLUME))) continue;
    DosPath p = t.known;
    p.push_back(e.name);
    std::string host = drive_host_path(d, p);
    if (host.empty()) continue;
    if (any) out += ' ';
    append_quoted(out, host, Quote::none, Quote::none);
    any = true;
  }
  return any;
}

// The drive of a typed "X:\..." path: null when no such drive exists.
Drive* drive_of(std::string_view path) {
  char c = path[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return machine().drives[c - 'A'].get();
}

// One DOS path of a command line: the shell word from its drive letter to
// the word's end, the user's quotes taken out of it (they hold what the
// shell would end the word at) and no backslash taken for an escape (it is
// the separator).
struct ScannedPath {
  std::string text;  // the DOS path as the shell would read it
  size_t end = 0;    // the index after it in the line
  Quote quote_after = Quote::none;
  bool quoted = false;  // any part of it in quotes
};

ScannedPath scan_path(std::string_view s, size_t i, Quote q, char substitution_closer) {
  ScannedPath p;
  p.quoted = q != Quote::none;
  while (i < s.size()) {
    if (sjis_pair_at(s, i)) {
      p.text.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (q == Quote::none) {
      if (ends_word(c) || (substitution_closer && c == static_cast<uint8_t>(substitution_closer))) break;
      if (c == '\'' || c == '"') {
        q = c == '\'' ? Quote::single : Quote::dbl;
        p.quoted = true;
        ++i;
        continue;
      }
    } else if (c == static_cast<uint8_t>(closing_byte(q))) {
      q = Quote::none;
      ++i;
      continue;
    }
    p.text += static_cast<char>(c);
    ++i;
  }
  p.end = i;
  p.quote_after = q;
  return p;
}

}  // namespace

std::string host_path_of(std::string_view dos_path, bool& on_image) {
  on_image = false;
  std::string full(dos_path);
  if (full.size() < 3 || !is_letter(static_cast<uint8_t>(full[0])) || full[1] != ':' || !is_separator(full[2])) {
    // Not from a drive's root: MS-DOS's resolution from the current
    // directory gives the form to place.
    DosTarget target;
    if (resolve_dos_path(full.c_str(), false, false, target) != 0) return {};
    full = std::string(1, static_cast<char>('A' + target.drive)) + ":\\" + join_dos_path(target.path);
  }
  Drive* d = drive_of(full);
  if (!d) return {};
  if (d->host_path({}).empty()) {
    on_image = true;
    return {};
  }
  TypedPath t = place_typed_path(d, std::string_view(full).substr(2));
  if (t.refused) return {};
  return host_path_of_typed(d, t);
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
    if (!after_word && is_letter(b) && i + 2 < s.size() && s[i + 1] == ':' && is_separator(s[i + 2])) {
      char closer = q == Quote::none && !subs.empty() && subs.back().closer == '`' ? '`' : 0;
      ScannedPath p = scan_path(s, i, q, closer);
      std::string_view typed = s.substr(i, p.end - i);
      Drive* d = drive_of(p.text);
      TypedPath t;
      bool reachable = d && !drive_host_path(d, {}).empty();
      if (reachable) t = place_typed_path(d, std::string_view(p.text).substr(2));
      if (!d || t.refused) {
        plain += typed;  // no such drive, or a path MS-DOS refuses: as typed
      } else if (!reachable) {
        refused_path = p.text;
        return false;
      } else {
        flush_plain();
        // A quoted pattern stays one word, as the shell keeps it.
        if (p.quoted || !expand_wildcards(d, t, out)) append_quoted(out, host_path_of_typed(d, t), q, p.quote_after);
      }
      q = p.quote_after;
      i = p.end;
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
