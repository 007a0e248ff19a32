// Drives that are host directories: the entry operations (open, create,
// remove, rename, directories, attributes, free space) on DOS paths of 8.3
// names resolved through the name maps (host_name_maps.cpp).
#include "platform/host/host_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>

#include "platform/common/sjis.h"
#include "platform/dos/copy_names.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/machine.h"
#include "platform/host/host_attrs.h"
#include "platform/host/host_drive_impl.h"
#include "platform/host/host_names.h"

namespace veldo::platform {

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string host_name_for(const std::string& dos_name) { return sjis::to_utf8(dos_name); }

HostDrive::HostDrive(std::string root, std::shared_ptr<HostCalls> host)
    : root_(std::move(root)), host_(host ? std::move(host) : host_system_calls()) {
  forget_recent_names();
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  if (root_.empty()) root_ = "/";
}

bool HostDrive::is_directory(const DosPath& path) {
  std::string host;
  if (resolve(path, path.size(), host) != 0) return false;
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DosError HostDrive::open(const DosPath& path, int mode, std::unique_ptr<DriveFile>& out) {
  std::string parent, name;
  uint32_t index = 0;
  std::shared_ptr<NameMap> m;
  // The root is a directory: never opened.
  if (path.empty()) return DOSERR_ACCESS_DENIED;
  if (DosError e = resolve_parent(path, parent, name, index, &m)) return e;
  if (name.empty()) return DOSERR_FILE_NOT_FOUND;
  std::string full = join(parent, name);
  int dfd = m->fd.get();
  struct stat st;
  // A plain file a search just handed out is not looked at again (the
  // open itself still refuses anything but a regular file).
  const FoundEntry* f = found(*m, index);
  if (f && S_ISREG(f->st.st_mode)) {
    st = f->st;
  } else {
    int r = dfd >= 0 ? fstatat(dfd, name.c_str(), &st, 0) : ::stat(full.c_str(), &st);
    if (r != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  }
  // Directories, devices, FIFOs and sockets are never opened.
  if (!S_ISREG(st.st_mode)) return DOSERR_ACCESS_DENIED;
  remember_name(sjis::upper(path.back()), name);
  if (mode != 0 && !(st.st_mode & S_IWUSR)) return DOSERR_ACCESS_DENIED;
  // What is written through the file changes the entry.
  if (mode != 0) drop_found(*m, index);
  int flags = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
  return open_regular_at(host_, dfd, name, full, flags, out);
}

DosError HostDrive::create(const DosPath& path, uint8_t attr, std::unique_ptr<DriveFile>& out) {
  std::string parent, name;
  uint32_t index = 0;
  std::shared_ptr<NameMap> m;
  if (DosError e = resolve_parent(path, parent, name, index, &m)) return e;
  int dfd = m->fd.get();
  bool fresh = name.empty();
  if (fresh) name = claim_new_name(parent, sjis::upper(path.back()));
  std::string full = join(parent, name);
  // MS-DOS marks a created file for backup.
  uint8_t want = static_cast<uint8_t>(attr | DOS_ATTR_ARCHIVE);
  if (!fresh) {
    struct stat st;
    int r = dfd >= 0 ? fstatat(dfd, name.c_str(), &st, 0) : ::stat(full.c_str(), &st);
    if (r != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
    if (!S_ISREG(st.st_mode)) return DOSERR_ACCESS_DENIED;
    if (!(st.st_mode & S_IWUSR)) return DOSERR_ACCESS_DENIED;
    // Attributes that cannot be kept refuse the call before the file is
    // emptied.
    if (DosError e = store_hsa(*host_, full, name, want, -1, st)) return e;
  }
  std::unique_ptr<DriveFile> f;
  struct stat made;
  note_own_write();
  if (DosError e = open_regular_at(host_, dfd, name, full, O_RDWR | O_CREAT | (fresh ? O_EXCL : O_TRUNC), f, &made)) {
    if (fresh) {
      unclaim(parent, name);
      // Another program made the name meanwhile (O_EXCL refused it): the
      // directory is read again at the next look, the entry never replaced.
      m.reset();
      forget(parent);
    }
    return e;
  }
  // Done with the directory's descriptor: the map is let go, since held
  // here it would look held by a search and note_added would copy it.
  m.reset();
  if (fresh) {
    note_new_file(*f, full);
    note_added(parent, name, sjis::upper(path.back()));
  } else {
    forget(parent);
  }
  // A file made just now (O_EXCL) has no stored attributes: only bits
  // other than its name's default need storing.
  const uint8_t hsa = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE;
  if (fresh && (want & hsa) != default_hsa(name, false)) {
    // A new file whose attributes cannot be kept goes again: a copy must
    // not look done with its hidden or system bit lost.
    DosError e = store_hsa(*host_, full, name, want, host_file_fd(*f), made);
    if (e) {
      f.reset();
      unlink(full.c_str());
      forget(parent);
      unclaim(parent, name);
      return e;
    }
  }
  // A read-only bit that cannot be kept fails the call as the other bits
  // do; a new file goes again. A new writable file asked to stay writable
  // (the usual case) needs nothing.
  bool as_wanted = fresh && !(want & DOS_ATTR_READONLY) && (made.st_mode & S_IWUSR);
  if (DosError e = as_wanted ? 0 : store_readonly(full, want, made)) {
    f.reset();
    if (fresh) {
      unlink(full.c_str());
      unclaim(parent, name);
    }
    return e;
  }
  out = std::move(f);
  return 0;
}

bool HostDrive::below_link(const std::string& parent) {
  // Asked once per reading of the directory's map.
  auto kept = cache_.find(parent);
  if (kept != cache_.end() && kept->second->below_link >= 0) return kept->second->below_link != 0;
  bool linked = path_below_link(parent);
  if (kept != cache_.end()) kept->second->below_link = linked ? 1 : 0;
  return linked;
}

bool HostDrive::path_below_link(const std::string& parent) {
  std::string host = root_;
  size_t pos = root_.size();
  while (pos < parent.size()) {
    size_t next = parent.find('/', pos + 1);
    if (next == std::string::npos) next = parent.size();
    host = parent.substr(0, next);
    struct stat st;
    if (lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    pos = next;
  }
  return false;
}

DosError HostDrive::remove(const DosPath& path) {
  std::string parent, name;
  uint32_t index = 0;
  std::shared_ptr<NameMap> m;
  if (DosError e = resolve_parent(path, parent, name, index, &m)) return e;
  if (name.empty()) return DOSERR_FILE_NOT_FOUND;
  if (below_link(parent)) return DOSERR_ACCESS_DENIED;
  std::string full = join(parent, name);
  int dfd = m->fd.get();
  struct stat st;
  int r = 0;
  // The removal acts on what was checked: the entry as a search of this
  // command handed it out, or as looked at now.
  if (const FoundEntry* f = found(*m, index)) {
    st = f->st;
  } else {
    r = dfd >= 0 ? fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) : lstat(full.c_str(), &st);
    if (r != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  }
  if (S_ISDIR(st.st_mode)) return DOSERR_ACCESS_DENIED;
  // A link goes by itself, whatever it points to: only its own attributes
  // count, and a link is never read-only.
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return DOSERR_ACCESS_DENIED;
  note_own_write();
  r = dfd >= 0 ? unlinkat(dfd, name.c_str(), 0) : unlink(full.c_str());
  drop_found(*m, index);
  if (r != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  note_removed(parent, index, name);
  return 0;
}

DosError HostDrive::rename(const DosPath& from, const DosPath& to) {
  std::string fparent, fname, tparent, tname;
  uint32_t fi = 0, ti = 0;
  if (DosError e = resolve_parent(from, fparent, fname, fi)) return e;
  if (fname.empty()) return DOSERR_FILE_NOT_FOUND;
  if (DosError e = resolve_parent(to, tparent, tname, ti)) return e;
  if (!tname.empty()) return DOSERR_ACCESS_DENIED;
  // A move that keeps the DOS name keeps the host's own name (long name and
  // case); a new DOS name is the new host name.
  std::string to_dos = sjis::upper(to.back());
  std::string new_name = sjis::upper(from.back()) == to_dos ? fname : host_name_for(to_dos);
  std::string src = join(fparent, fname), dst = join(tparent, new_name);
  if (int err = move_entry(*this, src, tparent, new_name, new_name == fname, to_dos)) {
    return dos_error_from_errno(err, DOSERR_WRITE_FAULT);
  }
  forget(fparent);
  forget(tparent);
  forget(src);
  carry_given_names(src, dst);
  return 0;
}

int HostDrive::move_entry(HostDrive& dest, const std::string& src, const std::string& tparent,
                          const std::string& new_name, bool keeps_name, const std::string& to_dos) {
  // The moved entry shows in its new directory under the name asked for.
  bool claimed = false;
  if (keeps_name && new_name != to_dos) {
    claimed = dest.given_[tparent].emplace(new_name, to_dos).second;
    if (claimed) ++dest.given_count_;
  }
  const std::string dst = join(tparent, new_name);
  note_own_write();
  int r = renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the exclusive rename: a look first, then the
    // plain rename.
    struct stat st;
    if (lstat(dst.c_str(), &st) == 0) {
      errno = EEXIST;
    } else {
      r = ::rename(src.c_str(), dst.c_str());
    }
  }
  if (r == 0) return 0;
  int err = errno;
  if (claimed) dest.unclaim(tparent, new_name);
  return err;
}

namespace {

// Moves what map keeps for the host directory src and the directories below
// it to the same places below dst; the keys they had.
template <class Map>
std::vector<std::string> move_below(Map& map, const std::string& src, const std::string& dst) {
  const std::string below = src + "/";
  std::vector<std::string> moved;
  for (auto& entry : map) {
    if (entry.first == src || entry.first.compare(0, below.size(), below) == 0) moved.push_back(entry.first);
  }
  for (const std::string& from_dir : moved) {
    auto node = map.extract(from_dir);
    node.key() = dst + from_dir.substr(src.size());
    map.insert(std::move(node));
  }
  return moved;
}

}  // namespace

void HostDrive::carry_given_names(const std::string& src, const std::string& dst) {
  for (const std::string& from_dir : move_below(given_, src, dst)) cache_.erase(from_dir);
  move_below(listed_, src, dst);
}

DosError HostDrive::make_dir(const DosPath& path) {
  std::string parent, name;
  uint32_t index = 0;
  if (DosError e = resolve_parent(path, parent, name, index)) return e;
  if (!name.empty()) return DOSERR_ACCESS_DENIED;
  name = claim_new_name(parent, sjis::upper(path.back()));
  note_own_write();
  if (mkdir(join(parent, name).c_str(), 0777) != 0) {
    int err = errno;
    unclaim(parent, name);
    return dos_error_from_errno(err, DOSERR_WRITE_FAULT);
  }
  note_added(parent, name, sjis::upper(path.back()));
  return 0;
}

std::string HostDrive::claim_new_name(const std::string& parent, const std::string& dos_name) {
  std::string plain = host_name_for(dos_name);
  const std::string* found = recent_real_name(dos_name);
  if (!found || *found == plain) return plain;
  std::string real = *found;
  // Only a name that would show as this DOS name (an alias, or a name that
  // differs in case alone), or the source's own name of a copy named after
  // it, and that the parent does not hold already.
  auto as_plain = plain_dos_name(real);
  if (as_plain && *as_plain != dos_name && !recent_name_is_wanted(dos_name)) return plain;
  struct stat st;
  if (lstat(join(parent, real).c_str(), &st) == 0 || errno != ENOENT) return plain;
  auto& given = given_[parent];
  for (auto& [host, dos] : given) {
    if (dos == dos_name) return plain;
  }
  if (given.emplace(real, dos_name).second) ++given_count_;
  return real;
}

void HostDrive::unclaim(const std::string& parent, const std::string& host_name) {
  auto g = given_.find(parent);
  if (g != given_.end() && g->second.erase(host_name)) --given_count_;
}

DosError HostDrive::remove_dir(const DosPath& path) {
  std::string parent, name;
  uint32_t index = 0;
  if (DosError e = resolve_parent(path, parent, name, index)) return e;
  if (name.empty()) return DOSERR_PATH_NOT_FOUND;
  if (below_link(parent)) return DOSERR_ACCESS_DENIED;
  std::string full = join(parent, name);
  struct stat st;
  if (lstat(full.c_str(), &st) != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  note_own_write();
  found_->clear();
  if (S_ISLNK(st.st_mode)) {
    // A link to a directory is removed as the link alone; nothing behind
    // it is touched.
    struct stat target;
    if (::stat(full.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return DOSERR_PATH_NOT_FOUND;
    if (unlink(full.c_str()) != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  } else {
    if (!S_ISDIR(st.st_mode)) return DOSERR_PATH_NOT_FOUND;
    if (dos_attributes(name, st, read_dosattrib(full.c_str())) & DOS_ATTR_READONLY) return DOSERR_ACCESS_DENIED;
    if (rmdir(full.c_str()) != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  }
  note_removed(parent, index, name);
  forget(full);
  return 0;
}

DosError HostDrive::set_attributes(const DosPath& path, uint8_t attr) {
  std::string parent, name;
  uint32_t index = 0;
  std::shared_ptr<NameMap> m;
  if (DosError e = resolve_parent(path, parent, name, index, &m)) return e;
  if (name.empty()) return DOSERR_FILE_NOT_FOUND;
  std::string full = join(parent, name);
  struct stat st;
  const FoundEntry* f = found(*m, index);
  // Bits the entry already shows: nothing to change.
  if (f && !S_ISLNK(f->st.st_mode) && (f->entry.attr & 0x27) == (attr & 0x27)) return 0;
  drop_found(*m, index);
  if (lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link has no attributes of its own to change, and changing them
    // would change what it points to: only the bits it shows are accepted.
    struct stat target;
    if (::stat(full.c_str(), &target) != 0) return DOSERR_ACCESS_DENIED;
    bool dir = S_ISDIR(target.st_mode);
    uint8_t shown = default_hsa(name, dir);
    return (attr & ~DOS_ATTR_DIRECTORY) == shown ? 0 : DOSERR_ACCESS_DENIED;
  }
  note_own_write();
  return store_attributes(*host_, full, name, attr);
}

DosError HostDrive::set_dir_time(const DosPath& path, uint16_t time, uint16_t date) {
  std::string full;
  if (DosError e = resolve(path, path.size(), full)) return e == DOSERR_FILE_NOT_FOUND ? DOSERR_PATH_NOT_FOUND : e;
  struct stat st;
  if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOSERR_PATH_NOT_FOUND;
  struct timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = from_dos_stamp(time, date);
  ts[1].tv_nsec = 0;
  note_own_write();
  found_->clear();
  if (utimensat(AT_FDCWD, full.c_str(), ts, 0) != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  return 0;
}

DosError HostDrive::free_space(FreeSpace& out) { return free_space_at({}, out); }

// What statvfs says of the file system that holds dir: a directory below
// the drive's root may be on another one (a tmpfs, a stick under /mnt).
DosError HostDrive::free_space_at(const DosPath& dir, FreeSpace& out) {
  std::string where = dir.empty() ? root_ : host_path(dir);
  if (where.empty()) where = root_;
  struct statvfs vfs;
  if (statvfs(where.c_str(), &vfs) != 0 && (where == root_ || statvfs(root_.c_str(), &vfs) != 0)) {
    return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  }
  uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * unit;
  uint64_t total_bytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
  // Clusters of the host's block size (at least 512 bytes), doubled until
  // the counts fit the 32 bits of the extended free-space call.
  uint64_t spc = unit >= 512 ? unit / 512 : 1;
  while (total_bytes / (512 * spc) > 0xFFFFFFFFull) spc *= 2;
  out.bytes_per_sector = 512;
  out.sectors_per_cluster = static_cast<uint32_t>(spc);
  out.free_clusters = free_bytes / (512 * spc);
  out.total_clusters = total_bytes / (512 * spc);
  return 0;
}

std::string HostDrive::host_path(const DosPath& path) {
  std::string host;
  DosError e = resolve(path, path.size(), host);
  if (e == 0) return host;
  if (e != DOSERR_FILE_NOT_FOUND) return {};
  // Only the last component is missing; host is its parent's path.
  return join(host, host_name_for(sjis::upper(path.back())));
}

std::unique_ptr<Drive> open_host_drive(const std::string& root, std::shared_ptr<HostCalls> host) {
  char buf[PATH_MAX];
  if (realpath(root.c_str(), buf)) return std::make_unique<HostDrive>(buf, std::move(host));
  return std::make_unique<HostDrive>(root, std::move(host));
}

}  // namespace veldo::platform
