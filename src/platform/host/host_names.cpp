#include "platform/host/host_names.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "platform/common/sjis.h"
#include "platform/dos/dos_names.h"

namespace veldo::platform {
namespace {

// Length of the UTF-8 sequence at s[i], or 0 when it is not a valid one.
size_t utf8_length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// One character of an alias: what a host character becomes. Blanks and
// dots vanish, characters MS-DOS forbids or Shift_JIS cannot hold become
// '_', letters go to upper case.
std::string alias_char(std::string_view utf8_char) {
  if (utf8_char.size() == 1) {
    unsigned char c = static_cast<unsigned char>(utf8_char[0]);
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, static_cast<char>(c));
    if (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c)) return std::string(1, static_cast<char>(c));
    return "_";
  }
  auto s = sjis::from_utf8(utf8_char);
  // A character that comes out as one ASCII byte (a yen sign as '\\', say)
  // would change what the name means.
  if (!s || s->empty() || s->size() > 2) return "_";
  if (s->size() == 1 && static_cast<unsigned char>((*s)[0]) < 0x80) return "_";
  return *s;
}

struct Basis {
  std::string base;  // at most 6 bytes
  std::string ext;   // at most 3 bytes
};

Basis alias_basis(std::string_view host) {
  // The extension comes from after the last dot that is not leading.
  size_t first = host.find_first_not_of('.');
  if (first == std::string_view::npos) first = host.size();
  size_t last_dot = host.rfind('.');
  if (last_dot != std::string_view::npos && last_dot < first) last_dot = std::string_view::npos;
  Basis b;
  auto append = [](std::string& out, std::string_view part, size_t max) {
    for (size_t i = 0; i < part.size();) {
      size_t n = utf8_length(part, i);
      std::string_view ch = n ? part.substr(i, n) : part.substr(i, 1);
      i += n ? n : 1;
      if (ch == " " || ch == ".") continue;
      std::string a = n ? alias_char(ch) : std::string("_");
      if (out.size() + a.size() > max) return;
      out += a;
    }
  };
  std::string_view base_part = host.substr(first, last_dot == std::string_view::npos ? std::string_view::npos : last_dot - first);
  append(b.base, base_part, 6);
  if (last_dot != std::string_view::npos) append(b.ext, host.substr(last_dot + 1), 3);
  if (b.base.empty()) b.base = "_";
  return b;
}

// The common case without conversions: an ASCII name, checked and
// upper-cased in one pass. nullopt when it is not ASCII.
std::optional<std::optional<std::string>> plain_ascii(std::string_view name) {
  for (unsigned char c : name) {
    if (c >= 0x80) return std::nullopt;
  }
  if (name.size() > 12) return std::optional<std::string>();
  std::string up = sjis::upper(name);
  if (!is_plain_83(up)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(up));
}

}  // namespace

std::optional<std::string> plain_dos_name(std::string_view host_name) {
  if (host_name.empty() || host_name[0] == '.') return std::nullopt;
  if (auto ascii = plain_ascii(host_name)) return *ascii;
  auto s = sjis::from_utf8(host_name);
  if (!s) return std::nullopt;
  std::string up = sjis::upper(*s);
  if (!is_plain_83(up)) return std::nullopt;
  return up;
}

void DosNameIndex::reset(size_t count) {
  size_t capacity = 16;
  while (capacity < count + count / 2) capacity *= 2;
  slots_.assign(capacity, Slot{});
  count_ = 0;
}

bool DosNameIndex::form_of(std::string_view name, char form[11]) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  // Only 8.3 names have a form of their own; "." and ".." are never here.
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
  std::memset(form, ' ', 11);
  std::memcpy(form, base.data(), base.size());
  if (!ext.empty()) std::memcpy(form + 8, ext.data(), ext.size());
  return true;
}

size_t DosNameIndex::home(const char form[11]) const {
  uint64_t a = 0, b = 0;
  std::memcpy(&a, form, 8);
  std::memcpy(&b, form + 8, 3);
  uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 29;
  return static_cast<size_t>(h) & (slots_.size() - 1);
}

void DosNameIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  for (const Slot& s : old) {
    if (!s.used) continue;
    size_t i = home(s.form);
    while (slots_[i].used) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = s;
  }
}

uint32_t DosNameIndex::find(std::string_view name) const {
  char form[11];
  if (slots_.empty() || !form_of(name, form)) return npos;
  for (size_t i = home(form);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& s = slots_[i];
    if (!s.used) return npos;
    if (std::memcmp(s.form, form, 11) == 0) return s.entry;
  }
}

uint32_t* DosNameIndex::insert(std::string_view name, uint32_t entry) {
  char form[11];
  // Every name the drives give is 8.3; anything else is not looked up.
  if (!form_of(name, form)) return nullptr;
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  size_t i = home(form);
  for (; slots_[i].used; i = (i + 1) & (slots_.size() - 1)) {
    if (std::memcmp(slots_[i].form, form, 11) == 0) return &slots_[i].entry;
  }
  Slot& s = slots_[i];
  std::memcpy(s.form, form, 11);
  s.used = true;
  s.entry = entry;
  ++count_;
  return nullptr;
}

