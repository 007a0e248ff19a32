// Find first / find next (4Eh / 4Fh). The drive's search gives the entries
// whose names match, one at a time; this layer applies MS-DOS's
// attribute-mask rule, keeps the search in a table and hands the entries
// out one record at a time.
#include <cstring>
#include <string_view>

#include "platform/common/little_endian.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_old_versions.h"

namespace veldo::platform {
namespace {

// Searches left unfinished (a program may stop after the first match) are
// dropped oldest first beyond this many; a new search into the record of an
// unfinished one drops that one at once, as its state would be overwritten
// in MS-DOS.
constexpr size_t kMaxSearches = 64;

// MS-DOS's rule: hidden, system and directory entries only through their
// bits; read-only and archive never exclude; 08h alone is the label search,
// and labels are never found by any other. The high byte names attributes
// an entry must have, as the long-name find (714Eh) takes them in CH: 10h
// there finds subdirectories only.
bool admitted(uint8_t entry_attr, int mask) {
  if ((mask & 0xFF) == DOS_ATTR_VOLUME) return (entry_attr & DOS_ATTR_VOLUME) != 0;
  if (entry_attr & DOS_ATTR_VOLUME) return false;
  uint8_t required = static_cast<uint8_t>(mask >> 8);
  if ((entry_attr & required) != required) return false;
  uint8_t guarded = entry_attr & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY);
  return (guarded & ~mask) == 0;
}

// The next entry of the search that the mask admits, or the error or end
// the search meets first.
DosError next_admitted(DriveSearch& entries, int mask, DirEntry& out) {
  for (;;) {
    if (DosError e = entries.next(out)) return e;
    if (admitted(out.attr, mask)) return 0;
  }
}

void fill_record(DosFindRecord* rec, const DirEntry& e) {
  le_put16(rec->reserved + 13, e.index);
  le_put16(rec->reserved + 15, e.dir_cluster);
  if (e.kind != DOS_FOUND_PLAIN || machine().found_kind.count(rec) != 0) machine().found_kind[rec] = e.kind;
  rec->attrib = e.attr;
  rec->time = e.time;
  rec->date = e.date;
  // A 32-bit field: files of 4 GiB and more show as FFFFFFFFh.
  rec->size = e.size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(e.size);
  std::memset(rec->name, 0, sizeof rec->name);
  std::memcpy(rec->name, e.name.data(), std::min(e.name.size(), sizeof rec->name - 1));
}

// Whether the text ends where a file name should be: after a separator or
// a bare drive.
bool lacks_name(const char* text) {
  std::string_view s = text;
  if (s.size() >= 2 && s[1] == ':') s.remove_prefix(2);
  if (s.empty()) return true;
  bool sep_last = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (sjis_pair_at(s, i)) {
      ++i;
      sep_last = false;
      continue;
    }
    sep_last = s[i] == '\\' || s[i] == '/';
  }
  return sep_last;
}

}  // namespace

long DriveSearch::count_rest(int mask) {
  long n = 0;
  for (;;) {
    DirEntry e;
    DosError r = next(e);
    if (r == DOSERR_NO_MORE_FILES) return n;
    if (r == 0 && e.name != "." && e.name != ".." && admitted(e.attr, mask)) ++n;
  }
}

}  // namespace veldo::platform

using namespace veldo::platform;

int dos_find_first(const char* path, int attr, DosFindRecord* rec) {
  DosCall call;
  if (!path || !rec) return call.fail(DOSERR_INVALID_FUNCTION);
  CallerRecord layout(rec);
  DosTarget t;
  if (DosError e = resolve_dos_path(path, true, false, t)) return call.fail(e);
  if (lacks_name(path) || t.path.empty()) return call.fail(DOSERR_NO_MORE_FILES);
  std::string name = t.path.back();
  t.path.pop_back();
  char pattern[11];
  to_dir_form(name, pattern);

  Machine& m = machine();
  auto previous = m.searches.find(le_get32(rec->reserved + 17));
  if (previous != m.searches.end() && previous->second.record == rec) m.searches.erase(previous);

  std::unique_ptr<DriveSearch> entries;
  if (DosError e = t.d->search_admitted(t.path, pattern, attr, entries)) return call.fail(e);
  DirEntry first;
  DosError e = next_admitted(*entries, attr, first);
  if (e != 0 && e != DOSERR_NO_MORE_FILES) return call.fail(e);

  std::memset(rec->reserved, 0, sizeof rec->reserved);
  rec->reserved[0] = static_cast<uint8_t>(t.drive + 1);
  std::memcpy(rec->reserved + 1, pattern, 11);
  rec->reserved[12] = static_cast<uint8_t>(attr);
  if (e == DOSERR_NO_MORE_FILES) return call.fail(DOSERR_NO_MORE_FILES);

  fill_record(rec, first);
  note_search_read(rec);
  DirEntry ahead;
  DosError ahead_error = next_admitted(*entries, attr, ahead);
  if (ahead_error != DOSERR_NO_MORE_FILES) {
    while (m.searches.size() >= kMaxSearches) m.searches.erase(m.searches.begin());
    uint32_t number = m.next_search++;
    if (m.next_search == 0) m.next_search = 1;
    Search& s = m.searches[number];
    s.record = rec;
    s.attr = attr;
    s.entries = std::move(entries);
    s.ahead = std::move(ahead);
    s.ahead_error = ahead_error;
    le_put32(rec->reserved + 17, number);
  }
  return 0;
}

int dos_find_next(DosFindRecord* rec) {
  DosCall call;
  if (!rec) return call.fail(DOSERR_INVALID_FUNCTION);
  CallerRecord layout(rec);
  Machine& m = machine();
  uint32_t number = le_get32(rec->reserved + 17);
  auto it = number ? m.searches.find(number) : m.searches.end();
  if (it == m.searches.end()) return call.fail(DOSERR_NO_MORE_FILES);
  Search& s = it->second;
  if (s.ahead_error) {
    // The entry the search stopped at cannot be looked at; the search ends
    // with its error.
    DosError e = s.ahead_error;
    m.searches.erase(it);
    le_put32(rec->reserved + 17, 0);
    return call.fail(e);
  }
  fill_record(rec, s.ahead);
  note_search_read(rec);
  s.ahead_error = next_admitted(*s.entries, s.attr, s.ahead);
  if (s.ahead_error == DOSERR_NO_MORE_FILES) {
    // The last entry is handed out; the next call finds nothing more.
    m.searches.erase(it);
    le_put32(rec->reserved + 17, 0);
  }
  return 0;
}

long dos_find_count_rest(DosFindRecord* rec) {
  DosCall call;
  if (!rec) return 0;
  CallerRecord layout(rec);
  Machine& m = machine();
  uint32_t number = le_get32(rec->reserved + 17);
  auto it = number ? m.searches.find(number) : m.searches.end();
  if (it == m.searches.end()) return 0;
  Search& s = it->second;
  long n = 0;
  if (s.ahead_error == 0) {
    if (s.ahead.name != "." && s.ahead.name != "..") ++n;
    n += s.entries->count_rest(s.attr);
  }
  m.searches.erase(it);
  le_put32(rec->reserved + 17, 0);
  return n;
}

int dos_found_kind(const DosFindRecord* rec) {
  auto& kinds = machine().found_kind;
  auto it = kinds.find(rec);
  return it == kinds.end() ? static_cast<int>(DOS_FOUND_PLAIN) : it->second;
}
