// The INT 21h services that work on drives and paths, and the system
// switches. Handles live in dos_handles.cpp, searches in dos_find.cpp.
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/common/command_boundary.h"
#include "platform/common/sjis.h"
#include "platform/dos/copy_names.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_old_versions.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/machine.h"

namespace veldo::platform {
namespace {

// drive: 0 = default, 1 = A.
int drive_index(int drive) { return drive == 0 ? machine().current_drive : drive - 1; }

uint16_t clamp16(uint64_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v); }
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// The last component of a typed path as typed (after its drive and its last
// separator), for a rename that changes only the case of a name.
std::string typed_last_component(const char* text) {
  std::string_view s = text ? text : "";
  if (s.size() >= 2 && s[1] == ':') s.remove_prefix(2);
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (sjis_pair_at(s, i)) {
      ++i;
    } else if (s[i] == '\\' || s[i] == '/') {
      start = i + 1;
    }
  }
  return std::string(s.substr(start));
}

// A name typed for an entry's own DOS name differs from it in case only
// when it upper-cases to exactly that name (no blanks dropped, nothing cut).
bool case_only(const std::string& typed, const std::string& dos_name) {
  return typed != dos_name && sjis::upper(typed) == dos_name;
}

}  // namespace
}  // namespace veldo::platform

using namespace veldo::platform;

void dos_disk_reset() {
  DosCall call;
  // What another program changed is seen from the next call on.
  note_command_boundary();
  for (auto& d : machine().drives) {
    if (!d) continue;
    // MS-DOS writes its buffers out first; an image's data reaches its disk.
    d->set_write_behind(false);
    d->flush();
    d->reset();
  }
}

void dos_write_behind(int on) {
  for (auto& d : machine().drives) {
    if (d) d->set_write_behind(on != 0);
  }
}

int dos_commit_due() {
  DosCall call;
  bool held = false;
  for (auto& d : machine().drives) {
    if (!d) continue;
    bool still = false;
    if (DosError e = d->commit_due(still)) return call.fail(e);
    held = held || still;
  }
  return held ? 0 : 1;
}

int dos_commit_disks() {
  DosCall call;
  auto& drives = machine().drives;
  for (size_t k = 0; k < drives.size(); ++k) {
    if (!drives[k]) continue;
    errno = 0;
    DosError e = drives[k]->flush();
    if (e == 0) continue;
    // The drive's own line when it gave one (a volume that stopped writing
    // after a failed write says which write); else the host's reason.
    if (!machine().pending_detail.empty()) return call.fail(e);
    int host_errno = errno;
    std::string detail = std::string(1, static_cast<char>('A' + k)) + ":";
    if (host_errno != 0) detail += std::string(" ") + std::strerror(host_errno);
    if (detail.size() > 29) detail.resize(29);
    note_failure_detail(detail);
    return call.fail(e);
  }
  return 0;
}

long dos_get_time() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  return ((local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec) * 100L + now.tv_nsec / 10000000L;
}

int dos_get_current_drive() { return machine().current_drive; }

int dos_set_current_drive(int drive) {
  DosCall call;
  Machine& m = machine();
  // MS-DOS ignores a drive that does not exist and reports LASTDRIVE.
  if (drive >= 0 && drive < 26 && m.drives[drive]) m.current_drive = drive;
  return 26;
}

namespace {

// The free space of the file system that holds path on drive d: the
// deepest directory of it that exists (a path may end in a file name, or
// name a directory not made yet).
DosError free_space_where(Drive* d, DosPath path, FreeSpace& out) {
  while (!path.empty() && !d->is_directory(path)) path.pop_back();
  return d->free_space_at(path, out);
}

}  // namespace

void dos_get_disk_free(int drive, DosDiskFree* out) {
  DosCall call;
  if (!out) return;
  *out = DosDiskFree{0xFFFF, 0, 0, 0};
  int index = drive_index(drive);
  Drive* d = dos_drive(index);
  FreeSpace fs;
  if (!d || free_space_where(d, machine().current_path[index], fs) != 0) return;
  // As MS-DOS 7 reports a large drive: clusters made larger up to 64
  // sectors, then the counts cut to 16 bits (at most 2 GB with 512-byte
  // sectors).
  uint64_t spc = fs.sectors_per_cluster ? fs.sectors_per_cluster : 1;
  uint64_t free = fs.free_clusters, total = fs.total_clusters;
  while (total > 0xFFFF && spc < 64) {
    spc *= 2;
    free /= 2;
    total /= 2;
  }
  out->sectors_per_cluster = clamp16(spc);
  out->bytes_per_sector = clamp16(fs.bytes_per_sector);
  out->free_clusters = clamp16(free);
  out->total_clusters = clamp16(total);
}

