// Searches of host-drive directories and the look-up of one entry: DOS
// entries built from host names, inodes and stored attributes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/common/sjis.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/host/host_attrs.h"
#include "platform/host/host_drive_impl.h"
#include "platform/host/host_names.h"

namespace veldo::platform {
namespace {

// The attribute word of a search that passes over nothing by its type.
constexpr int kAdmitAll = -1;

// The stored attributes of the entry host_name (not a link) of directory
// dir, which the host stats as st: from the map's memory while the entry's
// inode and change time are those they were read at, else read again.
int stored_attr(int dirfd, const std::string& dir, const std::string& host_name, const struct stat& st,
                HostNameMap* names, uint32_t at) {
  if (!names || at >= names->host.size()) return read_dosattrib_at(dirfd, dir, host_name);
  if (names->stored.size() < names->host.size()) {
    names->stored.resize(names->host.size(), HostNameMap::kStoredUnknown);
    names->stored_key.resize(names->host.size(), 0);
  }
  int64_t ctime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  uint64_t key = stored_attr_key(st.st_ino, ctime);
  if (names->stored[at] != HostNameMap::kStoredUnknown && names->stored_key[at] == key) return names->stored[at];
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int stored = read_dosattrib_at(dirfd, dir, host_name);
  // Kept only when the last change lies far enough back that a change
  // after this reading gets a later stamp.
  names->stored_key[at] = key;
  names->stored[at] = settled_stamp(st.st_ctim, now, names->margin) ? static_cast<int16_t>(stored)
                                                                     : HostNameMap::kStoredUnknown;
  return stored;
}

// The entry for host_name in directory dir (dirfd open on it, or -1);
// names and at, when given, are its directory's map and its index there;
// own, when given, gets the host's status of the entry itself (lstat).
DosError entry_of(int dirfd, const std::string& dir, const std::string& host_name, const std::string& dos_name,
                  uint16_t index, DirEntry& out, HostNameMap* names = nullptr, uint32_t at = 0,
                  struct stat* own = nullptr) {
  std::string full = dirfd >= 0 ? std::string() : join(dir, host_name);
  struct stat st;
  int r = dirfd >= 0 ? fstatat(dirfd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) : lstat(full.c_str(), &st);
  if (r != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  if (own) *own = st;
  int stored = -1;
  out.kind = S_ISLNK(st.st_mode) ? DOS_FOUND_LINK
             : (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) ? DOS_FOUND_PLAIN
                                                            : DOS_FOUND_SPECIAL;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    r = dirfd >= 0 ? fstatat(dirfd, host_name.c_str(), &target, 0) : ::stat(full.c_str(), &target);
    if (r == 0) {
      // The target's kind, size and stamp; the link's own attributes,
      // which are what a delete or an attribute change would touch: a link
      // keeps no stored bits and its permissions let anyone write it.
      st.st_mode = (target.st_mode & S_IFMT) | (st.st_mode & 07777);
      st.st_size = target.st_size;
      st.st_mtim = target.st_mtim;
    } else {
      // A dangling link shows as an empty file; opening it finds nothing.
      st.st_size = 0;
      st.st_mode = S_IFREG | (st.st_mode & 07777);
    }
  } else {
    stored = stored_attr(dirfd, dir, host_name, st, names, at);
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
// An entry whose type the directory read tells, and which the search's
// attributes cannot admit for that type alone (a file in a search for
// subdirectories, a subdirectory in a search for files), is passed over
// without a look.
// The first entry is looked at when the search begins, so that a directory
// whose entries cannot be looked at at all fails find first, not find next.
class HostSearch final : public DriveSearch {
 public:
  // Every entry whose DOS name matches pattern (11-byte form), or, when
  // single is 0 or more, only the entry at that index (none when it is past
  // the last). attr is the find's attribute word (kAdmitAll: no entry is
  // passed over by its type).
  // Each entry handed out is noted in found (the drive's memory of them,
  // in its trust generation gen).
  HostSearch(std::string dir, std::shared_ptr<HostNameMap> names, const char* pattern, int attr, uint16_t first,
             int64_t single, std::shared_ptr<FoundEntries> found, uint64_t gen)
      : dir_(std::move(dir)), names_(std::move(names)), attr_(attr), first_(first), found_(std::move(found)),
        gen_(gen) {
    std::memcpy(pattern_, pattern, sizeof pattern_);
    if (single >= 0) {
      single_ = true;
      if (static_cast<size_t>(single) < names_->host.size()) {
        pos_ = static_cast<uint32_t>(single);
        end_ = pos_ + 1;
      }
    } else {
      end_ = static_cast<uint32_t>(names_->host.size());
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

  long count_rest(int mask) override {
    long n = 0;
    if (primed_) {
      primed_ = false;
      if (primed_status_ == 0) ++n;
    }
    for (; pos_ < end_; ++pos_) {
      uint32_t i = pos_;
      if (removed_entry(*names_, i)) continue;
      if (!single_ && !match_dir_form(pattern_, names_->form[i].data())) continue;
      if (passed_over(i)) continue;
      // A name starting with '.' shows hidden unless stored bits say
      // otherwise: counted as its name shows it.
      if (!(mask & DOS_ATTR_HIDDEN) && names_->host[i][0] == '.') continue;
      ++n;
    }
    dot_ = dots_.size();
    return n;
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
      if (removed_entry(*names_, i)) continue;
      if (!single_ && !match_dir_form(pattern_, names_->form[i].data())) continue;
      if (passed_over(i)) continue;
      struct stat st;
      DosError e = entry_of(dir_fd(), dir_, names_->host[i], names_->dos[i], static_cast<uint16_t>(first_ + i), out,
                            names_.get(), i, &st);
      if (e == DOSERR_FILE_NOT_FOUND) continue;  // vanished since the listing
      if (e == 0) found_->note(names_->id, i, gen_, st, out);
      return e;
    }
    return DOSERR_NO_MORE_FILES;
  }

  // The entries are looked up relative to the directory: through the
  // descriptor its map keeps, or one opened for the search when the map
  // has given its up (the path is then walked once).
  int dir_fd() {
    if (names_->fd.get() >= 0) return names_->fd.get();
    if (dirfd_ < 0 && !single_) dirfd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return dirfd_;
  }

  // Whether entry i's type, as the directory read gave it, tells that the
  // search's attributes cannot admit it. A link is judged by what it
  // points at, so it is always looked at.
  bool passed_over(uint32_t i) const {
    if (attr_ == kAdmitAll || i >= names_->type.size()) return false;
    uint8_t type = names_->type[i];
    if (type == DT_UNKNOWN || type == DT_LNK) return false;
    if (type == DT_DIR) return !(attr_ & DOS_ATTR_DIRECTORY);
    return ((attr_ >> 8) & DOS_ATTR_DIRECTORY) != 0;
  }

  std::string dir_;
  std::shared_ptr<HostNameMap> names_;
  int attr_;
  char pattern_[11];
  uint16_t first_;
  uint32_t pos_ = 0, end_ = 0;
  bool single_ = false;
  int dirfd_ = -1;
  std::shared_ptr<FoundEntries> found_;
  uint64_t gen_;
  std::vector<DirEntry> dots_;
  size_t dot_ = 0;
  bool primed_ = false;
  DirEntry first_entry_;
  DosError primed_status_ = 0;
};

}  // namespace

DosError HostDrive::search(const DosPath& dir, const char* pattern, std::unique_ptr<DriveSearch>& out) {
  return search_admitted(dir, pattern, kAdmitAll, out);
}

DosError HostDrive::search_admitted(const DosPath& dir, const char* pattern, int attr,
                                    std::unique_ptr<DriveSearch>& out) {
  std::string host;
  std::shared_ptr<NameMap> m;
  if (DosError e = dir_map(dir, dir.size(), host, m)) return e;

  int64_t single = -1;
  if (!std::memchr(pattern, '?', 11)) {
    // A name without wildcards is one look-up, not a walk of the listing.
    uint32_t at = m->by_dos.find(from_dir_form(pattern));
    if (at == DosNameIndex::npos) {
      single = static_cast<int64_t>(m->host.size());  // no candidate at all
    } else {
      single = at;
      remember_name(m->dos[at], m->host[at]);
    }
  }
  uint16_t first = dir.empty() ? 0 : 2;
  sync_foreign_writes();
  auto s = std::make_unique<HostSearch>(host, m, pattern, attr, first, single, found_, trust_gen_);
  if (!dir.empty()) {
    // A subdirectory begins with "." and "..", stamped like the directory
    // itself and its parent.
    // The directory's own stamp is the one its map was just checked
    // against.
    const char* dots[2] = {".", ".."};
    for (int k = 0; k < 2; ++k) {
      char form[11];
      to_dir_form(dots[k], form);
      if (!match_dir_form(pattern, form)) continue;
      time_t stamp = m->mtime.tv_sec;
      if (k == 1 && !known_mtime(parent_of(host), stamp)) {
        struct stat st;
        if (::stat(parent_of(host).c_str(), &st) != 0) continue;
        stamp = st.st_mtime;
      }
      DirEntry e;
      e.name = dots[k];
      e.attr = DOS_ATTR_DIRECTORY;
      to_dos_stamp(stamp, e.time, e.date);
      e.index = static_cast<uint16_t>(k);
      s->add_dot(std::move(e));
    }
  }
  if (DosError e = s->begin()) return e;
  out = std::move(s);
  return 0;
}

DosError HostDrive::find(const DosPath& dir, const char* pattern, std::vector<DirEntry>& out) {
  out.clear();
  std::unique_ptr<DriveSearch> s;
  if (DosError e = search(dir, pattern, s)) return e;
  for (;;) {
    DirEntry e;
    DosError r = s->next(e);
    if (r == DOSERR_NO_MORE_FILES) return 0;
    if (r) return r;
    out.push_back(std::move(e));
  }
}

DosError HostDrive::stat(const DosPath& path, DirEntry& out) {
  std::string parent, name;
  uint32_t index = 0;
  std::shared_ptr<NameMap> m;
  if (DosError e = resolve_parent(path, parent, name, index, &m)) return e;
  if (name.empty()) return DOSERR_FILE_NOT_FOUND;
  std::string dos_name = sjis::upper(path.back());
  remember_name(dos_name, name);
  // As a search just handed it out, when one did in this command.
  if (const FoundEntry* f = found(*m, index)) {
    out = f->entry;
    return 0;
  }
  uint16_t first = path.size() > 1 ? 2 : 0;
  // Relative to the directory kept open, the stored attributes from the
  // map while the entry is as they were read at.
  struct stat st;
  DosError e = entry_of(m->fd.get(), parent, name, dos_name, static_cast<uint16_t>(first + index), out, m.get(),
                        index, &st);
  if (e == 0) found_->note(m->id, index, trust_gen_, st, out);
  return e;
}

}  // namespace veldo::platform
