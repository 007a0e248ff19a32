// Drives that are host directories: DOS paths of 8.3 names mapped onto the
// host names below a root directory.
#include "platform/host/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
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
namespace {

// Directories remembered at most; past that the cache starts afresh.
constexpr size_t kMaxCachedDirs = 4096;
// Directories kept open at most, over all host drives (well below the
// host's usual limit of 1,024 descriptors).
constexpr size_t kMaxKeptDirFds = 64;
size_t g_kept_dir_fds = 0;
// Names of maps kept across a disk reset at most, over all directories.
constexpr size_t kMaxKeptNames = 1 << 20;
// Given names remembered at most, over all directories.
constexpr size_t kMaxGivenNames = 1 << 20;
// A directory that gives more names than this keeps them through its last
// listing (listed_), at most this many directories at a time.
constexpr size_t kListedAtNames = 4096;
constexpr size_t kMaxListedDirs = 8;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The names of the open directory fd in the host's order, "." and ".."
// left out, and the type of each as the listing tells it (DT_*); 0 or the
// host errno. Read with getdents64 straight into one buffer: a directory
// costs its reads and nothing more.
int read_names(int fd, std::vector<std::string>& names, std::vector<uint8_t>& types) {
  alignas(struct dirent64) char buf[32768];
  for (;;) {
    ssize_t n = getdents64(fd, buf, sizeof buf);
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t off = 0; off < n;) {
      auto* e = reinterpret_cast<struct dirent64*>(buf + off);
      off += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      names.emplace_back(name);
      types.push_back(e->d_type);
    }
  }
}

// How long after a change a directory's or file's stamps are trusted to
// show the next change: file systems that stamp to the clock's tick or
// finer get a tenth of a second; the others (FAT's 2-second step, network
// shares stamped by another machine's clock) 2 seconds.
long g_margin_override = -1;
// The margin of the device last asked about.
dev_t g_margin_dev = 0;
struct timespec g_margin {};
bool g_margin_known = false;

uint64_t g_directory_reads = 0;
// Writes to host directories by any host drive of this process.
uint64_t g_host_writes = 0;
// Readings of host directories, for each map's id.
uint64_t g_map_ids = 0;

const bool g_margin_resets_with_machine = [] {
  dos_on_reset_machine([] {
    g_margin_override = -1;
    g_margin_known = false;
    g_directory_reads = 0;
  });
  return true;
}();

struct timespec margin_of(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) == 0) {
    switch (static_cast<unsigned long>(fs.f_type)) {
      case EXT4_SUPER_MAGIC:
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case TMPFS_MAGIC:
      case F2FS_SUPER_MAGIC:
      case OVERLAYFS_SUPER_MAGIC:
        return {0, 100'000'000};
      default:
        break;
    }
  }
  return {2, 0};
}

// The same for the directory fd on device dev, asked once per device.
struct timespec stamp_margin(int fd, dev_t dev) {
  if (g_margin_override >= 0) return {g_margin_override / 1'000'000'000, g_margin_override % 1'000'000'000};
  if (!g_margin_known || g_margin_dev != dev) {
    g_margin = margin_of(fd);
    g_margin_dev = dev;
    g_margin_known = true;
  }
  return g_margin;
}

}  // namespace

void KeptDirFd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
    --g_kept_dir_fds;
  }
  fd_ = fd;
  if (fd_ >= 0) ++g_kept_dir_fds;
}

size_t KeptDirFd::open_count() { return g_kept_dir_fds; }

void host_stamp_margin(long nanoseconds) { g_margin_override = nanoseconds; }

uint64_t host_directory_reads() { return g_directory_reads; }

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

bool settled_stamp(const struct timespec& stamp, const struct timespec& now, const struct timespec& margin) {
  struct timespec limit = {now.tv_sec - margin.tv_sec, now.tv_nsec - margin.tv_nsec};
  if (limit.tv_nsec < 0) {
    limit.tv_nsec += 1'000'000'000;
    --limit.tv_sec;
  }
  return stamp.tv_sec < limit.tv_sec || (stamp.tv_sec == limit.tv_sec && stamp.tv_nsec < limit.tv_nsec);
}