namespace {

int ext_disk_free(DosCall& call, Drive* d, const DosPath& where, DosExtDiskFree* out) {
  FreeSpace fs;
  if (DosError e = free_space_where(d, where, fs)) return call.fail(e);
  if (out) {
    out->sectors_per_cluster = fs.sectors_per_cluster;
    out->bytes_per_sector = fs.bytes_per_sector;
    out->free_clusters = clamp32(fs.free_clusters);
    out->total_clusters = clamp32(fs.total_clusters);
  }
  return 0;
}

}  // namespace

int dos_get_ext_disk_free(int drive, DosExtDiskFree* out) {
  DosCall call;
  int index = drive_index(drive);
  Drive* d = dos_drive(index);
  if (!d) return call.fail(DOSERR_INVALID_DRIVE);
  return ext_disk_free(call, d, machine().current_path[index], out);
}

int dos_get_ext_disk_free(const char* path, DosExtDiskFree* out) {
  DosCall call;
  DosTarget t;
  // A path MS-DOS cannot resolve on an existing drive (a pattern, a name it
  // refuses) counts as the drive's root.
  DosError e = resolve_dos_path(path, false, true, t);
  if (e == DOSERR_INVALID_DRIVE) return call.fail(e);
  if (e != 0) {
    std::string drive_only = path && path[0] && path[1] == ':' ? std::string(path, 2) + "\\" : "\\";
    if (resolve_dos_path(drive_only.c_str(), false, true, t) != 0) return call.fail(DOSERR_INVALID_DRIVE);
  }
  return ext_disk_free(call, t.d, t.path, out);
}

int dos_get_switch_char() { return '/'; }

int dos_mkdir(const char* path) {
  DosCall call;
  DosTarget t;
  if (DosError e = resolve_dos_path(path, false, true, t)) return call.fail(e);
  if (t.path.empty()) return call.fail(DOSERR_ACCESS_DENIED);
  // A copy's new directory takes its source's own name (dos_dest_name).
  std::string wanted, got;
  if (take_wanted_name(t.d, t.path, wanted)) {
    if (DosError e = t.d->make_dir_named(DosPath(t.path.begin(), t.path.end() - 1), wanted, got)) return call.fail(e);
    return 0;
  }
  if (DosError e = t.d->make_dir(t.path)) return call.fail(e);
  return 0;
}

int dos_rmdir(const char* path) {
  DosCall call;
  DosTarget t;
  if (DosError e = resolve_dos_path(path, false, true, t)) return call.fail(e);
  if (t.path.empty()) return call.fail(DOSERR_ACCESS_DENIED);
  if (t.path == machine().current_path[t.drive]) return call.fail(DOSERR_CURRENT_DIRECTORY);
  if (DosError e = t.d->remove_dir(t.path)) return call.fail(e);
  return 0;
}

int dos_chdir(const char* path) {
  DosCall call;
  DosTarget t;
  if (DosError e = resolve_dos_path(path, false, true, t)) return call.fail(e);
  if (join_dos_path(t.path).size() > kMaxCurrentDir) return call.fail(DOSERR_PATH_NOT_FOUND);
  if (!t.d->is_directory(t.path)) return call.fail(DOSERR_PATH_NOT_FOUND);
  machine().current_path[t.drive] = std::move(t.path);
  return 0;
}

int dos_get_current_dir(int drive, char* buf) {
  DosCall call;
  int i = drive_index(drive);
  if (!dos_drive(i)) return call.fail(DOSERR_INVALID_DRIVE);
  std::string s = join_dos_path(machine().current_path[i]);
  // Start-up may set a deeper host directory than MS-DOS can hold; it is
  // refused rather than cut or written past the 64 bytes.
  if (s.size() > kMaxCurrentDir) return call.fail(DOSERR_PATH_NOT_FOUND);
  if (buf) std::memcpy(buf, s.c_str(), s.size() + 1);
  return 0;
}

