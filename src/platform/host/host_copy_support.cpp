// What copies and moves ask of a host drive beyond the file calls: links,
// the identity of entries by device and inode (also across two drives over
// one directory), and putting a finished copy in place of the old file.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/common/sjis.h"
#include "platform/common/unfinished_files.h"
#include "platform/dos/copy_names.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/host/host_attrs.h"
#include "platform/host/host_drive_impl.h"
#include "platform/host/host_transfer.h"

namespace veldo::platform {
namespace {

// Directories above a start climbed at most (a loop guard; "/" ends it).
constexpr int kMaxClimb = 4096;

std::string identity_of(const struct stat& st) {
  char text[48];
  std::snprintf(text, sizeof text, "host:%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return text;
}

}  // namespace

bool HostDrive::is_link(const DosPath& path) {
  std::string full;
  if (resolve(path, path.size(), full) != 0) return false;
  struct stat st;
  return lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

DosError HostDrive::identity_chain(const DosPath& path, std::vector<std::string>& ids) {
  ids.clear();
  std::string full;
  DosError e = resolve(path, path.size(), full);
  std::string dir;
  if (e == DOSERR_FILE_NOT_FOUND) {
    ids.emplace_back();  // not there yet; full is its parent
    dir = full;
  } else if (e != 0) {
    return e;
  } else {
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
    ids.push_back(identity_of(st));
    if (path.empty()) {
      dir = full + "/..";
    } else {
      dir = parent_of(full);
    }
  }
  // Up through ".." as the host's directories really nest, whatever links
  // and mounts the path went through.
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  struct stat last {};
  for (int k = 0; k < kMaxClimb; ++k) {
    struct stat st;
    if (fstat(fd, &st) != 0) break;
    if (k > 0 && st.st_dev == last.st_dev && st.st_ino == last.st_ino) break;  // "/" is its own parent
    ids.push_back(identity_of(st));
    last = st;
    int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = up;
    if (fd < 0) break;
  }
  if (fd >= 0) ::close(fd);
  return 0;
}

void HostDrive::note_added(const std::string& dir, const std::string& host_name, const std::string& dos_name) {
  auto it = cache_.find(dir);
  if (it == cache_.end()) return;
  // A map trusted for this command is the directory the entry was made
  // in; any other is looked at first.
  bool trusted_map = trusted(*it->second);
  struct stat st;
  if ((!trusted_map && (stat_dir(dir, st) != 0 || st.st_dev != it->second->dev || st.st_ino != it->second->ino)) ||
      it->second->by_dos.find(dos_name) != DosNameIndex::npos) {
    forget(dir);
    return;
  }
  // A search going on over the old names keeps them: it gets a copy.
  // (The last listing that keeps a big directory's names is no search.)
  auto kept = listed_.find(dir);
  long keepers = kept != listed_.end() && kept->second == it->second ? 2 : 1;
  if (it->second.use_count() > keepers) {
    auto copy = std::make_shared<NameMap>(*it->second);
    copy->fd.take(it->second->fd);
    it->second = std::move(copy);
  }
  NameMap& m = *it->second;
  uint32_t index = static_cast<uint32_t>(m.host.size());
  m.host.push_back(host_name);
  m.dos.push_back(dos_name);
  std::array<char, 11> form;
  to_dir_form(dos_name, form.data());
  m.form.push_back(form);
  m.by_dos.insert(dos_name, index);
  if (!m.stored.empty()) {
    m.stored.push_back(HostNameMap::kStoredUnknown);
    m.stored_key.push_back(0);
  }
  m.own_changes = true;
  if (!trusted_map) {
    m.mtime = st.st_mtim;
    m.ctime = st.st_ctim;
  }
  // Changed just now: read again after the next disk reset.
  m.settled = false;
}

std::string host_version(const struct stat& st) {
  char text[96];
  if (S_ISDIR(st.st_mode)) {
    std::snprintf(text, sizeof text, "dir:%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
  } else {
    std::snprintf(text, sizeof text, "%llx:%llx:%llx:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  }
  return text;
}

DosError HostDrive::entry_version(const DosPath& path, std::string& out) {
  std::string full;
  if (DosError e = resolve(path, path.size(), full)) return e;
  struct stat st;
  if (lstat(full.c_str(), &st) != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  if (!S_ISLNK(st.st_mode)) {
    out = host_version(st);
    return 0;
  }
  char text[48];
  std::snprintf(text, sizeof text, "link:%llx:%llx>", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  out = text;
  struct stat target;
  if (::stat(full.c_str(), &target) == 0) out += host_version(target);
  return 0;
}

DosError HostDrive::move_to(const DosPath& from, Drive& dest, const DosPath& to) {
  auto* other = dynamic_cast<HostDrive*>(&dest);
  if (other == this) return rename(from, to);
  if (!other) return DOSERR_NOT_SAME_DEVICE;
  std::string fparent, fname, tparent, tname;
  uint32_t fi = 0, ti = 0;
  if (DosError e = resolve_parent(from, fparent, fname, fi)) return e;
  if (fname.empty()) return DOSERR_FILE_NOT_FOUND;
  if (DosError e = other->resolve_parent(to, tparent, tname, ti)) return e;
  if (!tname.empty()) return DOSERR_ACCESS_DENIED;
  // As a move within one drive: the same DOS name keeps the host's own
  // name (long name and case), a new one is the new host name.
  std::string to_dos = sjis::upper(to.back());
  std::string new_name = sjis::upper(from.back()) == to_dos ? fname : host_name_for(to_dos);
  std::string src = join(fparent, fname), dst = join(tparent, new_name);
  if (int err = move_entry(*other, src, tparent, new_name, new_name == fname, to_dos)) {
    // Another file system: the caller copies and removes instead.
    return err == EXDEV ? DOSERR_NOT_SAME_DEVICE : dos_error_from_errno(err, DOSERR_WRITE_FAULT);
  }
  forget(fparent);
  forget(src);
  // Names this drive gave inside the moved tree go with it: the other
  // drive reads the tree afresh.
  const std::string below = src + "/";
  for (auto it = given_.begin(); it != given_.end();) {
    if (it->first == src || it->first.compare(0, below.size(), below) == 0) {
      given_count_ -= it->second.size();
      it = given_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = listed_.begin(); it != listed_.end();) {
    bool inside = it->first == src || it->first.compare(0, below.size(), below) == 0;
    it = inside ? listed_.erase(it) : std::next(it);
  }
  other->forget(tparent);
  other->forget(dst);
  return 0;
}

DosError HostDrive::carry_dir_to(const DosPath& from, Drive& dest, const DosPath& to, bool whole) {
  auto* other = dynamic_cast<HostDrive*>(&dest);
  if (!other) return Drive::carry_dir_to(from, dest, to, whole);
  std::string src, dst;
  if (DosError e = resolve(from, from.size(), src)) return e;
  if (DosError e = other->resolve(to, to.size(), dst)) return e == DOSERR_FILE_NOT_FOUND ? DOSERR_PATH_NOT_FOUND : e;
  // Both directories by descriptor: what is looked at is what is changed.
  int in = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (in < 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  int out = ::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return dos_error_from_errno(err, DOSERR_PATH_NOT_FOUND);
  }
  struct stat st, made;
  DosError e = 0;
  other->note_own_write();
  if (fstat(in, &st) != 0 || fstat(out, &made) != 0) {
    e = dos_error_from_errno(errno, DOSERR_READ_FAULT);
  } else {
    if (whole) carry_host_metadata(in, st, out, made, *other->host_);
    struct timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1] = st.st_mtim;
    if (futimens(out, ts) != 0) e = dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  }
  ::close(in);
  ::close(out);
  return e;
}

DosError HostDrive::copy_link_to(const DosPath& from, Drive& dest, const DosPath& to, LinkCopy& how) {
  std::string fparent, fname;
  uint32_t fi = 0;
  if (DosError e = resolve_parent(from, fparent, fname, fi)) return e;
  if (fname.empty()) return DOSERR_FILE_NOT_FOUND;
  std::string src = join(fparent, fname);
  struct stat st;
  if (lstat(src.c_str(), &st) != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  if (!S_ISLNK(st.st_mode)) return DOSERR_ACCESS_DENIED;
  auto* other = dynamic_cast<HostDrive*>(&dest);
  if (!other) {
    // No link can be kept there: a regular file is copied as its contents.
    struct stat target;
    how = ::stat(src.c_str(), &target) == 0 && S_ISREG(target.st_mode) ? LinkCopy::as_contents : LinkCopy::not_kept;
    return 0;
  }
  std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
  ssize_t n = readlink(src.c_str(), text.data(), text.size());
  if (n < 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
  if (static_cast<size_t>(n) >= text.size()) return DOSERR_ACCESS_DENIED;  // changed meanwhile
  text.resize(static_cast<size_t>(n));
  std::string tparent, tname;
  uint32_t ti = 0;
  if (DosError e = other->resolve_parent(to, tparent, tname, ti)) return e;
  bool fresh = tname.empty();
  if (!fresh) {
    struct stat old;
    if (lstat(join(tparent, tname).c_str(), &old) != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
    if (S_ISDIR(old.st_mode) || (S_ISREG(old.st_mode) && !(old.st_mode & S_IWUSR))) return DOSERR_ACCESS_DENIED;
  }
  // A new link takes the source's host name (long name, case); an old
  // entry is replaced under its own by one rename, from a name of its own
  // beside it: at no moment is the name missing.
  std::string dos = sjis::upper(to.back());
  if (fresh) remember_name(sjis::upper(from.back()), fname);
  std::string name = fresh ? other->claim_new_name(tparent, dos) : tname;
  std::string made = join(tparent, fresh ? name : ".veldo-link-" + std::to_string(getpid()) + "-" + name);
  other->note_own_write();
  if (symlink(text.c_str(), made.c_str()) != 0) {
    int err = errno;
    if (fresh) other->unclaim(tparent, name);
    return err == EEXIST ? DOSERR_ACCESS_DENIED : dos_error_from_errno(err, DOSERR_WRITE_FAULT);
  }
  // Removed by a fatal signal until it has its owner, time and name.
  int unfinished = note_unfinished(made.c_str());
  // The owner where the process may give it, and the link's own time.
  if (fchownat(AT_FDCWD, made.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
    // Not ours to give (another user's link copied by an ordinary user):
    // the link stays the copier's, as cp -a leaves it.
  }
  struct timespec ts[2] = {st.st_atim, st.st_mtim};
  (void)utimensat(AT_FDCWD, made.c_str(), ts, AT_SYMLINK_NOFOLLOW);
  if (!fresh && ::rename(made.c_str(), join(tparent, name).c_str()) != 0) {
    int err = errno;
    unlink(made.c_str());
    note_finished(unfinished);
    return dos_error_from_errno(err, DOSERR_WRITE_FAULT);
  }
  note_finished(unfinished);
  if (fresh) {
    other->note_added(tparent, name, dos);
  } else {
    other->forget(tparent);
  }
  how = LinkCopy::as_link;
  return 0;
}

DosError HostDrive::replace(const DosPath& from, const DosPath& to) {
  std::string fparent, fname, tparent, tname;
  uint32_t fi = 0, ti = 0;
  if (DosError e = resolve_parent(from, fparent, fname, fi)) return e;
  if (fname.empty()) return DOSERR_FILE_NOT_FOUND;
  if (DosError e = resolve_parent(to, tparent, tname, ti)) return e;
  bool fresh = tname.empty();
  // Who may read and write the old file besides its owner: a new file
  // without bits of its own (copied from an image) takes over those bits,
  // so such an overwrite changes contents, not access. One that took its
  // source's bits keeps them, as a whole copy does.
  std::string src = join(fparent, fname);
  bool carried = take_mode_carried(src);
  mode_t others = 0;
  bool keep_others = false;
  if (!fresh) {
    struct stat st;
    std::string old = join(tparent, tname);
    if (lstat(old.c_str(), &st) != 0) return dos_error_from_errno(errno, DOSERR_READ_FAULT);
    if (S_ISDIR(st.st_mode)) return DOSERR_ACCESS_DENIED;
    // What a link leads to; anything else is what lstat saw.
    struct stat target = st;
    bool seen = !S_ISLNK(st.st_mode) || ::stat(old.c_str(), &target) == 0;
    if (seen && (!S_ISREG(target.st_mode) || !(target.st_mode & S_IWUSR))) {
      return DOSERR_ACCESS_DENIED;
    }
    if (S_ISREG(st.st_mode) && !carried) {
      others = st.st_mode & (S_IRWXG | S_IRWXO);
      keep_others = true;
    }
  }
  // An old file keeps its host name; a new one takes the name a create
  // would give it (the source's long name and case when it was just
  // looked at).
  std::string name = fresh ? claim_new_name(tparent, sjis::upper(to.back())) : tname;
  std::string dst = join(tparent, name);
  note_own_write();
  struct stat made;
  if (keep_others && ::stat(src.c_str(), &made) == 0) {
    // A read-only new file has no write bit for anyone.
    mode_t writable = (made.st_mode & S_IWUSR) ? 0777 : 0555;
    mode_t mode = (made.st_mode & S_IRWXU) | (others & writable);
    if (::chmod(src.c_str(), mode) != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  }
  // One rename(2): the old file stays whole until the new one takes its
  // place, at no moment is the name missing.
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    int err = errno;
    if (fresh) unclaim(tparent, name);
    return dos_error_from_errno(err, DOSERR_WRITE_FAULT);
  }
  forget(fparent);
  forget(tparent);
  return 0;
}

}  // namespace veldo::platform
