/*
 * Answers the file system calls FUSE makes on a DOS drive, turning host paths and flags into drive
 * operations and MS-DOS errors into negative errno values. The table at the end finds the server
 * through the FUSE context and hands calls to its methods, which first make a Call: it holds the
 * lock and looks whether the image changed since the last one. resolve() then walks the host path
 * through cached listings to DOS names, and after a change changed() or changed_dir() brings that
 * cache up to date. Writes are held back in groups that tick(), fsync(), finish() or detach() put
 * out. Once another program has written the image, stopped_writing_ turns the serving read-only,
 * and after detach() the calls answer EIO.
 */
#include "platform/serve/drive_server.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/common/sjis.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/fat/fat_drive.h"
#include "platform/serve/serve_names.h"

namespace veldo::platform::serve {
namespace {

// The one extended attribute served: get, set and remove answer ENOTSUP for other names.
constexpr const char* kDosAttrib = "user.DOSATTRIB";
// set_attr_bits() masks both the old and the new value with these, so a request that names the
// directory or volume bit is neither refused nor carried out.
constexpr uint8_t kSettableAttrs = DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE;

// Works only inside a FUSE call, where the context is set; private_data is the pointer
// init_server() handed back.
DriveServer& self() { return *static_cast<DriveServer*>(fuse_get_context()->private_data); }

// An MS-DOS error as the host names it.
int errno_of(DosError e) {
  switch (e) {
    case 0: return 0;
    case DOSERR_FILE_NOT_FOUND:
    case DOSERR_PATH_NOT_FOUND: return ENOENT;
    case DOSERR_TOO_MANY_OPEN_FILES: return EMFILE;
    case DOSERR_ACCESS_DENIED: return EACCES;
    case DOSERR_INSUFFICIENT_MEMORY: return ENOMEM;
    case DOSERR_NOT_SAME_DEVICE: return EXDEV;
    case DOSERR_WRITE_PROTECT: return EROFS;
    case DOSERR_LOCK_VIOLATION: return EBUSY;
    case DOSERR_FILE_EXISTS: return EEXIST;
    default: return EIO;  // read and write faults, damage, sector not found
  }
}

// No error gives 0, so a method can end with fail(e) whether or not its operation worked.
int fail(DosError e) { return -errno_of(e); }

// A DOS stamp (local time, two-second steps) as host time; a zero date is
// 1980-01-01, the first day a stamp can hold.
time_t host_time(uint16_t time, uint16_t date) {
  // The date holds the year from 1980 in its top 7 bits, then 4 bits of month and 5 of day: 0x5A21
  // gives 45, 1 and 1, so 2025-01-01. The time 0x6C30 gives 13, 33 and 16, so 13:33:32.
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = std::max(1, (date >> 5) & 15) - 1;
  tm.tm_mday = std::max(1, date & 31);
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  // Lets mktime() find out whether daylight time applied on that day; a fixed 0 would move summer
  // stamps by an hour.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void dos_stamp(time_t t, uint16_t& time, uint16_t& date) {
  std::tm tm{};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  // The year field has 7 bits, so 1980 to 2107 is all it holds. Times outside are set to the
  // nearest end instead of wrapping into a wrong year.
  if (year < 1980) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  if (year > 2107) {
    // 29 two-second steps are 58 seconds, so the last stamp is 2107-12-31 23:59:58.
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  // An odd second is lost: 33 is kept as 16 and reads back as 32.
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// With UTIME_NOW the seconds field means nothing and the clock is read instead. UTIME_OMIT has to
// be sorted out by the caller before this.
time_t stamp_of(const struct timespec& ts) {
  if (ts.tv_nsec == UTIME_NOW) return std::time(nullptr);
  return ts.tv_sec;
}

// The key of a directory in listings_. changed() finds subtrees by comparing the start of these
// keys, so both must use the same form.
std::string key_of(const DosPath& dir) { return join_dos_path(dir); }

// The root is the empty path and counts as its own parent.
DosPath parent_of(const DosPath& p) { return DosPath(p.begin(), p.end() - (p.empty() ? 0 : 1)); }

// The host's path split at '/', empty parts dropped.
std::vector<std::string> parts_of(const char* path) {
  // "/a//b/" gives "a" and "b"; "/" gives no parts, which resolve() takes as the root.
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

}  // namespace

DriveServer::DriveServer(Drive& drive, fat::FatDrive* fat, ServerSettings settings)
    : drive_(drive), fat_(fat), settings_(std::move(settings)) {
  // Writes go out in groups, as in a batch: a copy of many files pays a few
  // barriers, not one per call; tick() puts a group out when it is due.
  drive_.set_write_behind(true);
  // The stamp the first call compares with. Without a FAT drive there is no store to ask, and
  // changes by other programs are not watched for.
  if (fat_) {
    stamp_ = fat_->store().stamp();
    stamp_known_ = true;
  }
}

// Flushes nothing itself: finish() or detach() is what closes the handles, puts the held writes
// out and ends write-behind.
DriveServer::~DriveServer() = default;

// Ends the serving while the drive is still there, and resets the drive so that it reads the image
// afresh. After detach() the handles are gone already, and the flush and the reset are left out.
void DriveServer::finish() {
  Call call(*this);
  for (auto& [id, h] : handles_) {
    // Closing a file that was being written puts its directory entry out, which must not land on
    // what another program wrote; such a handle is dropped unclosed.
    if (!stopped_writing_ || !h.writes) h.file->close();
  }
  handles_.clear();
  if (!detached_ && !stopped_writing_) drive_.flush();
  drive_.set_write_behind(false);
  if (!detached_) drive_.reset();
  dirty_ = false;
}

// Lets go of the drive while the kernel may still hold the mount: the object stays to answer late
// calls. Unlike finish() it does not reset the drive, which is left to the caller.
void DriveServer::detach() {
  Call call(*this);
  for (auto& [id, h] : handles_) {
    if (!stopped_writing_ || !h.writes) h.file->close();
  }
  handles_.clear();
  if (!stopped_writing_) drive_.flush();
  drive_.set_write_behind(false);
  dirty_ = false;
  // Set under the lock, so a call that was waiting for it sees the mark and turns back before it
  // touches the drive.
  detached_ = true;
}

// Puts out a held group that is due and, when flush is set, everything. dirty_ is cleared only
// after a whole flush, so that later ticks come back for what remains.
void DriveServer::tick(bool flush) {
  Call call(*this);
  if (!dirty_ || detached_) return;
  if (stopped_writing_) return;
  bool held = false;
  drive_.commit_due(held);
  // Our own writes of the group are seen as ours, not another program's.
  if (fat_) fat_->store().settle();
  if (!flush) return;
  bool writing = std::any_of(handles_.begin(), handles_.end(), [](const auto& h) { return h.second.writes; });
  // While a file is being written its entry is not out yet: only the data
  // written so far goes to the disk; the whole flush waits for its close.
  if (writing) {
    if (fat_) fat_->store().sync();
    return;
  }
  drive_.flush();
  if (fat_) fat_->store().settle();
  dirty_ = false;
}

// Between two calls only another program can have written the image (a
// release the kernel sends late included): each call looks first, so that
// its end does not take that program's change for our own.
DriveServer::Call::Call(DriveServer& s) : server(s), lock(s.mutex_) {
  // Runs with the lock already held, and the lock stays until the Call ends, so calls on one
  // server run one after another. Helpers used inside a call, such as resolve() or changed(), make
  // no Call of their own.
  if (!server.detached_) server.watch_image();
}

// The body runs before the lock member is released, so no other call can slip in between this
// call's writes and the new stamp. Once writing has stopped the stamp is no longer compared and is
// left alone.
DriveServer::Call::~Call() {
  if (!server.fat_) return;
  // Whatever the image is now, our own writes made it so.
  if (!server.stopped_writing_) server.stamp_ = server.fat_->store().stamp();
  // A failed write stops the volume's writes (every later change fails with
  // the same error): said once, as the damage line is.
  fat::FatVolume* v = server.fat_->volume();
  // latch_told_ is set even when messages are off, so the line is considered once per server.
  if (v && v->latched() && !server.latch_told_) {
    server.latch_told_ = true;
    if (server.settings_.messages)
      std::fprintf(stderr, "veldo: %s: %s; no more writes are made\n", server.settings_.image_name.c_str(),
                   v->latch_line().c_str());
  }
}

// A one-way switch: after the first foreign change stopped_writing_ stays set and later calls skip
// the check.
void DriveServer::watch_image() {
  if (!fat_ || stopped_writing_) return;
  fat::StoreStamp now = fat_->store().stamp();
  if (!stamp_known_) {
    stamp_ = now;
    stamp_known_ = true;
    return;
  }
  if (now == stamp_) return;
  // Another program wrote the image: what it wrote is read from now on, and
  // nothing more is written over it.
  stopped_writing_ = true;
  // The listings were made from the image as it was before, so they go together with the drive's
  // own view of it.
  fat_->reset();
  listings_.clear();
  if (settings_.messages)
    std::fprintf(stderr, "veldo: %s was changed by another program; serving it read-only from now on\n",
                 settings_.image_name.c_str());
}

// Asked by each call that changes something. write() has to ask again although open() did, since
// the image can change under an open handle.
int DriveServer::may_write() {
  if (settings_.read_only || stopped_writing_) return -EROFS;
  return 0;
}

// Puts an entry in one slot shared by entries, host_names and alive, with three maps pointing to
// it. emplace() keeps a key that is already there, so of two names that fold alike the first one
// keeps the folded key. The host name is moved last, after the maps have used it.
void DriveServer::Listing::add(const DirEntry& e, std::string host_name) {
  size_t i = entries.size();
  by_host.emplace(host_name, i);
  by_folded.emplace(fold_host_name(host_name), i);
  // The 8.3 name reaches the entry too, whatever name it shows.
  by_folded.emplace(fold_host_name(sjis::to_utf8(e.name)), i);
  by_dos[e.name] = i;
  entries.push_back(e);
  host_names.push_back(std::move(host_name));
  alive.push_back(true);
  ++live;
}

// Takes an entry out by its DOS name. Its slot is only marked dead, since erasing it would shift
// the indexes the maps hold for later slots.
void DriveServer::Listing::drop(const std::string& dos_name) {
  auto it = by_dos.find(dos_name);
  if (it == by_dos.end()) return;
  size_t i = it->second;
  by_dos.erase(it);
  auto forget = [i](std::unordered_map<std::string, size_t>& map, const std::string& key) {
    auto k = map.find(key);
    // The key may belong to another entry: if slot 0 owns a folded name and slot 2 folds to the
    // same, dropping slot 2 must leave the key to slot 0.
    if (k != map.end() && k->second == i) map.erase(k);
  };
  forget(by_host, host_names[i]);
  forget(by_folded, fold_host_name(host_names[i]));
  forget(by_folded, fold_host_name(sjis::to_utf8(entries[i].name)));
  alive[i] = false;
  // rmdir() and rename() judge a directory empty by this count, as entries still contains the dead
  // slots.
  --live;
}

// Called after a change, failed ones included: the entry is read again from the drive, so the
// cache follows whatever really happened. One entry of the parent's listing is replaced rather
// than the whole directory read again. With tree set, the listings of the path and all below it go
// too.
void DriveServer::changed(const DosPath& path, bool tree) {
  dirty_ = true;
  if (fat_) fat_->store().settle();
  if (path.empty()) {
    listings_.clear();
    return;
  }
  if (tree) {
    std::string key = key_of(path);
    for (auto it = listings_.begin(); it != listings_.end();) {
      // The backslash ends the name: for the key K this takes K and K\X but leaves K2.
      bool below = it->first == key || it->first.rfind(key + "\\", 0) == 0;
      it = below ? listings_.erase(it) : std::next(it);
    }
  }
  DosPath dir = parent_of(path);
  auto it = listings_.find(key_of(dir));
  // A directory that is not cached needs no repair; listing() will read it when it is asked for.
  if (it == listings_.end()) return;
  Listing& l = it->second;
  // Dropped before the entry is looked up, so a removed one stays gone and an altered one does not
  // appear twice.
  l.drop(path.back());
  DirEntry e;
  if (drive_.stat(path, e) == 0) l.add(e, host_name_of(drive_, dir, e));
}

// Forgets a whole listing, for renames, where the entry's names change and not just its data.
void DriveServer::changed_dir(const DosPath& dir) {
  dirty_ = true;
  if (fat_) fat_->store().settle();
  listings_.erase(key_of(dir));
}

// Gives the cached listing of a directory or reads it. The pointer leads into listings_, so it is
// good only until a listing is dropped, which the next listing() or changed() may do. On null,
// error holds the negative errno.
DriveServer::Listing* DriveServer::listing(const DosPath& dir, int& error) {
  std::string key = key_of(dir);
  auto it = listings_.find(key);
  if (it != listings_.end()) return &it->second;
  std::vector<DirEntry> found;
  // Eleven question marks match each 8.3 name, eight characters and three.
  if (DosError e = drive_.find(dir, "???????????", found)) {
    // A search that finds nothing is an empty directory, not a failure; it is cached as an empty
    // listing.
    error = e == DOSERR_FILE_NOT_FOUND || e == DOSERR_NO_MORE_FILES ? 0 : fail(e);
    if (error) return nullptr;
  }
  // A listing of many directories is kept only while the calls stay in a
  // few of them.
  if (listings_.size() > 64) listings_.clear();
  // Inserted after the clearing, which would otherwise take the new listing with it. As the limit
  // is tested first, up to 65 listings are held at once.
  Listing& l = listings_[key];
  for (const DirEntry& e : found) {
    // readdir() gives the dot entries itself, and counted here they would keep each subdirectory
    // from ever looking empty.
    if (e.name == "." || e.name == ".." || (e.attr & DOS_ATTR_VOLUME)) continue;
    l.add(e, host_name_of(drive_, dir, e));
  }
  error = 0;
  return &l;
}

// Walks the path one directory at a time. A return of 0 does not mean the entry exists: if only
// the last part is missing, found stays false and path holds the DOS name a new entry would get.
// Callers therefore test found before they use entry.
int DriveServer::resolve(const char* host_path, Resolved& out) {
  out = {};
  std::vector<std::string> parts = parts_of(host_path);
  if (parts.empty()) {
    out.root = out.found = true;
    out.entry.attr = DOS_ATTR_DIRECTORY;
    return 0;
  }
  DosPath dir;
  for (size_t i = 0; i < parts.size(); ++i) {
    int error = 0;
    Listing* l = listing(dir, error);
    if (!l) return error;
    auto it = l->by_host.find(parts[i]);
    // The exact spelling goes first, so two names that fold alike can each still be reached.
    if (it == l->by_host.end()) it = l->by_folded.find(fold_host_name(parts[i]));
    bool last = i + 1 == parts.size();
    if (it == l->by_folded.end()) {
      if (!last) return -ENOENT;
      std::string dos;
      if (int e = new_name_for(dir, parts[i], dos)) return e;
      out.path = dir;
      out.path.push_back(dos);
      return 0;
    }
    // The entry's DOS name, not the host's spelling, is added to dir, because the next listing is
    // looked up by DOS path.
    const DirEntry& e = l->entries[it->second];
    if (!last && !(e.attr & DOS_ATTR_DIRECTORY)) return -ENOTDIR;
    dir.push_back(e.name);
    if (last) {
      out.path = dir;
      out.entry = e;
      out.found = true;
    }
  }
  return 0;
}

int DriveServer::new_name_for(const DosPath& dir, const std::string& host_part, std::string& dos_name) {
  // Bytes are counted, at up to three UTF-8 bytes for each of 255 characters: 765 bytes pass and
  // 766 do not.
  if (host_part.size() > 255 * 3) return -ENAMETOOLONG;
  if (!dos_name_for_new(drive_, dir, host_part, dos_name)) return -EINVAL;
  return 0;
}

void DriveServer::fill_stat(const DirEntry& e, bool root, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  bool dir = root || (e.attr & DOS_ATTR_DIRECTORY);
  mode_t perm = dir ? 0755 : 0644;
  // For files only: a directory's read-only attribute does not show in its mode. Serving read-only
  // takes the write bits from both, so 0644 becomes 0444 and 0755 becomes 0555.
  if (!dir && (e.attr & DOS_ATTR_READONLY)) perm &= static_cast<mode_t>(~0222);
  if (settings_.read_only || stopped_writing_) perm &= static_cast<mode_t>(~0222);
  st->st_mode = (dir ? S_IFDIR : S_IFREG) | perm;
  st->st_nlink = dir ? 2 : 1;
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_size = dir ? 0 : static_cast<off_t>(e.size);
  st->st_blksize = 4096;
  // Counted in units of 512 bytes, rounded up: 1000 bytes give 2.
  st->st_blocks = (st->st_size + 511) / 512;
  time_t t = root ? 0 : host_time(e.time, e.date);
  st->st_mtim.tv_sec = t;
  st->st_ctim.tv_sec = t;
  st->st_atim.tv_sec = t;
}

// A file being written has its new size and stamp in its handle until the close puts the entry
// out, so these replace what the listing says. The first writing handle on the path is used.
bool DriveServer::open_state(const DosPath& path, DirEntry& e) {
  for (auto& [id, h] : handles_) {
    if (!h.writes || h.path != path) continue;
    uint64_t was = 0, end = 0;
    // Moving to the end is how the size is learned; the old position is put back afterwards.
    if (h.file->seek(0, 1, was) == 0 && h.file->seek(0, 2, end) == 0) {
      h.file->seek(static_cast<int64_t>(was), 0, was);
      e.size = end;
    }
    if (h.stamped) {
      e.time = h.time;
      e.date = h.date;
    }
    return true;
  }
  return false;
}

// FUSE gives no file info when a call comes by path alone, so null is an ordinary answer here, as
// is an id no longer in the table.
DriveServer::Handle* DriveServer::handle(fuse_file_info* fi) {
  if (!fi) return nullptr;
  auto it = handles_.find(fi->fh);
  return it == handles_.end() ? nullptr : &it->second;
}

// ---- the calls ----

int DriveServer::getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  Call call(*this);
  if (detached_) return -EIO;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  // Works on the copy in r, so the cached listing keeps what the entry itself says.
  if (!r.root && !(r.entry.attr & DOS_ATTR_DIRECTORY)) open_state(r.path, r.entry);
  fill_stat(r.entry, r.root, st);
  return 0;
}

int DriveServer::readdir(const char* path, void* buf, fuse_fill_dir_t fill, fuse_readdir_flags flags) {
  Call call(*this);
  if (detached_) return -EIO;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  if (!r.root && !(r.entry.attr & DOS_ATTR_DIRECTORY)) return -ENOTDIR;
  int error = 0;
  Listing* l = listing(r.path, error);
  if (!l) return error;
  fuse_fill_dir_flags plus = static_cast<fuse_fill_dir_flags>((flags & FUSE_READDIR_PLUS) ? FUSE_FILL_DIR_PLUS : 0);
  struct stat st;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  // Offset 0 in each fill() tells FUSE that the whole directory comes in one go, with no position
  // to resume from.
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (size_t i = 0; i < l->entries.size(); ++i) {
    if (!l->alive[i]) continue;
    fill_stat(l->entries[i], false, &st);
    fill(buf, l->host_names[i].c_str(), &st, 0, plus);
  }
  return 0;
}

int DriveServer::open(const char* path, fuse_file_info* fi) {
  Call call(*this);
  if (detached_) return -EIO;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  if (r.root || (r.entry.attr & DOS_ATTR_DIRECTORY)) return -EISDIR;
  int acc = fi->flags & O_ACCMODE;
  // The DOS access codes: 0 reads, 1 writes, 2 does both.
  int mode = acc == O_RDONLY ? 0 : acc == O_WRONLY ? 1 : 2;
  if (mode != 0) {
    if (int e = may_write()) return e;
  }
  Handle h;
  if (DosError e = drive_.open(r.path, mode, h.file)) return fail(e);
  if (mode != 0 && (fi->flags & O_TRUNC)) {
    uint32_t done = 0;
    // On DOS a write of no bytes cuts the file at the current position, here 0. The handle is not
    // in the table yet, so a failure has to close the file here.
    if (DosError e = h.file->write("", 0, done)) {
      h.file->close();
      return fail(e);
    }
    changed(r.path);
  }
  h.path = r.path;
  h.writes = mode != 0;
  fi->fh = next_handle_++;
  handles_.emplace(fi->fh, std::move(h));
  return 0;
}

// Makes a new file, or makes an existing one anew unless O_EXCL forbids it. A mode without the
// owner's write bit gives the read-only attribute, while this handle can still write.
int DriveServer::create(const char* path, mode_t mode, fuse_file_info* fi) {
  Call call(*this);
  if (detached_) return -EIO;
  if (int e = may_write()) return e;
  if (!S_ISREG(mode)) return -EPERM;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (r.found) {
    if (fi->flags & O_EXCL) return -EEXIST;
    if (r.root || (r.entry.attr & DOS_ATTR_DIRECTORY)) return -EISDIR;
  }
  uint8_t attr = DOS_ATTR_ARCHIVE;
  if (!(mode & S_IWUSR)) attr |= DOS_ATTR_READONLY;
  Handle h;
  if (DosError e = create_named(drive_, r.path, path_last_part(path), attr, h.file)) return fail(e);
  h.path = r.path;
  h.writes = true;
  // release() removes a failed file only if this is set, so a file that was there before is not
  // deleted.
  h.created = !r.found;
  changed(r.path);
  fi->fh = next_handle_++;
  handles_.emplace(fi->fh, std::move(h));
  return 0;
}

int DriveServer::read(char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  Call call(*this);
  if (detached_) return -EIO;
  Handle* h = handle(fi);
  if (!h) return -EBADF;
  uint64_t pos = 0;
  // Each call brings its own offset, so the position left by earlier calls does not matter.
  if (DosError e = h->file->seek(offset, 0, pos)) return fail(e);
  size_t total = 0;
  while (total < size) {
    // The drive counts in 32 bits, so a large read goes in pieces of at most 1 GiB.
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(size - total, 1u << 30));
    uint32_t done = 0;
    // Bytes already read are handed over as a short read; the error is reported only when there
    // are none.
    if (DosError e = h->file->read(buf + total, want, done)) return total ? static_cast<int>(total) : fail(e);
    total += done;
    // Fewer bytes than asked for means the end of the file.
    if (done < want) break;
  }
  return static_cast<int>(total);
}

int DriveServer::write(const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  Call call(*this);
  if (detached_) return -EIO;
  Handle* h = handle(fi);
  if (!h) return -EBADF;
  if (int e = may_write()) {
    h->failed = true;
    return e;
  }
  uint64_t pos = 0;
  if (DosError e = h->file->seek(offset, 0, pos)) return fail(e);
  uint32_t done = 0;
  DosError e = h->file->write(buf, static_cast<uint32_t>(size), done);
  // A short write without an error means the disk is full. If 1024 of 4096 bytes went out, the
  // other 3072 are tried once more after the flush; if 1024 of those fit, the call returns 2048.
  if (e == 0 && done < size) {
    // The clusters of entries removed in the group held back are free once
    // it is written: full is only full after that.
    if (drive_.flush() == 0) {
      uint32_t more = 0;
      e = h->file->write(buf + done, static_cast<uint32_t>(size - done), more);
      done += more;
    }
  }
  dirty_ = true;
  if (fat_) fat_->store().settle();
  if (e || done == 0) {
    // A file this open made is not left behind half written.
    h->failed = true;
    return e ? fail(e) : -ENOSPC;
  }
  return static_cast<int>(done);
}

// The handle leaves the table before the close, so the entry is again the source of the file's
// size and stamp. A new file whose write or close failed is then removed, and changed() is called
// a second time to take it out of the listing.
int DriveServer::release(fuse_file_info* fi) {
  Call call(*this);
  auto it = handles_.find(fi->fh);
  if (it == handles_.end()) return 0;
  Handle h = std::move(it->second);
  handles_.erase(it);
  if (detached_) return 0;
  // Once another program wrote the image, a file being written is left as
  // its last write left it: its entry is not written over that program's.
  if (h.writes && stopped_writing_) return -EROFS;
  DosError e = h.file->close();
  if (h.writes) changed(h.path);
  if (h.created && (h.failed || e)) {
    drive_.remove(h.path);
    changed(h.path);
  }
  return fail(e);
}

// Flushes the whole drive, whichever file was named. dirty_ stays set while a file is open for
// writing, because its entry goes out only at the close and needs another flush.
int DriveServer::fsync() {
  Call call(*this);
  if (detached_) return -EIO;
  // The groups held back go out, then the image to its disk.
  if (DosError e = drive_.flush()) return fail(e);
  if (std::none_of(handles_.begin(), handles_.end(), [](const auto& h) { return h.second.writes; })) dirty_ = false;
  return 0;
}

int DriveServer::truncate(const char* path, off_t size, fuse_file_info* fi) {
  Call call(*this);
  if (detached_) return -EIO;
  if (int e = may_write()) return e;
  // FAT keeps sizes in 32 bits; 0xFFFFFFFF is the largest taken.
  if (size < 0 || static_cast<uint64_t>(size) > 0xFFFFFFFFull) return -EFBIG;
  uint64_t pos = 0;
  uint32_t done = 0;
  Handle* h = handle(fi);
  // An open writing handle does the work itself, so that its own idea of the size stays right for
  // the close. The listing is not touched, since getattr() takes the size from that handle.
  if (h && h->writes) {
    if (DosError e = h->file->seek(size, 0, pos)) return fail(e);
    // A write of no bytes sets the length to the position: after a seek to 100 the file ends at
    // 100.
    DosError e = h->file->write("", 0, done);
    dirty_ = true;
    return fail(e);
  }
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  if (r.root || (r.entry.attr & DOS_ATTR_DIRECTORY)) return -EISDIR;
  std::unique_ptr<DriveFile> f;
  if (DosError e = drive_.open(r.path, 1, f)) return fail(e);
  DosError e = f->seek(size, 0, pos);
  if (!e) e = f->write("", 0, done);
  // Closed even after a failure; the first error is the one returned.
  DosError c = f->close();
  changed(r.path);
  return fail(e ? e : c);
}

int DriveServer::unlink(const char* path) {
  Call call(*this);
  if (detached_) return -EIO;
  if (int e = may_write()) return e;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  if (r.root || (r.entry.attr & DOS_ATTR_DIRECTORY)) return -EISDIR;
  // Comes after the other checks, so a refused removal leaves the read-only bit as it was.
  if (int e = writable_entry(r)) return e;
  DosError e = remove_named(drive_, r.path);
  changed(r.path);
  return fail(e);
}

int DriveServer::mkdir(const char* path) {
  Call call(*this);
  if (detached_) return -EIO;
  if (int e = may_write()) return e;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (r.found) return -EEXIST;
  // r.path carries the DOS name resolve() chose, and the last part of the host path carries the
  // spelling to show.
  DosError e = make_dir_named(drive_, r.path, path_last_part(path));
  changed(r.path);
  return fail(e);
}

int DriveServer::rmdir(const char* path) {
  Call call(*this);
  if (detached_) return -EIO;
  if (int e = may_write()) return e;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  if (r.root) return -EBUSY;
  if (!(r.entry.attr & DOS_ATTR_DIRECTORY)) return -ENOTDIR;
  int error = 0;
  Listing* l = listing(r.path, error);
  if (!l) return error;
  // Tested before writable_entry(), so a directory that is not empty keeps its read-only bit.
  if (l->live) return -ENOTEMPTY;
  if (int e = writable_entry(r)) return e;
  DosError e = remove_dir_named(drive_, r.path);
  // The removed directory has a listing of its own, made just above, which must go too: a new
  // directory of that name would otherwise be given the old one.
  changed(r.path, true);
  return fail(e);
}

int DriveServer::rename(const char* from, const char* to, unsigned int flags) {
  Call call(*this);
  if (detached_) return -EIO;
  if (int e = may_write()) return e;
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  Resolved a, b;
  if (int e = resolve(from, a)) return e;
  if (!a.found) return -ENOENT;
  if (a.root) return -EBUSY;
  if (int e = resolve(to, b)) return e;
  if (b.root) return -EBUSY;
  bool a_dir = a.entry.attr & DOS_ATTR_DIRECTORY;
  // A directory into its own subtree.
  if (a_dir && b.path.size() > a.path.size() && std::equal(a.path.begin(), a.path.end(), b.path.begin()))
    return -EINVAL;
  std::string new_name = path_last_part(to);
  // Tested before RENAME_NOREPLACE, which would otherwise refuse a mere change of spelling because
  // the name is already there.
  if (b.found && b.path == a.path) {
    // The same entry under another spelling: only the shown name changes.
    DosError e = rename_named(drive_, a.path, b.path, new_name);
    changed_dir(parent_of(a.path));
    return fail(e);
  }
  // Directories are renamed in their own directory only, as MS-DOS does;
  // elsewhere the host's mv copies them.
  if (a_dir && parent_of(a.path) != parent_of(b.path)) return -EXDEV;
  if (b.found) {
    if (flags & RENAME_NOREPLACE) return -EEXIST;
    bool b_dir = b.entry.attr & DOS_ATTR_DIRECTORY;
    if (a_dir != b_dir) return a_dir ? -ENOTDIR : -EISDIR;
    if (b_dir) {
      int error = 0;
      Listing* l = listing(b.path, error);
      if (!l) return error;
      if (l->live) return -ENOTEMPTY;
      if (int e = writable_entry(b)) return e;
      // An empty target directory is removed first, and the rename below then finds the name free.
      // A file target is replaced in a single step instead.
      if (DosError e = drive_.remove_dir(b.path)) return fail(e);
      changed(b.path, true);
    } else {
      if (int e = writable_entry(b)) return e;
      DosError e = replace_named(drive_, a.path, b.path, new_name);
      changed(a.path);
      changed(b.path);
      return fail(e);
    }
  }
  DosError e = rename_named(drive_, a.path, b.path, new_name);
  // For a directory the listings below the old path are dropped, since their keys still begin with
  // the old name.
  changed(a.path, a_dir);
  changed_dir(parent_of(b.path));
  return fail(e);
}

int DriveServer::set_attr_bits(const Resolved& r, uint8_t attr) {
  uint8_t now = r.entry.attr & kSettableAttrs;
  attr &= kSettableAttrs;
  // Comes before may_write(), so asking for what is already there succeeds on a read-only serving
  // too. For an entry of 0x21, a request of 0x31 is the same once masked.
  if (now == attr) return 0;
  if (int e = may_write()) return e;
  DosError e = drive_.set_attributes(r.path, attr);
  changed(r.path);
  return fail(e);
}

void DriveServer::forget_attributes(const char* path) {
  // The kernel keeps the mode it was given; a change of the read-only bit
  // by an attribute call must reach the next stat.
  if (fuse* f = fuse_get_context()->fuse) fuse_invalidate_path(f, path);
}

int DriveServer::writable_entry(Resolved& r) {
  // A host program removes or replaces a read-only entry (the directory's
  // permission decides), so its read-only bit goes first.
  if (!(r.entry.attr & DOS_ATTR_READONLY)) return 0;
  uint8_t attr = r.entry.attr & static_cast<uint8_t>(~DOS_ATTR_READONLY);
  if (int e = set_attr_bits(r, attr)) return e;
  // Keeps the caller's copy in step with the drive, as the listing has been renewed and r has not.
  r.entry.attr = attr;
  return 0;
}

int DriveServer::chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  Call call(*this);
  if (detached_) return -EIO;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  // What FAT cannot keep is taken without effect: only the owner's write
  // bit of a file is kept, as its read-only attribute.
  if (r.root || (r.entry.attr & DOS_ATTR_DIRECTORY)) return 0;
  uint8_t attr = r.entry.attr;
  if (mode & S_IWUSR) {
    attr &= static_cast<uint8_t>(~DOS_ATTR_READONLY);
  } else {
    attr |= DOS_ATTR_READONLY;
  }
  // Unlike the other changes this one answers success when nothing may be written, in line with
  // the other modes taken without effect.
  if (settings_.read_only || stopped_writing_) return 0;
  return set_attr_bits(r, attr);
}

// Stamps an entry through an open handle if there is one, or through a file opened just for this.
// A directory has no handle and goes by its own drive call.
int DriveServer::utimens(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
  Call call(*this);
  if (detached_) return -EIO;
  if (int e = may_write()) return e;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  if (r.root) return 0;
  struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  // No times given means both are set to now.
  if (!tv) tv = now;
  uint16_t time = 0, date = 0, atime = 0, adate = 0;
  bool set_m = tv[1].tv_nsec != UTIME_OMIT, set_a = tv[0].tv_nsec != UTIME_OMIT;
  if (set_m) dos_stamp(stamp_of(tv[1]), time, date);
  if (set_a) dos_stamp(stamp_of(tv[0]), atime, adate);
  if (r.entry.attr & DOS_ATTR_DIRECTORY) {
    if (!set_m) return 0;
    DosError e = drive_.set_dir_time(r.path, time, date);
    changed(r.path);
    // A drive that has no such function cannot stamp directories; the call is then taken without
    // effect.
    return e == DOSERR_INVALID_FUNCTION ? 0 : fail(e);
  }
  Handle* h = handle(fi);
  // A file open for writing takes its entry at close: the stamp goes to it
  // there, or its close would stamp the entry with the time of the close.
  for (auto it = handles_.begin(); !h && it != handles_.end(); ++it) {
    if (it->second.writes && it->second.path == r.path) h = &it->second;
  }
  DriveFile* f = h ? h->file.get() : nullptr;
  std::unique_ptr<DriveFile> own;
  if (!f) {
    if (DosError e = drive_.open(r.path, 0, own)) return fail(e);
    f = own.get();
  }
  DosError e = 0;
  if (set_m) e = f->set_time(time, date);
  // Remembered only for a handle in the table, where open_state() shows the stamp until the close.
  if (!e && set_m && h) {
    h->stamped = true;
    h->time = time;
    h->date = date;
  }
  // FAT keeps only a date for the last access, so the time of day in atime is not used.
  if (!e && set_a) f->set_access_date(adate);
  if (own) {
    DosError c = own->close();
    if (!e) e = c;
  }
  changed(r.path);
  return fail(e);
}

int DriveServer::statfs(struct statvfs* st) {
  Call call(*this);
  if (detached_) return -EIO;
  FreeSpace fs;
  if (DosError e = drive_.free_space(fs)) return fail(e);
  std::memset(st, 0, sizeof *st);
  // Space is counted in clusters: 512 bytes by 4 sectors makes blocks of 2048. Nothing is held in
  // reserve, so free and available are the same.
  st->f_bsize = st->f_frsize = fs.bytes_per_sector * fs.sectors_per_cluster;
  st->f_blocks = fs.total_clusters;
  st->f_bfree = st->f_bavail = fs.free_clusters;
  st->f_namemax = longest_name(drive_);
  if (settings_.read_only || stopped_writing_) st->f_flag |= ST_RDONLY;
  return 0;
}

int DriveServer::getxattr(const char* path, const char* name, char* value, size_t size) {
  Call call(*this);
  if (detached_) return -EIO;
  if (std::strcmp(name, kDosAttrib) != 0) return -ENOTSUP;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  // "0x20" and its NUL, as on host drives.
  char text[16];
  // The count includes the NUL, so 0x20 gives 5. A size of 0 only asks for that length, and a
  // buffer that is too small gets ERANGE.
  int n = std::snprintf(text, sizeof text, "0x%x", r.root ? static_cast<unsigned>(DOS_ATTR_DIRECTORY) : static_cast<unsigned>(r.entry.attr)) + 1;
  if (size == 0) return n;
  if (size < static_cast<size_t>(n)) return -ERANGE;
  std::memcpy(value, text, static_cast<size_t>(n));
  return n;
}

int DriveServer::setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  Call call(*this);
  if (detached_) return -EIO;
  if (std::strcmp(name, kDosAttrib) != 0) return -ENOTSUP;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  // Each entry has its attributes from the start, so a request to create them anew cannot succeed.
  if (flags & XATTR_CREATE) return -EEXIST;
  // The value comes with a length and need not end in a NUL; those it does end in are cut off
  // before parsing.
  std::string text(value, size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  char* end = nullptr;
  // Needs the prefix and at least one digit: "0x21" sets read-only and archive, while "0x" and
  // "0x100" are refused.
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return -EINVAL;
  unsigned long v = std::strtoul(text.c_str() + 2, &end, 16);
  if (!end || *end != '\0' || v > 0xFF) return -EINVAL;
  if (r.root) return 0;
  int e = set_attr_bits(r, static_cast<uint8_t>(v));
  forget_attributes(path);
  return e;
}

int DriveServer::listxattr(const char* path, char* list, size_t size) {
  Call call(*this);
  if (detached_) return -EIO;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  // Names in the list are each ended by a NUL, so this one takes 15 bytes.
  size_t n = std::strlen(kDosAttrib) + 1;
  if (size == 0) return static_cast<int>(n);
  if (size < n) return -ERANGE;
  std::memcpy(list, kDosAttrib, n);
  return static_cast<int>(n);
}

int DriveServer::removexattr(const char* path, const char* name) {
  if (std::strcmp(name, kDosAttrib) != 0) return -ENOTSUP;
  Call call(*this);
  if (detached_) return -EIO;
  Resolved r;
  if (int e = resolve(path, r)) return e;
  if (!r.found) return -ENOENT;
  if (r.root) return 0;
  // The attribute itself cannot go away: removing it clears the four settable bits, and it can
  // still be read afterwards.
  int e = set_attr_bits(r, 0);
  forget_attributes(path);
  return e;
}

// ---- the table FUSE calls ----

namespace {

void* init_server(fuse_conn_info* conn, fuse_config* cfg) {
  // fill_stat() leaves the inode number 0, so FUSE makes up its own.
  cfg->use_ino = 0;
  cfg->nullpath_ok = 0;
  cfg->attr_timeout = 1.0;
  cfg->entry_timeout = 1.0;
  // A name that was not found is asked for again each time, while found names and attributes may
  // be kept by the kernel for one second.
  cfg->negative_timeout = 0;
  // FUSE takes the returned value as private_data for the calls that follow, so the same pointer
  // must go back for self() to work.
  return fuse_get_context()->private_data;
}

// The lambdas capture nothing, which is what lets them become the plain C pointers of the table;
// self() finds the server instead.
fuse_operations make_operations() {
  fuse_operations o{};
  o.init = init_server;
  o.getattr = [](const char* p, struct stat* st, fuse_file_info* fi) { return self().getattr(p, st, fi); };
  o.readdir = [](const char* p, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags f) {
    return self().readdir(p, buf, fill, f);
  };
  o.open = [](const char* p, fuse_file_info* fi) { return self().open(p, fi); };
  o.create = [](const char* p, mode_t m, fuse_file_info* fi) { return self().create(p, m, fi); };
  o.read = [](const char* p, char* buf, size_t n, off_t off, fuse_file_info* fi) { return self().read(buf, n, off, fi); };
  o.write = [](const char* p, const char* buf, size_t n, off_t off, fuse_file_info* fi) {
    return self().write(buf, n, off, fi);
  };
  o.release = [](const char* p, fuse_file_info* fi) { return self().release(fi); };
  o.fsync = [](const char*, int, fuse_file_info*) { return self().fsync(); };
  o.truncate = [](const char* p, off_t size, fuse_file_info* fi) { return self().truncate(p, size, fi); };
  o.unlink = [](const char* p) { return self().unlink(p); };
  o.mkdir = [](const char* p, mode_t) { return self().mkdir(p); };
  o.rmdir = [](const char* p) { return self().rmdir(p); };
  o.rename = [](const char* a, const char* b, unsigned int flags) { return self().rename(a, b, flags); };
  o.chmod = [](const char* p, mode_t m, fuse_file_info* fi) { return self().chmod(p, m, fi); };
  // FAT keeps no owner: a change of it is taken without effect.
  o.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return 0; };
  o.utimens = [](const char* p, const struct timespec tv[2], fuse_file_info* fi) { return self().utimens(p, tv, fi); };
  o.statfs = [](const char*, struct statvfs* st) { return self().statfs(st); };
  o.getxattr = [](const char* p, const char* n, char* v, size_t s) { return self().getxattr(p, n, v, s); };
  o.setxattr = [](const char* p, const char* n, const char* v, size_t s, int f) { return self().setxattr(p, n, v, s, f); };
  o.listxattr = [](const char* p, char* l, size_t s) { return self().listxattr(p, l, s); };
  o.removexattr = [](const char* p, const char* n) { return self().removexattr(p, n); };
  // Links, device files and FIFOs have no place on FAT.
  o.mknod = [](const char*, mode_t, dev_t) { return -EPERM; };
  o.symlink = [](const char*, const char*) { return -EPERM; };
  o.link = [](const char*, const char*) { return -EPERM; };
  return o;
}

}  // namespace

const fuse_operations& DriveServer::operations() {
  // Built at the first use and shared by all servers, as it holds nothing of any one drive. Its
  // address stays good for as long as a mount needs it.
  static const fuse_operations ops = make_operations();
  return ops;
}

}  // namespace veldo::platform::serve