int dos_delete(const char* path) {
  DosCall call;
  DosTarget t;
  if (DosError e = resolve_dos_path(path, false, false, t)) return call.fail(e);
  if (t.path.empty()) return call.fail(DOSERR_FILE_NOT_FOUND);
  if (DosError e = t.d->remove(t.path)) return call.fail(e);
  return 0;
}

int dos_rename(const char* from, const char* to) {
  DosCall call;
  DosTarget a, b;
  if (DosError e = resolve_dos_path(from, false, false, a)) return call.fail(e);
  if (DosError e = resolve_dos_path(to, false, false, b)) return call.fail(e == DOSERR_FILE_NOT_FOUND ? DOSERR_ACCESS_DENIED : e);
  if (a.drive != b.drive) return call.fail(DOSERR_NOT_SAME_DEVICE);
  if (a.path.empty()) return call.fail(DOSERR_FILE_NOT_FOUND);
  if (b.path.empty()) return call.fail(DOSERR_ACCESS_DENIED);
  if (a.path == b.path) {
    // MS-DOS has nothing to change; a drive that keeps case takes the new one.
    std::string typed = typed_last_component(to);
    if (case_only(typed, b.path.back())) {
      if (DosError e = a.d->rename_case(a.path, typed)) return call.fail(e);
    }
    return 0;
  }
  if (DosError e = a.d->rename(a.path, b.path)) return call.fail(e);
  return 0;
}

int dos_get_attr(const char* path) {
  DosCall call;
  DosTarget t;
  if (DosError e = resolve_dos_path(path, false, false, t)) return call.fail(e);
  if (t.path.empty()) return call.fail(DOSERR_FILE_NOT_FOUND);
  DirEntry e;
  if (DosError err = t.d->stat(t.path, e)) return call.fail(err);
  return e.attr;
}

int dos_set_attr(const char* path, int attr) {
  DosCall call;
  DosTarget t;
  if (DosError e = resolve_dos_path(path, false, false, t)) return call.fail(e);
  if (t.path.empty()) return call.fail(DOSERR_FILE_NOT_FOUND);
  DirEntry e;
  if (DosError err = t.d->stat(t.path, e)) return call.fail(err);
  // The volume bit and unknown bits are refused; the directory bit may be
  // passed back for a directory (it cannot be changed either way).
  if (attr & ~0x3F) return call.fail(DOSERR_ACCESS_DENIED);
  if (attr & DOS_ATTR_VOLUME) return call.fail(DOSERR_ACCESS_DENIED);
  if ((attr & DOS_ATTR_DIRECTORY) && !(e.attr & DOS_ATTR_DIRECTORY)) return call.fail(DOSERR_ACCESS_DENIED);
  // The bits it has already: nothing to write.
  if ((e.attr & 0x27) == (attr & 0x27)) return 0;
  if (DosError err = t.d->set_attributes(t.path, static_cast<uint8_t>(attr & 0x27))) return call.fail(err);
  return 0;
}

int dos_set_dir_time(const char* path, uint16_t time, uint16_t date) {
  DosCall call;
  DosTarget t;
  if (DosError e = resolve_dos_path(path, false, true, t)) return call.fail(e);
  if (t.path.empty()) return call.fail(DOSERR_ACCESS_DENIED);
  if (DosError e = t.d->set_dir_time(t.path, time, date)) return call.fail(e);
  return 0;
}