void DosNameIndex::erase(std::string_view name, uint32_t entry) {
  char form[11];
  if (slots_.empty() || !form_of(name, form)) return;
  size_t mask = slots_.size() - 1;
  size_t i = home(form);
  for (;; i = (i + 1) & mask) {
    if (!slots_[i].used) return;
    if (std::memcmp(slots_[i].form, form, 11) == 0) break;
  }
  if (slots_[i].entry != entry) return;
  // The names after it in its run move up where their home allows, so
  // that every name is still found from its home without a gap.
  for (size_t j = i;;) {
    j = (j + 1) & mask;
    if (!slots_[j].used) break;
    size_t k = home(slots_[j].form);
    bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i].used = false;
  --count_;
}

std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names) {
  DosNameIndex by_dos;
  return assign_dos_names(host_names, by_dos, nullptr);
}

std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names, DosNameIndex& owner,
                                          const std::unordered_map<std::string, std::string>* previous) {
  return assign_dos_names(host_names, owner, previous, nullptr, nullptr);
}

std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names, DosNameIndex& owner,
                                          const std::unordered_map<std::string, std::string>* previous,
                                          const std::vector<std::string>* last_host,
                                          const std::vector<std::string>* last_dos) {
  size_t n = host_names.size();
  std::vector<std::string> dos(n);
  owner.reset(n);
  bool have_last = last_host && last_dos && !last_host->empty() && last_host->size() == last_dos->size();
  // The last listing's entries by host name; a directory read again mostly
  // lists its names in the same places, which are tried first.
  std::vector<uint32_t> by_host;
  if (have_last) {
    by_host.resize(last_host->size());
    for (uint32_t k = 0; k < by_host.size(); ++k) by_host[k] = k;
    std::sort(by_host.begin(), by_host.end(), [&](uint32_t a, uint32_t b) { return (*last_host)[a] < (*last_host)[b]; });
  }
  auto last_name = [&](size_t i) -> const std::string* {
    const std::string& h = host_names[i];
    size_t k = i;
    if (k >= last_host->size() || (*last_host)[k] != h) {
      auto it = std::lower_bound(by_host.begin(), by_host.end(), h,
                                 [&](uint32_t a, const std::string& key) { return (*last_host)[a] < key; });
      if (it == by_host.end() || (*last_host)[*it] != h) return nullptr;
      k = *it;
    }
    // As previous holds them: only the names that differ from the host name.
    return (*last_dos)[k] != (*last_host)[k] ? &(*last_dos)[k] : nullptr;
  };
  // Names given before keep them, so that a name once shown never moves to
  // another entry while the program runs.
  std::vector<bool> kept((previous && !previous->empty()) || have_last ? n : 0, false);
  if (!kept.empty()) {
    for (size_t i = 0; i < n; ++i) {
      const std::string* name = nullptr;
      if (previous) {
        auto p = previous->find(host_names[i]);
        if (p != previous->end()) name = &p->second;
      }
      if (!name && have_last) name = last_name(i);
      if (!name) continue;
      if (!owner.insert(*name, static_cast<uint32_t>(i))) {
        dos[i] = *name;
        kept[i] = true;
      }
    }
  }
  // Plain names next. Of names that differ only in case the smallest (in
  // byte order) keeps the plain name, whatever order the host lists them in.
  std::vector<size_t> need_alias;
  for (size_t i = 0; i < n; ++i) {
    if (!kept.empty() && kept[i]) continue;
    auto plain = plain_dos_name(host_names[i]);
    if (!plain) {
      need_alias.push_back(i);
      continue;
    }
    uint32_t* holder = owner.insert(*plain, static_cast<uint32_t>(i));
    if (!holder) {
      dos[i] = std::move(*plain);
    } else if ((kept.empty() || !kept[*holder]) && host_names[i] < host_names[*holder]) {
      need_alias.push_back(*holder);
      dos[*holder].clear();
      *holder = static_cast<uint32_t>(i);
      dos[i] = std::move(*plain);
    } else {
      need_alias.push_back(i);
    }
  }
  // Aliases in sorted order of the host names, so the same set of names
  // always gives the same aliases. Each basis remembers the last number it
  // gave, so a directory of many similar long names is named in linear time.
  std::sort(need_alias.begin(), need_alias.end(), [&](size_t a, size_t b) { return host_names[a] < host_names[b]; });
  std::unordered_map<std::string, unsigned> next_number;
  for (size_t i : need_alias) {
    Basis b = alias_basis(host_names[i]);
    std::string key = b.base + "." + b.ext;
    unsigned& number = next_number[key];
    for (;;) {
      ++number;
      std::string tail = "~" + std::to_string(number);
      // The base gives way so that base and tail fit 8 bytes.
      std::string name = std::string(cut_sjis(b.base, 8 - tail.size())) + tail;
      if (!b.ext.empty()) name += "." + b.ext;
      if (!owner.insert(name, static_cast<uint32_t>(i))) {
        dos[i] = std::move(name);
        break;
      }
    }
  }
  return dos;
}

}  // namespace veldo::platform