DosError HostDrive::name_map(const std::string& dir, std::shared_ptr<NameMap>& out, int parent_fd,
                             const std::string* name) {
  // Taken before the look: a change after it is stamped this late or later.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct stat st;
  int fd = -1;
  auto it = cache_.find(dir);
  if (it != cache_.end() && trusted(*it->second)) {
    out = it->second;
    return 0;
  }
  if (it != cache_.end()) {
    NameMap& m = *it->second;
    // A new command (or another drive wrote). While the path was checked
    // since the last disk reset, the directory kept open is looked at, and
    // while it is unchanged (not removed, the same stamps) the map holds.
    // Any doubt, and the path is looked at.
    if (m.path_checked && m.fd.get() >= 0 && fstat(m.fd.get(), &st) == 0 && st.st_nlink > 0 &&
        same_time(m.mtime, st.st_mtim) && same_time(m.ctime, st.st_ctim)) {
      trust(m);
      out = it->second;
      return 0;
    }
    if (::stat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return DOSERR_PATH_NOT_FOUND;
      return dos_error_from_errno(errno, DOSERR_READ_FAULT);
    }
    if (!S_ISDIR(st.st_mode)) return DOSERR_PATH_NOT_FOUND;
    if (m.dev == st.st_dev && m.ino == st.st_ino && same_time(m.mtime, st.st_mtim) && same_time(m.ctime, st.st_ctim)) {
      m.path_checked = true;
      trust(m);
      out = it->second;
      return 0;
    }
  }
  // Read: the directory is opened (relative to its parent's descriptor when
  // given, so the kernel does not walk the whole path again) and looked at
  // through the descriptor.
  fd = parent_fd >= 0 && name ? ::openat(parent_fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return DOSERR_PATH_NOT_FOUND;
    return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  }
  if (fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return dos_error_from_errno(err, DOSERR_READ_FAULT);
  }
  auto m = std::make_shared<NameMap>();
  m->id = ++g_map_ids;
  m->dev = st.st_dev;
  m->ino = st.st_ino;
  m->mtime = st.st_mtim;
  m->ctime = st.st_ctim;
  m->margin = stamp_margin(fd, st.st_dev);
  m->settled = settled_stamp(st.st_mtim, now, m->margin) && settled_stamp(st.st_ctim, now, m->margin);
  int err = read_names(fd, m->host, m->type);
  ++g_directory_reads;
  if (err) {
    ::close(fd);
    return dos_error_from_errno(err, DOSERR_READ_FAULT);
  }
  keep_dir_fd(*m, fd);
  m->path_checked = true;
  trust(*m);
  auto& given = given_[dir];
  auto last = listed_.find(dir);
  const NameMap* before = last != listed_.end() ? last->second.get() : nullptr;
  m->dos = assign_dos_names(m->host, m->by_dos, &given, before ? &before->host : nullptr,
                            before ? &before->dos : nullptr);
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
  if (differing > kListedAtNames) {
    // Many names given: this listing itself keeps them for the next one, no
    // copy of each (100,000 long names would cost their size again).
    given_count_ -= given.size();
    given_.erase(dir);
    if (listed_.size() >= kMaxListedDirs) {
      listed_.clear();
      // Paths resolved through the names those listings kept are resolved
      // afresh.
      resolved_.clear();
    }
    listed_[dir] = m;
  } else if (!same || differing != given.size()) {
    given_count_ -= given.size();
    given.clear();
    for (size_t i = 0; i < m->host.size(); ++i) {
      if (m->dos[i] != m->host[i]) given.emplace(m->host[i], m->dos[i]);
    }
    given_count_ += given.size();
  }
  if (differing <= kListedAtNames) listed_.erase(dir);
  auto g = given_.find(dir);
  if (g == given_.end()) {
  } else if (g->second.empty()) {
    given_.erase(g);
  } else if (given_count_ > kMaxGivenNames) {
    // Past this the names of other directories may be decided afresh; the
    // one just read keeps its own.
    auto keep = std::move(g->second);
    given_.clear();
    // Paths resolved through those names are resolved afresh.
    resolved_.clear();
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

bool HostDrive::known_mtime(const std::string& dir, time_t& out) {
  auto it = cache_.find(dir);
  if (it == cache_.end() || it->second->own_changes || !trusted(*it->second)) return false;
  out = it->second->mtime.tv_sec;
  return true;
}

void HostDrive::sync_foreign_writes() {
  if (g_host_writes == writes_seen_) return;
  ++trust_gen_;
  writes_seen_ = g_host_writes;
}

bool HostDrive::trusted(const NameMap& m) {
  sync_foreign_writes();
  return m.trusted_epoch == dos_command_epoch() && m.trusted_gen == trust_gen_;
}

void HostDrive::trust(NameMap& m) {
  sync_foreign_writes();
  m.trusted_epoch = dos_command_epoch();
  m.trusted_gen = trust_gen_;
}

void FoundEntries::note(uint64_t map_id, uint32_t index, uint64_t gen, const struct stat& st, const DirEntry& e) {
  FoundEntry* slot = nullptr;
  for (auto& s : slots_) {
    if (s.map_id == map_id && s.index == index) slot = &s;
  }
  if (!slot) {
    slot = &slots_[next_];
    next_ = (next_ + 1) % kSlots;
  }
  slot->map_id = map_id;
  slot->index = index;
  slot->epoch = dos_command_epoch();
  slot->gen = gen;
  slot->st = st;
  slot->entry = e;
}

const FoundEntry* FoundEntries::find(uint64_t map_id, uint32_t index, uint64_t gen) const {
  if (map_id == 0) return nullptr;
  uint64_t epoch = dos_command_epoch();
  for (const auto& s : slots_) {
    if (s.map_id == map_id && s.index == index && s.epoch == epoch && s.gen == gen) return &s;
  }
  return nullptr;
}

void FoundEntries::drop(uint64_t map_id, uint32_t index) {
  for (auto& s : slots_) {
    if (s.map_id == map_id && s.index == index) s.map_id = 0;
  }
}

const FoundEntry* HostDrive::found(const NameMap& m, uint32_t index) {
  sync_foreign_writes();
  return found_->find(m.id, index, trust_gen_);
}

void HostDrive::note_own_write() {
  sync_foreign_writes();
  writes_seen_ = ++g_host_writes;
}

void HostDrive::keep_dir_fd(NameMap& m, int fd) {
  if (KeptDirFd::open_count() >= kMaxKeptDirFds) {
    // The maps kept give theirs up; those a search holds (a walk's
    // directories above the one it is in) keep them.
    for (auto& [path, kept] : cache_) {
      if (kept.use_count() == 1) kept->fd.reset();
    }
  }
  if (KeptDirFd::open_count() >= kMaxKeptDirFds) {
    ::close(fd);
    return;
  }
  m.fd.reset(fd);
}

int HostDrive::dir_fd(const std::string& dir) const {
  auto it = cache_.find(dir);
  return it == cache_.end() ? -1 : it->second->fd.get();
}

int HostDrive::stat_dir(const std::string& dir, struct stat& st) const {
  int fd = dir_fd(dir);
  return fd >= 0 ? fstat(fd, &st) : ::stat(dir.c_str(), &st);
}

void HostDrive::note_removed(const std::string& dir, uint32_t index, const std::string& host_name) {
  auto it = cache_.find(dir);
  if (it == cache_.end()) return;
  NameMap& m = *it->second;
  if (index >= m.host.size() || m.host[index] != host_name) {
    forget(dir);
    return;
  }
  // A map trusted for this command is the directory the removal was made
  // in; any other is looked at first.
  bool trusted_map = trusted(m);
  struct stat st;
  if (!trusted_map && (stat_dir(dir, st) != 0 || st.st_dev != m.dev || st.st_ino != m.ino)) {
    forget(dir);
    return;
  }
  // In place, also under a search going on over this map: the search
  // would find the entry gone anyway, and passes over it.
  m.by_dos.erase(m.dos[index], index);
  auto g = given_.find(dir);
  if (g != given_.end() && g->second.erase(host_name)) --given_count_;
  m.host[index].clear();
  m.host[index].shrink_to_fit();
  m.dos[index].clear();
  m.own_changes = true;
  if (!trusted_map) {
    m.mtime = st.st_mtim;
    m.ctime = st.st_ctim;
  }
  // Changed just now: read again after the next disk reset.
  m.settled = false;
}

DosError HostDrive::dir_map(const DosPath& path, size_t count, std::string& host, std::shared_ptr<NameMap>& out) {
  if (count == 0) {
    host = root_;
    return name_map(host, out);
  }
  // key holds the whole path; ends[i] is the length of the first i + 1
  // components in it.
  std::string key;
  std::vector<size_t> ends(count);
  for (size_t i = 0; i < count; ++i) {
    if (i) key += '\\';
    key += path[i];
    ends[i] = key.size();
  }
  // From the deepest directory reached before (a walk down a tree has
  // always just been in the parent); any doubt about it (gone, another
  // directory there, unreadable) and the walk starts higher up.
  size_t done = count;
  std::shared_ptr<NameMap> m;
  for (; done > 0; --done) {
    auto known = resolved_.find(std::string_view(key).substr(0, ends[done - 1]));
    if (known == resolved_.end()) continue;
    if (name_map(known->second.host, m) == 0 && m->dev == known->second.dev && m->ino == known->second.ino) {
      host = known->second.host;
      break;
    }
    resolved_.erase(known);
  }
  if (done == 0) {
    host = root_;
    if (DosError e = name_map(host, m)) return e;
  }
  for (size_t i = done; i < count; ++i) {
    uint32_t at = m->by_dos.find(sjis::upper(path[i]));
    if (at == DosNameIndex::npos) return DOSERR_PATH_NOT_FOUND;
    host = join(host, m->host[at]);
    // The parent map stays held while the child is opened through its
    // descriptor.
    std::shared_ptr<NameMap> parent = m;
    if (DosError e = name_map(host, m, parent->fd.get(), &parent->host[at])) return e;
    if (resolved_.size() >= kMaxCachedDirs) resolved_.clear();
    resolved_[key.substr(0, ends[i])] = {host, m->dev, m->ino};
  }
  out = std::move(m);
  return 0;
}

DosError HostDrive::resolve(const DosPath& path, size_t count, std::string& host) {
  if (count == 0) {
    host = root_;
    return 0;
  }
  std::shared_ptr<NameMap> m;
  if (DosError e = dir_map(path, count - 1, host, m)) return e;
  uint32_t at = m->by_dos.find(sjis::upper(path[count - 1]));
  if (at == DosNameIndex::npos) return DOSERR_FILE_NOT_FOUND;
  host = join(host, m->host[at]);
  return 0;
}

DosError HostDrive::resolve_parent(const DosPath& path, std::string& parent, std::string& name, uint32_t& index,
                                   std::shared_ptr<NameMap>* map) {
  name.clear();
  if (path.empty()) return DOSERR_ACCESS_DENIED;
  std::shared_ptr<NameMap> m;
  if (DosError e = dir_map(path, path.size() - 1, parent, m)) return e;
  uint32_t at = m->by_dos.find(sjis::upper(path.back()));
  if (at != DosNameIndex::npos) {
    name = m->host[at];
    index = at;
  }
  if (map) *map = std::move(m);
  return 0;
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
  // The moved entry shows in its new directory under the name asked for.
  bool claimed = false;
  if (new_name == fname && new_name != to_dos) {
    auto& given = given_[tparent];
    claimed = given.emplace(new_name, to_dos).second;
    if (claimed) ++given_count_;
  }
  note_own_write();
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
  carry_given_names(src, dst);
  return 0;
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

void HostDrive::reset() {
  // What another program may have changed unseen goes; a settled map stays
  // and is checked against the directory's stamps at its next use.
  size_t kept = 0;
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->second->settled) {
      kept += it->second->host.size();
      // A directory on the way may have been renamed or replaced: the next
      // use looks at the path again.
      it->second->path_checked = false;
      ++it;
    } else {
      it = cache_.erase(it);
    }
  }
  if (kept > kMaxKeptNames) cache_.clear();
}

std::string HostDrive::host_path(const DosPath& path) {
  std::string host;
  DosError e = resolve(path, path.size(), host);
  if (e == 0) return host;
  if (e != DOSERR_FILE_NOT_FOUND) return {};
  // Only the last component is missing; host is its parent's path.
  return join(host, host_name_for(sjis::upper(path.back())));
}

// The DOS name of entry c of host directory dir when it can be told without
// reading the directory: c is an ASCII name that shows unchanged, no name
// was given in dir before (none is kept there), and no case variant of c
// that sorts before it exists (that one would keep the plain name). A few
// lstat calls instead of naming every entry of a directory of 100,000.
std::optional<std::string> HostDrive::plain_name_unread(const std::string& dir, const std::string& c) {
  if (cache_.count(dir) != 0) return std::nullopt;  // named already: cheaper to look up
  auto g = given_.find(dir);
  if ((g != given_.end() && !g->second.empty()) || listed_.count(dir) != 0) return std::nullopt;
  auto plain = plain_dos_name(c);
  if (!plain) return std::nullopt;
  std::vector<size_t> letters;
  for (size_t i = 0; i < c.size(); ++i) {
    auto b = static_cast<unsigned char>(c[i]);
    if (b >= 0x80) return std::nullopt;
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) letters.push_back(i);
  }
  struct stat st;
  if (::lstat(join(dir, c).c_str(), &st) != 0) return std::nullopt;
  for (size_t mask = 1; mask < (size_t{1} << letters.size()); ++mask) {
    std::string v = c;
    for (size_t k = 0; k < letters.size(); ++k) {
      if (mask & (size_t{1} << k)) v[letters[k]] = static_cast<char>(v[letters[k]] ^ 0x20);
    }
    if (v < c && ::lstat(join(dir, v).c_str(), &st) == 0) return std::nullopt;
  }
  return plain;
}

bool HostDrive::dos_components(const std::vector<std::string>& host_components, DosPath& out) {
  out.clear();
  std::string host = root_;
  for (const std::string& c : host_components) {
    if (auto plain = plain_name_unread(host, c)) {
      out.push_back(*plain);
      host = join(host, c);
      continue;
    }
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

std::unique_ptr<Drive> open_host_drive(const std::string& root, std::shared_ptr<HostCalls> host) {
  char buf[PATH_MAX];
  if (realpath(root.c_str(), buf)) return std::make_unique<HostDrive>(buf, std::move(host));
  return std::make_unique<HostDrive>(root, std::move(host));
}

}  // namespace veldo::platform