int dos_fcb_rename(uint8_t* xfcb) {
  DosCall call;
  if (!xfcb) return 0xFF;
  const uint8_t* fcb = xfcb[0] == 0xFF ? xfcb + 7 : xfcb;
  int search_attr = xfcb[0] == 0xFF ? xfcb[6] : 0;
  int drive = fcb[0] == 0 ? machine().current_drive : fcb[0] - 1;
  Drive* d = dos_drive(drive);
  if (!d) {
    call.fail(DOSERR_INVALID_DRIVE);
    return 0xFF;
  }
  const char* old_form = reinterpret_cast<const char*>(fcb + 1);
  const char* new_form = reinterpret_cast<const char*>(fcb + 0x11);
  DosPath dir = machine().current_path[drive];
  std::vector<DirEntry> found;
  if (DosError e = d->find(dir, old_form, found)) {
    call.fail(e);
    return 0xFF;
  }
  int renamed = 0;
  for (const DirEntry& e : found) {
    if (e.name == "." || e.name == "..") continue;
    uint8_t guarded = e.attr & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME);
    if (guarded & ~search_attr) continue;
    char form[11], target[11];
    to_dir_form(e.name, form);
    for (int i = 0; i < 11; ++i) target[i] = new_form[i] == '?' ? form[i] : new_form[i];
    // Letters are taken in either case, as the name parser (29h) would have
    // folded them; any other change canonical form makes is refused.
    std::string typed = from_dir_form(target), name;
    if (!canonical_83(typed, false, name) || name != veldo::sjis::upper(typed)) {
      call.fail(DOSERR_ACCESS_DENIED);
      return 0xFF;
    }
    DosPath from = dir, to = dir;
    from.push_back(e.name);
    to.push_back(name);
    if (from == to) {
      if (case_only(typed, name)) {
        if (DosError err = d->rename_case(from, typed)) {
          call.fail(err);
          return 0xFF;
        }
      }
      ++renamed;
      continue;
    }
    if (DosError err = d->rename(from, to)) {
      call.fail(err);
      return 0xFF;
    }
    ++renamed;
  }
  if (renamed == 0) {
    call.fail(DOSERR_FILE_NOT_FOUND);
    return 0xFF;
  }
  return 0;
}

int dos_get_dpb(int drive, const uint8_t** dpb) {
  DosCall call;
  static std::array<std::array<uint8_t, 64>, 26> blocks;
  int i = drive_index(drive);
  Drive* d = dos_drive(i);
  if (!d) return call.fail_plain(DOSERR_INVALID_DRIVE);
  if (DosError e = d->get_dpb(blocks[i])) return call.fail_plain(e);
  adapt_dpb(blocks[i]);
  if (dpb) *dpb = blocks[i].data();
  return 0;
}

int dos_abs_read(int drive, uint32_t sector, unsigned count, void* buf) {
  DosCall call;
  Drive* d = dos_drive(drive);
  if (!d) return call.fail_plain(DOSERR_INVALID_DRIVE);
  if (DosError e = d->read_sectors(sector, count, buf)) return call.fail_plain(e);
  return 0;
}

int dos_abs_write(int drive, uint32_t sector, unsigned count, const void* buf) {
  DosCall call;
  Drive* d = dos_drive(drive);
  if (!d) return call.fail_plain(DOSERR_INVALID_DRIVE);
  if (DosError e = d->write_sectors(sector, count, buf)) return call.fail_plain(e);
  return 0;
}

int dos_lock_volume(int drive, int level) {
  DosCall call;
  Drive* d = dos_drive(drive_index(drive));
  if (!d) return call.fail_plain(DOSERR_INVALID_DRIVE);
  if (DosError e = d->lock(level)) return call.fail_plain(e);
  return 0;
}

int dos_unlock_volume(int drive) {
  DosCall call;
  Drive* d = dos_drive(drive_index(drive));
  if (!d) return call.fail_plain(DOSERR_INVALID_DRIVE);
  if (DosError e = d->unlock()) return call.fail_plain(e);
  return 0;
}

int dos_reset_drive(int drive) {
  DosCall call;
  Drive* d = dos_drive(drive_index(drive));
  if (!d) return call.fail(DOSERR_INVALID_DRIVE);
  note_command_boundary();
  d->reset();
  return 0;
}

// A value handed out stays readable for the whole run, as a value in
// MS-DOS's environment block does: every value is kept once, in a set whose
// elements never move, and no later call (for the same name or another,
// after a change of the variable or a machine reset) frees or rewrites it.
const char* dos_getenv(const char* name) {
  static std::unordered_set<std::string> handed_out;
  if (!name) return nullptr;
  Machine& m = machine();
  auto set = m.env.find(name);
  if (set != m.env.end()) return handed_out.insert(set->second).first->c_str();
  const char* host = std::getenv(name);
  if (!host) return nullptr;
  auto text = veldo::sjis::from_utf8(host);
  return handed_out.insert(text ? *text : std::string(host)).first->c_str();
}
