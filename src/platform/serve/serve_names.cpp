#include "platform/serve/serve_names.h"

#include <cstring>

#include "platform/common/sjis.h"
#include "platform/dos/dos_names.h"

namespace veldo::platform::serve {

std::string host_name_of(Drive& drive, const DosPath& dir, const DirEntry& e) { return sjis::to_utf8(e.name); }

std::string fold_host_name(const std::string& host_name) {
  std::string out = host_name;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool dos_name_for_new(Drive& drive, const std::string& host_name, std::string& dos_name) {
  auto sj = sjis::from_utf8(host_name);
  if (!sj || sj->empty()) return false;
  std::string upper = sjis::upper(*sj);
  // Only a name that is an 8.3 name as it stands (case aside): nothing cut,
  // nothing folded onto another entry's name.
  if (!is_plain_83(upper)) return false;
  dos_name = upper;
  return true;
}

std::string path_last_part(const char* host_path) {
  const char* slash = std::strrchr(host_path, '/');
  return slash ? slash + 1 : host_path;
}

unsigned long longest_name(Drive& drive) { return 12; }

DosError create_named(Drive& drive, const DosPath& path, const std::string& host_name, uint8_t attr,
                      std::unique_ptr<DriveFile>& out) {
  return drive.create(path, attr, out);
}

DosError make_dir_named(Drive& drive, const DosPath& path, const std::string& host_name) {
  return drive.make_dir(path);
}

DosError rename_named(Drive& drive, const DosPath& from, const DosPath& to, const std::string& host_name) {
  if (from == to) return 0;
  return drive.rename(from, to);
}

DosError replace_named(Drive& drive, const DosPath& from, const DosPath& to, const std::string& host_name) {
  return drive.replace(from, to);
}

DosError remove_named(Drive& drive, const DosPath& path) { return drive.remove(path); }

DosError remove_dir_named(Drive& drive, const DosPath& path) { return drive.remove_dir(path); }

}  // namespace veldo::platform::serve
