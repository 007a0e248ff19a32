// The name maps of host-drive directories: each directory's host names in
// the host's order with the DOS names they show as, read once and kept
// (trusted for one command, checked against the directory's stamps at the
// next), the DOS paths resolved through them, and what the searches handed
// out (FoundEntries).
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/common/sjis.h"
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
    DosError e = 0;
    if (kept_map_holds(*it->second, dir, e)) {
      out = it->second;
      return 0;
    }
    if (e) return e;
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
  name_entries(dir, m);
  m->form.resize(m->dos.size());
  for (uint32_t i = 0; i < m->dos.size(); ++i) to_dir_form(m->dos[i], m->form[i].data());
  if (cache_.size() >= kMaxCachedDirs) cache_.clear();
  cache_[dir] = m;
  out = std::move(m);
  return 0;
}

bool HostDrive::kept_map_holds(NameMap& m, const std::string& dir, DosError& error) {
  struct stat st;
  // A new command (or another drive wrote). While the path was checked
  // since the last disk reset, the directory kept open is looked at, and
  // while it is unchanged (not removed, the same stamps) the map holds.
  // Any doubt, and the path is looked at.
  if (m.path_checked && m.fd.get() >= 0 && fstat(m.fd.get(), &st) == 0 && st.st_nlink > 0 &&
      same_time(m.mtime, st.st_mtim) && same_time(m.ctime, st.st_ctim)) {
    trust(m);
    return true;
  }
  if (::stat(dir.c_str(), &st) != 0) {
    error = errno == ENOENT || errno == ENOTDIR ? DOSERR_PATH_NOT_FOUND : dos_error_from_errno(errno, DOSERR_READ_FAULT);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = DOSERR_PATH_NOT_FOUND;
    return false;
  }
  if (m.dev == st.st_dev && m.ino == st.st_ino && same_time(m.mtime, st.st_mtim) && same_time(m.ctime, st.st_ctim)) {
    m.path_checked = true;
    trust(m);
    return true;
  }
  return false;
}

void HostDrive::name_entries(const std::string& dir, const std::shared_ptr<NameMap>& m) {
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

}  // namespace veldo::platform
