/*
 * Translates between the names host programs use and the DOS names of a drive's entries. Each
 * choice turns on whether the drive keeps long names: if so, the drive picks the 8.3 name itself
 * and reports it back; if not, the host name must already be an 8.3 name and the plain DOS
 * services do the work.
 */
#include "platform/serve/serve_names.h"

#include <cstring>

#include "platform/common/long_names.h"
#include "platform/common/sjis.h"
#include "platform/dos/dos_names.h"

namespace veldo::platform::serve {

namespace {

// The root's empty path is its own parent.
DosPath parent_of(const DosPath& p) { return DosPath(p.begin(), p.end() - (p.empty() ? 0 : 1)); }

}  // namespace

std::string host_name_of(Drive& drive, const DosPath& dir, const DirEntry& e) {
  // A long name never holds '/' (the drive drops one that does), so it is a
  // host name as it stands.
  if (!e.long_name.empty()) return e.long_name;
  if (e.case_bits & (kCaseLowerBase | kCaseLowerExt)) return name_with_case_bits(e.name, e.case_bits);
  return sjis::to_utf8(e.name);
}

std::string fold_host_name(const std::string& host_name) {
  std::string out = host_name;
  for (char& c : out) {
    // Bytes of multibyte UTF-8 characters are all 0x80 or above, so this never touches them:
    // Readme.txt becomes README.TXT, kana stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// On a drive without long names readme.txt gives README.TXT, while longfilename.txt is refused
// instead of being shortened. dos_name is set there only on success.
bool dos_name_for_new(Drive& drive, const DosPath& dir, const std::string& host_name, std::string& dos_name) {
  if (drive.keeps_long_names()) return drive.name_for(dir, host_name, "", dos_name) == 0 && !dos_name.empty();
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

// 12 is eight characters, the dot and three of extension.
unsigned long longest_name(Drive& drive) { return drive.keeps_long_names() ? kLongNameMaxUnits : 12; }

namespace {

// The entry's path with the 8.3 name the drive gave it.
DosError named(DosPath& path, DosError e, const std::string& dos_name) {
  // A failed call leaves the caller's path as it was.
  if (e == 0 && !dos_name.empty() && !path.empty()) path.back() = dos_name;
  return e;
}

}  // namespace

DosError create_named(Drive& drive, DosPath& path, const std::string& host_name, uint8_t attr,
                      std::unique_ptr<DriveFile>& out) {
  if (!drive.keeps_long_names()) return drive.create(path, attr, out);
  std::string dos_name;
  // dos_name is passed on by reference, so named() reads what the drive call has just filled in,
  // whichever argument is evaluated first.
  return named(path, drive.create_named(parent_of(path), host_name, attr, out, dos_name), dos_name);
}

DosError make_dir_named(Drive& drive, DosPath& path, const std::string& host_name) {
  if (!drive.keeps_long_names()) return drive.make_dir(path);
  std::string dos_name;
  return named(path, drive.make_dir_named(parent_of(path), host_name, dos_name), dos_name);
}

DosError rename_named(Drive& drive, const DosPath& from, DosPath& to, const std::string& host_name) {
  // Names differing only in case share one DOS path here, so that rename succeeds with nothing to
  // do. A drive with long names is still asked, as the long name may change.
  if (!drive.keeps_long_names()) return from == to ? 0 : drive.rename(from, to);
  std::string dos_name;
  return named(to, drive.rename_named(from, parent_of(to), host_name, dos_name), dos_name);
}

DosError replace_named(Drive& drive, const DosPath& from, const DosPath& to, const std::string& host_name) {
  return drive.replace(from, to);
}

DosError remove_named(Drive& drive, const DosPath& path) { return drive.remove(path); }

DosError remove_dir_named(Drive& drive, const DosPath& path) { return drive.remove_dir(path); }

}  // namespace veldo::platform::serve
