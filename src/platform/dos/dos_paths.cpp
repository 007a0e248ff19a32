// DOS path parsing: drive letter, '\' and '/', relative to the drive's
// current directory, "." and "..", each component made canonical 8.3.
#include <string_view>

#include "platform/common/sjis.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_names.h"

namespace veldo::platform {
namespace {

// Splits at '\' and '/' that are not the second byte of a two-byte
// character; empty components (doubled separators) are dropped.
std::vector<std::string_view> split_components(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (sjis_pair_at(s, i)) {
      ++i;
      continue;
    }
    if (s[i] == '\\' || s[i] == '/') {
      if (i > start) parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < s.size()) parts.push_back(s.substr(start));
  return parts;
}

size_t joined_length(const DosPath& p) {
  size_t n = 0;
  for (auto& c : p) n += c.size() + 1;
  return n;
}

}  // namespace

DosError resolve_dos_path(const char* text, bool wildcards, bool dir_only, DosTarget& out) {
  Machine& m = machine();
  std::string_view s = text ? text : "";
  int drive = m.current_drive;
  if (s.size() >= 2 && s[1] == ':') {
    char c = s[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return DOSERR_INVALID_DRIVE;
    drive = c - 'A';
    s.remove_prefix(2);
  }
  Drive* d = m.drives[drive].get();
  if (!d) return DOSERR_INVALID_DRIVE;
  if (s.empty() && text && text[0] == '\0') return dir_only ? DOSERR_PATH_NOT_FOUND : DOSERR_FILE_NOT_FOUND;

  DosPath path;
  if (!s.empty() && (s[0] == '\\' || s[0] == '/')) {
    s.remove_prefix(1);
  } else {
    path = m.current_path[drive];
  }
  auto parts = split_components(s);
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    DosError bad = (last && !dir_only) ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND;
    std::string_view part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (path.empty()) return DOSERR_PATH_NOT_FOUND;
      path.pop_back();
      continue;
    }
    std::string name;
    if (!canonical_83(part, wildcards && last, name)) return bad;
    path.push_back(std::move(name));
  }
  if (joined_length(path) > kMaxPath) return DOSERR_PATH_NOT_FOUND;
  out.drive = drive;
  out.d = d;
  out.path = std::move(path);
  return 0;
}

}  // namespace veldo::platform
