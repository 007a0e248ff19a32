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

// A command line rewritten byte by byte for the host's shell. It follows
// the shell's quotes, and the command substitutions ($( ) and ` `) being
// read: the shell reads their text as a command of its own, outside the
// quotes around them, so a path there is quoted as outside quotes; each
// keeps the quote it sits in, the byte that ends it and, for $( ), the
// parentheses opened inside.
class LineRewriter {
 public:
  LineRewriter(std::string_view line, std::string& out) : s_(line), out_(out) {}
  // False when a path names a drive with no host directory (refused_path).
  bool run(std::string& refused_path);

 private:
  struct Substitution {
    Quote outer;
    char closer;
    int depth;
  };

  void flush_plain();
  bool take_sjis_pair();
  bool at_path() const;
  bool take_path(std::string& refused_path);
  bool take_escape();
  bool take_substitution_mark();
  bool take_parenthesis();
  void take_byte();

  std::string_view s_;
  std::string& out_;
  std::string plain_;  // Shift_JIS text waiting to be converted
  Quote q_ = Quote::none;
  bool after_word_ = false;  // the byte before may be part of a word
  std::vector<Substitution> subs_;
  size_t i_ = 0;
};

bool LineRewriter::run(std::string& refused_path) {
  while (i_ < s_.size()) {
    if (take_sjis_pair()) continue;
    if (at_path()) {
      if (!take_path(refused_path)) return false;
      continue;
    }
    if (take_escape() || take_substitution_mark() || take_parenthesis()) continue;
    take_byte();
  }
  flush_plain();
  return true;
}

void LineRewriter::flush_plain() {
  out_ += sjis::to_utf8(plain_);
  plain_.clear();
}

bool LineRewriter::take_sjis_pair() {
  if (!sjis_pair_at(s_, i_)) return false;
  plain_.append(s_.substr(i_, 2));
  i_ += 2;
  after_word_ = true;
  return true;
}

// A drive letter, ':' and a separator, not just after a part of a word.
bool LineRewriter::at_path() const {
  uint8_t b = static_cast<uint8_t>(s_[i_]);
  return !after_word_ && is_letter(b) && i_ + 2 < s_.size() && s_[i_ + 1] == ':' && is_separator(s_[i_ + 2]);
}

// The DOS path at i_ replaced by its host path (or kept as typed); false
// when its drive has no host directory behind it.
bool LineRewriter::take_path(std::string& refused_path) {
  char closer = q_ == Quote::none && !subs_.empty() && subs_.back().closer == '`' ? '`' : 0;
  ScannedPath p = scan_path(s_, i_, q_, closer);
  std::string_view typed = s_.substr(i_, p.end - i_);
  Drive* d = drive_of(p.text);
  TypedPath t;
  bool reachable = d && !drive_host_path(d, {}).empty();
  if (reachable) t = place_typed_path(d, std::string_view(p.text).substr(2));
  if (!d || t.refused) {
    plain_ += typed;  // no such drive, or a path MS-DOS refuses: as typed
  } else if (!reachable) {
    refused_path = p.text;
    return false;
  } else {
    flush_plain();
    // A quoted pattern stays one word, as the shell keeps it.
    if (p.quoted || !expand_wildcards(d, t, out_)) append_quoted(out_, host_path_of_typed(d, t), q_, p.quote_after);
  }
  q_ = p.quote_after;
  i_ = p.end;
  after_word_ = true;
  return true;
}

// The shell takes the byte after a backslash as it stands: an escaped
// quote neither opens nor ends one.
bool LineRewriter::take_escape() {
  if (!(s_[i_] == '\\' && q_ != Quote::single && i_ + 1 < s_.size())) return false;
  size_t w = sjis_pair_at(s_, i_ + 1) ? 3 : 2;
  uint8_t escaped = static_cast<uint8_t>(s_[i_ + 1]);
  plain_.append(s_.substr(i_, w));
  i_ += w;
  after_word_ = is_alnum(escaped) || escaped >= 0x80;
  return true;
}

// A "`" or "$(": the start of a substitution, or the backquote ending one.
bool LineRewriter::take_substitution_mark() {
  uint8_t b = static_cast<uint8_t>(s_[i_]);
  if (!(q_ != Quote::single && (b == '`' || (b == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '(')))) return false;
  bool closes = b == '`' && q_ == Quote::none && !subs_.empty() && subs_.back().closer == '`';
  if (closes) {
    q_ = subs_.back().outer;
    subs_.pop_back();
  } else {
    subs_.push_back({q_, b == '`' ? '`' : ')', 0});
    q_ = Quote::none;
  }
  size_t w = b == '`' ? 1 : 2;
  plain_.append(s_.substr(i_, w));
  i_ += w;
  after_word_ = false;
  return true;
}

// A parenthesis inside a $( ): counted, or the ')' that ends it.
bool LineRewriter::take_parenthesis() {
  uint8_t b = static_cast<uint8_t>(s_[i_]);
  if (!(q_ == Quote::none && !subs_.empty() && subs_.back().closer == ')' && (b == '(' || b == ')'))) return false;
  Substitution& sub = subs_.back();
  if (b == '(') {
    ++sub.depth;
  } else if (sub.depth > 0) {
    --sub.depth;
  } else {
    q_ = sub.outer;
    subs_.pop_back();
  }
  plain_ += static_cast<char>(b);
  ++i_;
  after_word_ = false;
  return true;
}

// Any other byte, as it stands; a quote opens or ends one.
void LineRewriter::take_byte() {
  uint8_t b = static_cast<uint8_t>(s_[i_]);
  plain_ += static_cast<char>(b);
  if (q_ == Quote::none && (b == '\'' || b == '"')) {
    q_ = b == '\'' ? Quote::single : Quote::dbl;
    after_word_ = false;
  } else if ((q_ == Quote::single && b == '\'') || (q_ == Quote::dbl && b == '"')) {
    q_ = Quote::none;
    after_word_ = true;
  } else {
    // Outside quotes "$A:" is the shell's variable A (and "$'" a quote of
    // its own in some shells), so no path starts after a '$' there.
    after_word_ = is_alnum(b) || b >= 0x80 || (q_ == Quote::none && b == '$');
  }
  ++i_;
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
  return LineRewriter(s, out).run(refused_path);
}

}  // namespace veldo::platform
