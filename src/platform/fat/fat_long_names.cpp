// Entries under host names on an image drive: the namesake of a host name,
// the alias a new entry gets, and creating, making and renaming with VFAT
// long-name parts (or the NT case bits).
#include <cstring>
#include <unordered_set>

#include "platform/common/long_names.h"
#include "platform/dos/dos.h"
#include "platform/fat/fat_drive.h"
#include "platform/fat/fat_file.h"

namespace veldo::platform::fat {
namespace {

// The 8.3 name slot i is listed and reached by (its stand-in, if it has
// one).
std::string listed_as(const DirImage& d, size_t i) {
  std::string name = from_dir_name(d.slot(i));
  if (name.find(static_cast<char>(DOS_NAME_REFUSED_BYTE)) == std::string::npos) return name;
  for (const auto& [at, stand_in] : d.stand_in_names()) {
    if (at == i) return stand_in;
  }
  return name;
}

// The slot of dir's entry that is the namesake of host name wanted (see
// Drive::find_named); -1.
long namesake(const DirImage& d, const std::string& wanted, const std::string& alias) {
  auto exact = exact_short_name(wanted);
  const std::u16string units = utf16_of_utf8(wanted).value_or(std::u16string());
  long by_short = -1, by_alias = -1;
  for (size_t i = 0; i < d.slots(); ++i) {
    const uint8_t* e = d.slot(i);
    if (e[0] == 0) break;
    if (!is_live(e) || (e[de::kAttr] & DOS_ATTR_VOLUME) || e[0] == '.') continue;
    // Compared undecoded (UTF-16, case folded).
    const std::u16string long_units = d.long_name_units(i);
    if (!long_units.empty()) {
      if (!units.empty() && same_long_name_units(long_units, units) && !d.long_name(i).empty())
        return static_cast<long>(i);
      continue;
    }
    const std::string name = from_dir_name(e);
    if (by_short < 0 && exact && name == exact->dos) by_short = static_cast<long>(i);
    if (by_alias < 0 && !alias.empty() && name == alias) by_alias = static_cast<long>(i);
  }
  return by_short >= 0 ? by_short : by_alias;
}

// The 8.3 name and long name a new entry of host name wanted gets in d;
// skip is a short name that counts as free (the entry's own, in a rename).
ShortName new_name_in(const DirImage& d, const std::string& wanted, const std::string& skip) {
  // The names in use, gathered once: an alias tries NAME~1, ~2, ... in turn.
  std::unordered_set<std::string> used;
  for (size_t i = 0; i < d.slots(); ++i) {
    const uint8_t* e = d.slot(i);
    if (e[0] == 0) break;
    if (is_live(e) && !(e[de::kAttr] & DOS_ATTR_VOLUME)) used.emplace(reinterpret_cast<const char*>(e), 11);
  }
  for (const auto& [at, stand_in] : d.stand_in_names()) {
    uint8_t stored[11];
    if (to_dir_name(stand_in, stored)) used.emplace(reinterpret_cast<const char*>(stored), 11);
  }
  return short_name_for(wanted, [&](const std::string& n) {
    if (n == skip) return false;
    uint8_t stored[11];
    if (!to_dir_name(n, stored) || is_device_name(stored)) return true;
    return used.count(std::string(reinterpret_cast<const char*>(stored), 11)) != 0;
  });
}

std::u16string long_units(const ShortName& n, const std::string& wanted) {
  if (!n.needs_long) return {};
  auto units = utf16_of_utf8(wanted);
  return units ? *units : std::u16string();
}

DosPath child(const DosPath& dir, const std::string& name) {
  DosPath p = dir;
  p.push_back(name);
  return p;
}

}  // namespace

DosError FatDrive::load_dir(const DosPath& dir, DirImage& out) {
  uint32_t cluster = 0;
  if (DosError e = resolve_dir(dir, cluster)) return e;
  return out.load(*volume_, cluster);
}

DosError FatDrive::find_named(const DosPath& dir, const std::string& wanted, const std::string& alias, DirEntry& out) {
  DirImage d;
  if (DosError e = load_dir(dir, d)) return e;
  const long i = namesake(d, wanted, alias);
  if (i < 0) return DOSERR_FILE_NOT_FOUND;
  const auto at = static_cast<size_t>(i);
  out = make_dir_entry(d.slot(at), at, d.cluster());
  out.name = listed_as(d, at);
  out.long_name = d.long_name(at);
  return 0;
}

DosError FatDrive::name_for(const DosPath& dir, const std::string& wanted, const std::string& alias,
                            std::string& dos_name) {
  DirImage d;
  if (DosError e = load_dir(dir, d)) return e;
  const long i = namesake(d, wanted, alias);
  if (i >= 0) {
    dos_name = listed_as(d, static_cast<size_t>(i));
    return 0;
  }
  dos_name = new_name_in(d, wanted, {}).dos;
  return dos_name.empty() ? DOSERR_ACCESS_DENIED : 0;
}

DosError FatDrive::create_named(const DosPath& dir, const std::string& wanted, uint8_t attr,
                                std::unique_ptr<DriveFile>& out, std::string& dos_name) {
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  DirImage d;
  if (DosError e = load_dir(dir, d)) return e;
  const long i = namesake(d, wanted, {});
  if (i >= 0) {
    // An existing namesake is emptied under its own name.
    dos_name = listed_as(d, static_cast<size_t>(i));
    return create(child(dir, dos_name), attr, out);
  }
  const ShortName n = new_name_in(d, wanted, {});
  if (n.dos.empty()) return DOSERR_ACCESS_DENIED;
  dos_name = n.dos;
  return create_entry(child(dir, n.dos), attr, out, long_units(n, wanted), n.case_bits);
}

DosError FatDrive::make_dir_named(const DosPath& dir, const std::string& wanted, std::string& dos_name) {
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  DirImage d;
  if (DosError e = load_dir(dir, d)) return e;
  if (namesake(d, wanted, {}) >= 0) return DOSERR_ACCESS_DENIED;
  const ShortName n = new_name_in(d, wanted, {});
  if (n.dos.empty()) return DOSERR_ACCESS_DENIED;
  dos_name = n.dos;
  return make_directory(child(dir, n.dos), long_units(n, wanted), n.case_bits);
}

// from and to may be one DirImage (a rename within a directory).
DosError FatDrive::move_entry(DirImage& from, size_t ai, DirImage& to, const uint8_t* name,
                              const std::u16string& long_name, uint8_t case_bits) {
  uint8_t entry[kEntrySize];
  std::memcpy(entry, from.slot(ai), kEntrySize);
  std::memcpy(entry, name, 11);
  entry[de::kCase] = static_cast<uint8_t>((entry[de::kCase] & ~(kCaseLowerBase | kCaseLowerExt)) | case_bits);
  size_t first = 0;
  if (DosError r = to.make_run(*volume_, long_name_slots(long_name.size()) + 1, first)) return r;
  // The new entry goes first (the new stage), the old one after it (the old
  // stage, after a barrier): cut off between the two, the file is listed
  // twice (the same clusters twice, which fsck.fat reports as shared),
  // never in neither.
  size_t bi = 0;
  if (DosError r = to.put_entry(*volume_, first, long_name, entry, false, bi)) return r;
  return from.remove(*volume_, ai);
}

DosError FatDrive::rename_named(const DosPath& from, const DosPath& to_dir, const std::string& wanted,
                                std::string& dos_name) {
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  ForgetDirs forget{*this};
  Place a;
  if (DosError e = locate(from, a)) return e == DOSERR_ACCESS_DENIED ? DOSERR_FILE_NOT_FOUND : e;
  if (a.index < 0) return DOSERR_FILE_NOT_FOUND;
  const auto ai = static_cast<size_t>(a.index);
  DirImage other;
  uint32_t to_cluster = 0;
  if (DosError e = resolve_dir(to_dir, to_cluster)) return e;
  const bool one_dir = to_cluster == a.dir.cluster();
  if (!one_dir) {
    if (DosError e = other.load(*volume_, to_cluster)) return e;
  }
  DirImage& b = one_dir ? a.dir : other;
  const long there = namesake(b, wanted, {});
  if (there >= 0 && !(one_dir && static_cast<size_t>(there) == ai)) return DOSERR_ACCESS_DENIED;
  const std::string own = one_dir ? listed_as(a.dir, ai) : std::string();
  const ShortName n = new_name_in(b, wanted, own);
  uint8_t name[11];
  if (n.dos.empty() || !to_dir_name(n.dos, name)) return DOSERR_ACCESS_DENIED;
  dos_name = n.dos;
  const std::u16string units = long_units(n, wanted);
  if (one_dir) {
    const size_t parts = long_name_slots(units.size());
    size_t y = 0;
    if (b.in_place_slot(*volume_, ai, parts, y)) return finish(b.rename_in_place(*volume_, ai, y, name, n.case_bits, units));
    return finish(move_entry(a.dir, ai, b, name, units, n.case_bits));
  }
  // MS-DOS renames directories but does not move them.
  if (a.dir.slot(ai)[de::kAttr] & DOS_ATTR_DIRECTORY) return DOSERR_ACCESS_DENIED;
  return finish(move_entry(a.dir, ai, b, name, units, n.case_bits));
}

}  // namespace veldo::platform::fat
