#include "platform/dos/dos_names.h"

#include <cstring>

#include "platform/common/sjis.h"
#include "platform/dos/dos.h"

namespace veldo::platform {
namespace {

// Single bytes MS-DOS refuses in a directory entry's name.
struct ForbiddenTable {
  bool bad[256] = {};
  ForbiddenTable() {
    for (int b = 0; b < 0x20; ++b) bad[b] = true;
    bad[0x7F] = true;
    for (const char* p = "\"*+,./:;<=>?[\\]| "; *p; ++p) bad[static_cast<uint8_t>(*p)] = true;
  }
};

bool forbidden_byte(uint8_t b) {
  static const ForbiddenTable table;
  return table.bad[b];
}

// Checks one part (name or extension) byte by byte; wildcards optional.
bool valid_part(std::string_view part, bool wildcards) {
  for (size_t i = 0; i < part.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(part[i]);
    if (sjis::is_lead(b)) {
      if (!sjis_pair_at(part, i)) return false;
      ++i;
      continue;
    }
    if (wildcards && (b == '*' || b == '?')) continue;
    if (forbidden_byte(b)) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view part) {
  while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
  return part;
}

// Fills one part of the directory form: '*' turns the rest into '?'.
void fill_part(std::string_view part, char* out, size_t width) {
  size_t o = 0;
  for (size_t i = 0; i < part.size() && o < width; ++i) {
    if (part[i] == '*') {
      while (o < width) out[o++] = '?';
      return;
    }
    out[o++] = part[i];
  }
  while (o < width) out[o++] = ' ';
}

}  // namespace

bool sjis_pair_at(std::string_view s, size_t i) {
  return i + 1 < s.size() && sjis::is_lead(static_cast<uint8_t>(s[i])) &&
         sjis::is_trail(static_cast<uint8_t>(s[i + 1]));
}

std::string_view cut_sjis(std::string_view s, size_t max) {
  size_t i = 0;
  while (i < s.size()) {
    size_t step = sjis_pair_at(s, i) ? 2 : 1;
    if (i + step > max) break;
    i += step;
  }
  return s.substr(0, i);
}

bool is_plain_83(std::string_view name) {
  size_t dot = name.find('.');  // '.' is never a trail byte
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  if (!valid_part(base, false) || !valid_part(ext, false)) return false;
  if (cut_sjis(base, 8).size() != base.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (sjis_pair_at(name, i)) {
      ++i;
      continue;
    }
    if (name[i] >= 'a' && name[i] <= 'z') return false;
  }
  return true;
}

bool canonical_83(std::string_view component, bool wildcards, std::string& out) {
  std::string up = sjis::upper(component);
  std::string_view s = up;
  size_t dot = s.find('.');
  std::string_view base = s.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return false;
  base = trim_blanks(base);
  ext = trim_blanks(ext);
  if (base.empty()) return false;
  if (!valid_part(base, wildcards) || !valid_part(ext, wildcards)) return false;
  base = cut_sjis(base, 8);
  ext = cut_sjis(ext, 3);
  out.assign(base);
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return true;
}

void to_dir_form(std::string_view name, char out[11]) {
  if (name == "." || name == "..") {
    std::memset(out, ' ', 11);
    std::memcpy(out, name.data(), name.size());
    return;
  }
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  fill_part(base, out, 8);
  fill_part(ext, out + 8, 3);
}

std::string from_dir_form(const char* form) {
  std::string base(form, 8), ext(form + 8, 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

namespace {

void append_listed_part(std::string_view part, std::string& out) {
  if (part.empty()) {
    out += static_cast<char>(DOS_NAME_REFUSED_BYTE);
    return;
  }
  for (size_t i = 0; i < part.size(); ++i) {
    if (sjis_pair_at(part, i)) {
      out += part.substr(i, 2);
      ++i;
      continue;
    }
    uint8_t b = static_cast<uint8_t>(part[i]);
    bool refused = forbidden_byte(b) || (b >= 'a' && b <= 'z') || sjis::is_lead(b);
    out += refused ? static_cast<char>(DOS_NAME_REFUSED_BYTE) : part[i];
  }
}

}  // namespace

std::string listed_name(const char* form) {
  std::string_view base = trim_blanks(std::string_view(form, 8));
  std::string_view ext = trim_blanks(std::string_view(form + 8, 3));
  std::string out;
  append_listed_part(base, out);
  if (!ext.empty()) {
    out += '.';
    append_listed_part(ext, out);
  }
  return out;
}

bool match_dir_form(const char* pattern, const char* name) {
  for (int i = 0; i < 11; ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

std::string join_dos_path(const DosPath& path) {
  std::string s;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) s += '\\';
    s += path[i];
  }
  return s;
}

}  // namespace veldo::platform
