// Drives that are host directories: DOS paths of 8.3 names mapped onto the
// host names below a root directory.
#include "platform/host/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>

#include "platform/common/sjis.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/host/host_attrs.h"
#include "platform/host/host_drive_impl.h"
#include "platform/host/host_names.h"

namespace veldo::platform {
namespace {

// Directories remembered at most; past that the cache starts afresh.
constexpr size_t kMaxCachedDirs = 4096;
// Given names remembered at most, over all directories.
constexpr size_t kMaxGivenNames = 1 << 20;

// The real host names of the last few entries looked at one by one (a
// copy's source is looked up, then opened, then its copy made) whose DOS
// name differs from it. Only these few: a name typed later for something
// new is not taken for an old entry's.
struct RecentName {
  std::string dos, host;
};
std::deque<RecentName>& recent_names() {
  static std::deque<RecentName> names;
  return names;
}
constexpr size_t kRecentNames = 8;

const std::string* recent_host_name(const std::string& dos_name) {
  auto& names = recent_names();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it->dos == dos_name) return &it->host;
  }
  return nullptr;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void remember_name(const std::string& dos_name, const std::string& host_name) {
  if (dos_name == host_name) return;
  auto& names = recent_names();
  if (!names.empty() && names.back().dos == dos_name && names.back().host == host_name) return;
  names.push_back({dos_name, host_name});
  if (names.size() > kRecentNames) names.pop_front();
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

<<<<<<< HEAD
bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file opened on a host drive. The stamp set through the handle is
// applied again when the handle closes, so that writes after it do not
// leave the host's own modification time behind.
class HostFile final : public DriveFile {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  DosError read(void* buf, uint32_t count, uint32_t& done) override {
    done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < count) {
      ssize_t n = ::read(fd_, p + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return dos_error_from_errno(errno, DOSERR_READ_FAULT);
      }
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    return 0;
  }

  DosError write(const void* buf, uint32_t count, uint32_t& done) override {
    done = 0;
    if (count == 0) {
      off_t pos = lseek(fd_, 0, SEEK_CUR);
      if (pos < 0 || ftruncate(fd_, pos) != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
      return 0;
    }
    const auto* p = static_cast<const char*>(buf);
    while (done < count) {
      ssize_t n = ::write(fd_, p + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A full disk is a short write, as MS-DOS reports it.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return 0;
        return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
      }
      done += static_cast<uint32_t>(n);
    }
    return 0;
  }

  DosError seek(int64_t offset, int origin, uint64_t& position) override {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    if (whence != SEEK_SET) {
      off_t base = lseek(fd_, 0, whence);
      if (base < 0) return dos_error_from_errno(errno);
      if (base + offset < 0) return DOSERR_INVALID_FUNCTION;
    } else if (offset < 0) {
      return DOSERR_INVALID_FUNCTION;
    }
    off_t r = lseek(fd_, offset, whence);
    if (r < 0) return dos_error_from_errno(errno);
    position = static_cast<uint64_t>(r);
    return 0;
  }

  DosError get_time(uint16_t& time, uint16_t& date) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return dos_error_from_errno(errno);
    to_dos_stamp(st.st_mtime, time, date);
    return 0;
  }

  DosError set_time(uint16_t time, uint16_t date) override {
    stamp_ = from_dos_stamp(time, date);
    stamp_set_ = true;
    return apply_stamp();
  }

  DosError get_access_date(uint16_t& date) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return dos_error_from_errno(errno);
    uint16_t time = 0;
    to_dos_stamp(st.st_atime, time, date);
    return 0;
  }

  DosError set_access_date(uint16_t date) override {
    struct timespec ts[2];
    ts[0].tv_sec = from_dos_stamp(0, date);
    ts[0].tv_nsec = 0;
    ts[1].tv_nsec = UTIME_OMIT;
    if (futimens(fd_, ts) != 0) return dos_error_from_errno(errno);
    return 0;
  }

  int host_fd() const override { return fd_; }

  DosError close() override {
    if (fd_ < 0) return 0;
    DosError e = stamp_set_ ? apply_stamp() : 0;
    int r = ::close(fd_);
    fd_ = -1;
    if (r != 0 && errno == EIO) return DOSERR_WRITE_FAULT;
    return e;
  }

 private:
  DosError apply_stamp() {
    struct timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = stamp_;
    ts[1].tv_nsec = 0;
    if (futimens(fd_, ts) != 0) return dos_error_from_errno(errno);
    return 0;
  }

  int fd_;
  bool stamp_set_ = false;
  time_t stamp_ = 0;
};

// Opens a regular file without ever blocking on a FIFO or a device.
DosError open_regular(const std::string& full, int flags, std::unique_ptr<DriveFile>& out) {
  int fd = ::open(full.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return dos_error_from_errno(errno, DOSERR_GENERAL_FAILURE);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return DOSERR_ACCESS_DENIED;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  out = std::make_unique<HostFile>(fd);
  return 0;
}

// Stores the hidden/system/archive bits of attr for an existing entry;
// nothing is stored when it already shows them.
DosError store_hsa(const std::string& full, const std::string& host_name, uint8_t attr, int fd = -1) {
  struct stat st;
  int r = fd >= 0 ? fstat(fd, &st) : ::stat(full.c_str(), &st);
  if (r != 0) return dos_error_from_errno(errno);
  bool dir = S_ISDIR(st.st_mode);
  int stored = fd >= 0 ? read_dosattrib_fd(fd) : read_dosattrib(full.c_str());
  uint8_t want = attr & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE);
  uint8_t shown = stored >= 0 ? static_cast<uint8_t>(stored) & 0x26 : default_hsa(host_name, dir);
  if (want == shown) return 0;
  uint8_t value = static_cast<uint8_t>(want | (attr & DOS_ATTR_READONLY) | (dir ? DOS_ATTR_DIRECTORY : 0));
  int err = fd >= 0 ? write_dosattrib_fd(fd, value) : write_dosattrib(full.c_str(), value);
  // No extended attributes here (or none allowed on this kind of file):
  // the change cannot be kept, so it is refused.
  if (err) return err == EIO ? DOSERR_WRITE_FAULT : DOSERR_ACCESS_DENIED;
  return 0;
}

// Read-only is the owner's write permission (all write bits go with it).
DosError store_readonly(const std::string& full, uint8_t attr) {
  struct stat st;
  if (::stat(full.c_str(), &st) != 0) return dos_error_from_errno(errno);
  bool want_ro = attr & DOS_ATTR_READONLY;
  bool is_ro = !(st.st_mode & S_IWUSR);
  if (want_ro == is_ro) return 0;
  mode_t mode = st.st_mode & 07777;
  mode = want_ro ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (chmod(full.c_str(), mode) != 0) return dos_error_from_errno(errno);
  return 0;
}

DosError apply_attributes(const std::string& full, const std::string& host_name, uint8_t attr) {
  if (DosError e = store_hsa(full, host_name, attr)) return e;
  return store_readonly(full, attr);
}

// The entry for host_name in directory dir (dirfd open on it, or -1).
DosError entry_of(int dirfd, const std::string& dir, const std::string& host_name, const std::string& dos_name,
                  uint16_t index, DirEntry& out) {
  std::string full = dirfd >= 0 ? std::string() : join(dir, host_name);
  struct stat st;
  int r = dirfd >= 0 ? fstatat(dirfd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) : lstat(full.c_str(), &st);
  if (r != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  int stored = -1;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    r = dirfd >= 0 ? fstatat(dirfd, host_name.c_str(), &target, 0) : ::stat(full.c_str(), &target);
    if (r == 0) {
      st = target;
      stored = read_dosattrib_at(dirfd, dir, host_name);
    } else {
      // A dangling link shows as an empty file; opening it finds nothing.
      st.st_size = 0;
      st.st_mode = S_IFREG | (st.st_mode & 07777);
    }
  } else {
    stored = read_dosattrib_at(dirfd, dir, host_name);
  }
  out.name = dos_name;
  out.attr = dos_attributes(host_name, st, stored);
  to_dos_stamp(st.st_mtime, out.time, out.date);
  out.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  out.index = index;
  out.dir_cluster = 0;
  return 0;
}

// A search of one host directory. Its names come from the directory's name
// map; each entry costs the host two look-ups (its inode and its stored
// attributes), so an entry is looked at only when the search reaches it: a
// program that stops early (the entry table is full) pays for what it took.
// The first entry is looked at when the search begins, so that a directory
// whose entries cannot be looked at at all fails find first, not find next.
class HostSearch final : public DriveSearch {
 public:
  // Every entry whose DOS name matches pattern (11-byte form), or, when
  // single is 0 or more, only the entry at that index (none when it is past
  // the last).
  HostSearch(std::string dir, std::shared_ptr<const HostNameMap> names, const char* pattern, uint16_t first,
             int64_t single)
      : dir_(std::move(dir)), names_(std::move(names)), first_(first) {
    std::memcpy(pattern_, pattern, sizeof pattern_);
    if (single >= 0) {
      single_ = true;
      if (static_cast<size_t>(single) < names_->host.size()) {
        pos_ = static_cast<uint32_t>(single);
        end_ = pos_ + 1;
      }
    } else {
      end_ = static_cast<uint32_t>(names_->host.size());
      // Looked up relative to the directory: the path is walked once.
      dirfd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
  }
  ~HostSearch() override {
    if (dirfd_ >= 0) ::close(dirfd_);
  }
  HostSearch(const HostSearch&) = delete;
  HostSearch& operator=(const HostSearch&) = delete;

  // "." or "..", handed out before the entries.
  void add_dot(DirEntry e) { dots_.push_back(std::move(e)); }

  // Looks at the first entry now; its error, if it has one.
  DosError begin() {
    primed_status_ = next_entry(first_entry_);
    primed_ = primed_status_ != DOSERR_NO_MORE_FILES;
    return primed_ ? primed_status_ : 0;
  }

  DosError next(DirEntry& out) override {
    if (dot_ < dots_.size()) {
      out = std::move(dots_[dot_++]);
      return 0;
    }
    if (primed_) {
      primed_ = false;
      out = std::move(first_entry_);
      return primed_status_;
    }
    return next_entry(out);
  }

 private:
  DosError next_entry(DirEntry& out) {
    while (pos_ < end_) {
      uint32_t i = pos_++;
      if (!single_ && !match_dir_form(pattern_, names_->form[i].data())) continue;
      DosError e = entry_of(dirfd_, dir_, names_->host[i], names_->dos[i], static_cast<uint16_t>(first_ + i), out);
      if (e == DOSERR_FILE_NOT_FOUND) continue;  // vanished since the listing
      return e;
    }
    return DOSERR_NO_MORE_FILES;
  }

  std::string dir_;
  std::shared_ptr<const HostNameMap> names_;
  char pattern_[11];
  uint16_t first_;
  uint32_t pos_ = 0, end_ = 0;
  bool single_ = false;
  int dirfd_ = -1;
  std::vector<DirEntry> dots_;
  size_t dot_ = 0;
  bool primed_ = false;
  DirEntry first_entry_;
  DosError primed_status_ = 0;
};

}  // namespace

=======
>>>>>>> main
std::string host_name_for(const std::string& dos_name) { return sjis::to_utf8(dos_name); }

HostDrive::HostDrive(std::string root) : root_(std::move(root)) {
  recent_names().clear();
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  if (root_.empty()) root_ = "/";
}

DosError HostDrive::name_map(const std::string& dir, std::shared_ptr<NameMap>& out) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return DOSERR_PATH_NOT_FOUND;
    return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  }
  if (!S_ISDIR(st.st_mode)) return DOSERR_PATH_NOT_FOUND;
  auto it = cache_.find(dir);
  if (it != cache_.end()) {
    const NameMap& m = *it->second;
    if (m.dev == st.st_dev && m.ino == st.st_ino && same_time(m.mtime, st.st_mtim)) {
      out = it->second;
      return 0;
    }
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return DOSERR_PATH_NOT_FOUND;
    return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  }
  auto m = std::make_shared<NameMap>();
  m->dev = st.st_dev;
  m->ino = st.st_ino;
  m->mtime = st.st_mtim;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    m->host.emplace_back(e->d_name);
  }
  int err = errno;
  closedir(d);
  if (err) return dos_error_from_errno(err, DOSERR_READ_FAULT);
  auto& given = given_[dir];
  m->dos = assign_dos_names(m->host, m->by_dos, &given);
  // The names given are remembered anew only when they changed: a
  // directory read again after a disk reset usually gives the same.
  size_t differing = 0;
  bool same = true;
  for (size_t i = 0; i < m->host.size(); ++i) {
    if (m->dos[i] == m->host[i]) continue;
    ++differing;
    if (!same) continue;
    auto g = given.find(m->host[i]);
    same = g != given.end() && g->second == m->dos[i];
  }
  if (!same || differing != given.size()) {
    given_count_ -= given.size();
    given.clear();
    for (size_t i = 0; i < m->host.size(); ++i) {
      if (m->dos[i] != m->host[i]) given.emplace(m->host[i], m->dos[i]);
    }
    given_count_ += given.size();
  }
  if (given.empty()) {
    given_.erase(dir);
  } else if (given_count_ > kMaxGivenNames) {
    // Past this the names of other directories may be decided afresh; the
    // one just read keeps its own.
    auto keep = std::move(given);
    given_.clear();
    given_count_ = keep.size();
    given_[dir] = std::move(keep);
  }
  m->form.resize(m->dos.size());
  for (uint32_t i = 0; i < m->dos.size(); ++i) to_dir_form(m->dos[i], m->form[i].data());
  if (cache_.size() >= kMaxCachedDirs) cache_.clear();
  cache_[dir] = m;
  out = std::move(m);
  return 0;
}

