// Host paths to DOS paths: which mounted host drive holds a host path, and
// the 8.3 names its components show under.
#include <limits.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

#include "platform/common/sjis.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"
#include "platform/host/host_drive_impl.h"

namespace veldo::platform {
namespace {

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// "." and ".." taken out without looking at the disk.
std::vector<std::string> normalize(const std::string& absolute) {
  std::vector<std::string> out;
  for (auto& p : split(absolute)) {
    if (p == ".") continue;
    if (p == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(p);
  }
  return out;
}

// Whether root's components begin path's; the count is the depth below.
bool holds(const std::vector<std::string>& root, const std::vector<std::string>& path) {
  if (root.size() > path.size()) return false;
  for (size_t i = 0; i < root.size(); ++i) {
    if (root[i] != path[i]) return false;
  }
  return true;
}

// With keep_missing, the components from the first one that does not exist
// (or sits in a directory that cannot be read) on are kept as typed, in
// Shift_JIS where it can hold them, upper-cased.
bool try_convert(const std::vector<std::string>& comps, int& drive, DosPath& dos, bool keep_missing) {
  int best = -1;
  size_t best_len = 0;
  for (int d = 0; d < 26; ++d) {
    auto* host = dynamic_cast<HostDrive*>(dos_drive(d));
    if (!host) continue;
    auto root = normalize(host->root());
    if (!holds(root, comps)) continue;
    if (best < 0 || root.size() > best_len) {
      best = d;
      best_len = root.size();
    }
  }
  if (best < 0) return false;
  auto* host = static_cast<HostDrive*>(dos_drive(best));
  std::vector<std::string> below(comps.begin() + static_cast<long>(best_len), comps.end());
  if (!host->dos_components(below, dos)) {
    if (!keep_missing) return false;
    // dos holds the components found before the first missing one.
    for (size_t i = dos.size(); i < below.size(); ++i) {
      auto sjis = sjis::from_utf8(below[i]);
      dos.push_back(sjis::upper(sjis ? *sjis : below[i]));
    }
  }
  drive = best;
  return true;
}

bool convert(const std::string& host_path, int& drive, DosPath& path, bool keep_missing) {
  if (host_path.empty()) return false;
  std::string absolute = host_path;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    absolute = std::string(cwd) + "/" + absolute;
  }
  // Links resolved first: drive roots are real paths, and a path that goes
  // through a link to a directory would give a DOS path in which nothing
  // can be deleted (see HostDrive::below_link).
  char real[PATH_MAX];
  if (realpath(absolute.c_str(), real) && try_convert(normalize(real), drive, path, false)) return true;
  return try_convert(normalize(absolute), drive, path, keep_missing);
}

}  // namespace

bool host_path_on_drive(int drive, const std::string& host_path, DosPath& path) {
  auto* host = dynamic_cast<HostDrive*>(dos_drive(drive));
  if (!host || host_path.empty() || host_path[0] != '/') return false;
  auto comps = normalize(host_path);
  auto root = normalize(host->root());
  if (!holds(root, comps)) return false;
  std::vector<std::string> below(comps.begin() + static_cast<long>(root.size()), comps.end());
  return host->dos_components(below, path);
}

bool host_path_to_dos_path(const std::string& host_path, int& drive, DosPath& path) {
  return convert(host_path, drive, path, false);
}

static std::string dos_path_text(int drive, const DosPath& path) {
  std::string out(1, static_cast<char>('A' + drive));
  out += ":\\";
  out += join_dos_path(path);
  return out;
}

std::string host_path_to_dos(const std::string& host_path) {
  int drive = 0;
  DosPath path;
  if (!convert(host_path, drive, path, false)) return {};
  return dos_path_text(drive, path);
}

bool is_host_path_argument(const std::string& arg) {
  if (arg.empty()) return false;
  if (arg[0] == '.' || arg[0] == '~') return true;
  return arg.find('/') != std::string::npos && arg.size() > 2;
}

// Whether an argument can only be meant as a host path, even where it leads
// to nothing: it starts with "./", "../" or '~', or it starts with '/' and
// holds another '/' ("/archive/old" is never the /A option), or it names
// something on the host. Anything else that leads to nothing stays as typed:
// "/A" and "/?x" are options (only their letter counts), "B:/DIR" a DOS path
// written with slashes.
static bool plainly_host_path(const std::string& arg) {
  if (arg == "." || arg == ".." || arg.rfind("./", 0) == 0 || arg.rfind("../", 0) == 0 || arg[0] == '~') return true;
  if (arg[0] != '/') return false;
  if (arg.find('/', 1) != std::string::npos) return true;
  struct stat st;
  return lstat(arg.c_str(), &st) == 0;
}

std::string dos_argument(const std::string& arg) {
  if (is_host_path_argument(arg) || (!arg.empty() && plainly_host_path(arg))) {
    std::string path = arg;
    if (path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
      const char* home = getenv("HOME");
      if (home && *home) path = std::string(home) + path.substr(1);
    }
    // A path to nothing still becomes a path on its drive when it is plainly
    // a host path: given on as typed, "/tmp/gone" would be read as a switch
    // and refused as a bad option rather than as a missing directory.
    int drive = 0;
    DosPath dos;
    if (convert(path, drive, dos, plainly_host_path(arg))) return dos_path_text(drive, dos);
  }
  auto sjis = sjis::from_utf8(arg);
  return sjis ? *sjis : arg;
}

}  // namespace veldo::platform