void HostDrive::forget(const std::string& dir) { cache_.erase(dir); }

DosError HostDrive::resolve(const DosPath& path, size_t count, std::string& host) {
  host = root_;
  for (size_t i = 0; i < count; ++i) {
    std::shared_ptr<NameMap> m;
    if (DosError e = name_map(host, m)) return e;
    uint32_t at = m->by_dos.find(sjis::upper(path[i]));
    if (at == DosNameIndex::npos) return i + 1 == count ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND;
    host = join(host, m->host[at]);
  }
  return 0;
}

DosError HostDrive::resolve_parent(const DosPath& path, std::string& parent, std::string& name, uint32_t& index) {
  name.clear();
  if (path.empty()) return DOSERR_ACCESS_DENIED;
  if (DosError e = resolve(path, path.size() - 1, parent)) {
    return e == DOSERR_FILE_NOT_FOUND ? DOSERR_PATH_NOT_FOUND : e;
  }
  std::shared_ptr<NameMap> m;
  if (DosError e = name_map(parent, m)) return e;
  uint32_t at = m->by_dos.find(sjis::upper(path.back()));
  if (at != DosNameIndex::npos) {
    name = m->host[at];
    index = at;
  }
  return 0;
}

bool HostDrive::is_directory(const DosPath& path) {
  std::string host;
  if (resolve(path, path.size(), host) != 0) return false;
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DosError HostDrive::open(const DosPath& path, int mode, std::unique_ptr<DriveFile>& out) {
  std::string full;
  if (DosError e = resolve(path, path.size(), full)) return e;
  struct stat st;
  if (::stat(full.c_str(), &st) != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  // Directories, devices, FIFOs and sockets are never opened.
  if (!S_ISREG(st.st_mode)) return DOSERR_ACCESS_DENIED;
  remember_name(sjis::upper(path.back()), full.substr(full.rfind('/') + 1));
  if (mode != 0 && !(st.st_mode & S_IWUSR)) return DOSERR_ACCESS_DENIED;
  int flags = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
  return open_regular(full, flags, out);
}

DosError HostDrive::create(const DosPath& path, uint8_t attr, std::unique_ptr<DriveFile>& out) {
  std::string parent, name;
  uint32_t index = 0;
  if (DosError e = resolve_parent(path, parent, name, index)) return e;
  bool fresh = name.empty();
  if (fresh) name = claim_new_name(parent, sjis::upper(path.back()));
  std::string full = join(parent, name);
  // MS-DOS marks a created file for backup.
  uint8_t want = static_cast<uint8_t>(attr | DOS_ATTR_ARCHIVE);
  if (!fresh) {
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
    if (!S_ISREG(st.st_mode)) return DOSERR_ACCESS_DENIED;
    if (!(st.st_mode & S_IWUSR)) return DOSERR_ACCESS_DENIED;
    // Attributes that cannot be kept refuse the call before the file is
    // emptied.
    if (DosError e = store_hsa(full, name, want)) return e;
  }
  std::unique_ptr<DriveFile> f;
  if (DosError e = open_regular(full, O_RDWR | O_CREAT | (fresh ? O_EXCL : O_TRUNC), f)) {
    if (fresh) unclaim(parent, name);
    return e;
  }
  forget(parent);
  if (fresh) {
    // A new file whose attributes cannot be kept goes again: a copy must
    // not look done with its hidden or system bit lost.
    DosError e = store_hsa(full, name, want);
    if (e) {
      f.reset();
      unlink(full.c_str());
      unclaim(parent, name);
      return e;
    }
  }
  store_readonly(full, want);
  out = std::move(f);
  return 0;
}

bool HostDrive::below_link(const std::string& parent) {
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
  if (DosError e = resolve_parent(path, parent, name, index)) return e;
  if (name.empty()) return DOSERR_FILE_NOT_FOUND;
  if (below_link(parent)) return DOSERR_ACCESS_DENIED;
  std::string full = join(parent, name);
  struct stat st;
  if (lstat(full.c_str(), &st) != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  if (S_ISDIR(st.st_mode)) return DOSERR_ACCESS_DENIED;
  struct stat target;
  if (::stat(full.c_str(), &target) == 0 && S_ISREG(target.st_mode) && !(target.st_mode & S_IWUSR)) {
    return DOSERR_ACCESS_DENIED;
  }
  // A link goes by itself, whatever it points to.
  if (unlink(full.c_str()) != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  forget(parent);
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
  // The moved entry shows in its new directory under the name asked for.
  bool claimed = false;
  if (new_name == fname && new_name != to_dos) {
    auto& given = given_[tparent];
    claimed = given.emplace(new_name, to_dos).second;
    if (claimed) ++given_count_;
  }
  int r = renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    struct stat st;
    if (lstat(dst.c_str(), &st) == 0) {
      errno = EEXIST;
    } else {
      r = ::rename(src.c_str(), dst.c_str());
    }
  }
  if (r != 0) {
    int err = errno;
    if (claimed) unclaim(tparent, new_name);
    return dos_error_from_errno(err, DOSERR_WRITE_FAULT);
  }
  forget(fparent);
  forget(tparent);
  forget(src);
  // Names given inside a moved directory go with it.
  std::vector<std::pair<std::string, std::string>> moved;
  for (auto& [dir, names] : given_) {
    if (dir == src || dir.compare(0, src.size() + 1, src + "/") == 0) moved.emplace_back(dir, dst + dir.substr(src.size()));
  }
  for (auto& [from_dir, to_dir] : moved) {
    auto node = given_.extract(from_dir);
    node.key() = to_dir;
    given_.insert(std::move(node));
    cache_.erase(from_dir);
  }
  return 0;
}

DosError HostDrive::make_dir(const DosPath& path) {
  std::string parent, name;
  uint32_t index = 0;
  if (DosError e = resolve_parent(path, parent, name, index)) return e;
  if (!name.empty()) return DOSERR_ACCESS_DENIED;
  name = claim_new_name(parent, sjis::upper(path.back()));
  if (mkdir(join(parent, name).c_str(), 0777) != 0) {
    int err = errno;
    unclaim(parent, name);
    return dos_error_from_errno(err, DOSERR_WRITE_FAULT);
  }
  forget(parent);
  return 0;
}

std::string HostDrive::claim_new_name(const std::string& parent, const std::string& dos_name) {
  std::string plain = host_name_for(dos_name);
  const std::string* found = recent_host_name(dos_name);
  if (!found) return plain;
  std::string real = *found;
  // Only a name that would show as this DOS name (an alias, or a name that
  // differs in case alone) and that the parent does not hold already.
  auto as_plain = plain_dos_name(real);
  if (as_plain && *as_plain != dos_name) return plain;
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
  if (S_ISLNK(st.st_mode)) {
    // A link to a directory is removed as the link alone; nothing behind
    // it is touched.
    struct stat target;
    if (::stat(full.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return DOSERR_PATH_NOT_FOUND;
    if (unlink(full.c_str()) != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  } else {
    if (!S_ISDIR(st.st_mode)) return DOSERR_PATH_NOT_FOUND;
    if (!(st.st_mode & S_IWUSR)) return DOSERR_ACCESS_DENIED;
    if (rmdir(full.c_str()) != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  }
  forget(parent);
  forget(full);
  return 0;
}

DosError HostDrive::set_attributes(const DosPath& path, uint8_t attr) {
  std::string parent, name;
  uint32_t index = 0;
  if (DosError e = resolve_parent(path, parent, name, index)) return e;
  if (name.empty()) return DOSERR_FILE_NOT_FOUND;
  return store_attributes(join(parent, name), name, attr);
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
  if (utimensat(AT_FDCWD, full.c_str(), ts, 0) != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  return 0;
}

DosError HostDrive::free_space(FreeSpace& out) {
  struct statvfs vfs;
  if (statvfs(root_.c_str(), &vfs) != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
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

void HostDrive::reset() { cache_.clear(); }

std::string HostDrive::host_path(const DosPath& path) {
  std::string host;
  DosError e = resolve(path, path.size(), host);
  if (e == 0) return host;
  if (e != DOSERR_FILE_NOT_FOUND) return {};
  // Only the last component is missing; host is its parent's path.
  return join(host, host_name_for(sjis::upper(path.back())));
}

bool HostDrive::dos_components(const std::vector<std::string>& host_components, DosPath& out) {
  out.clear();
  std::string host = root_;
  for (const std::string& c : host_components) {
    std::shared_ptr<NameMap> m;
    if (name_map(host, m) != 0) return false;
    size_t i = 0;
    while (i < m->host.size() && m->host[i] != c) ++i;
    if (i == m->host.size()) return false;
    out.push_back(m->dos[i]);
    host = join(host, c);
  }
  return true;
}

std::unique_ptr<Drive> open_host_drive(const std::string& root) {
  char buf[PATH_MAX];
  if (realpath(root.c_str(), buf)) return std::make_unique<HostDrive>(buf);
  return std::make_unique<HostDrive>(root);
}

}  // namespace veldo::platform
