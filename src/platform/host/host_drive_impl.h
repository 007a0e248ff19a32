// The host-directory drive, for the platform code that needs more of it
// than the Drive interface (host paths to DOS paths, start-up).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/dos/copy_names.h"
#include "platform/host/host_calls.h"
#include "platform/host/host_names.h"

namespace veldo::platform {

// One directory's names: host names in the order the host lists them,
// their DOS names, and the look-up by DOS name. Searches share it with the
// cache: a search goes on over the names it began with.
//
// A map outlives a disk reset when its directory had not changed for a
// while when it was read (settled): the reset then costs one look at the
// directory's identity and stamps, not a new reading. A directory changed
// just before it was read may change again within the same tick of the
// host's clock without its stamps showing it, so its map goes with the
// reset.
// A descriptor of a directory kept open by its name map; closed with it.
// A copy of the map has none (the descriptor has one owner).
class KeptDirFd {
 public:
  KeptDirFd() = default;
  KeptDirFd(const KeptDirFd&) {}
  KeptDirFd& operator=(const KeptDirFd&) = delete;
  ~KeptDirFd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1);
  // Takes over other's descriptor.
  void take(KeptDirFd& other) {
    reset();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  // How many are open, over all host drives.
  static size_t open_count();

 private:
  int fd_ = -1;
};

struct HostNameMap {
  // Unique for each reading of a directory (copies made to add an entry
  // keep it: their indexes stay those of the reading).
  uint64_t id = 0;
  // The directory, open while its map is one of the few kept with a
  // descriptor (-1 otherwise): its entries are looked at and changed
  // relative to it, and while the path was checked since the last disk
  // reset (path_checked) the map is checked by one look at it, not at its
  // whole path.
  KeptDirFd fd;
  bool path_checked = false;
  // The command (dos_command_epoch) and the drive's trust generation the
  // map was last checked against the host in: while both are the same the
  // map is used as it is, with no look at the directory; the drive's own
  // writes patch it in place (their stamps are then behind the directory's,
  // so the first check of a later command reads it again).
  uint64_t trusted_epoch = 0;
  uint64_t trusted_gen = 0;
  // The drive added or removed an entry since the reading: mtime and ctime
  // are behind the directory's own.
  bool own_changes = false;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  struct timespec ctime {};
  bool settled = false;
  // How long after a change stamps can be trusted to show the next one:
  // more than the file system's step in its stamps (2 s on FAT).
  struct timespec margin {};
  std::vector<std::string> host;
  std::vector<std::string> dos;
  std::vector<std::array<char, 11>> form;
  // The entry's type as the directory read gave it (DT_*; DT_UNKNOWN where
  // the file system tells none). Entries added later may have none: a name
  // past the end of this is of unknown type.
  std::vector<uint8_t> type;
  DosNameIndex by_dos;
  // Per entry, the stored attributes last read (kStoredUnknown before the
  // first reading, or when it may be stale) and a key made of the inode and
  // change time (nanoseconds) they were read at: setting an extended
  // attribute changes the change time, so while the key is the same (and the
  // change was settled when read) the value is still right. Made when a
  // search first looks an entry up; two parallel arrays (10 bytes an entry)
  // because a directory of 100,000 names keeps one for each.
  static constexpr int16_t kStoredUnknown = INT16_MIN;
  std::vector<uint64_t> stored_key;
  std::vector<int16_t> stored;
  // Whether the directory is reached through a link below the drive's root
  // (1), not (0), or not yet asked (-1): asked once per reading, not at
  // every removal.
  int8_t below_link = -1;
};

// What the searches of a drive last handed out: each entry with the host's
// status of it (lstat), so that a call on the same entry that follows in the
// same command (its attributes asked for or set, a delete, an open) uses
// them without resolving or looking at it again. An entry leaves when the
// drive changes it; all of them are worthless once the command ends or
// another host drive writes (the epoch and generation they were taken in).
struct FoundEntry {
  uint64_t map_id = 0;
  uint32_t index = 0;
  uint64_t epoch = 0;
  uint64_t gen = 0;
  struct stat st {};
  DirEntry entry;
};

class FoundEntries {
 public:
  // The look-ahead of find next keeps one entry beyond the one a program
  // works on; a few more cover a search inside a walk.
  static constexpr size_t kSlots = 4;
  void note(uint64_t map_id, uint32_t index, uint64_t gen, const struct stat& st, const DirEntry& e);
  const FoundEntry* find(uint64_t map_id, uint32_t index, uint64_t gen) const;
  void drop(uint64_t map_id, uint32_t index);
  void clear() { slots_ = {}; }

 private:
  std::array<FoundEntry, kSlots> slots_{};
  size_t next_ = 0;
};

// An entry the drive removed keeps its place in its directory's map with
// an empty host name (searches and look-ups pass over it), so the others
// keep their indexes and names.
inline bool removed_entry(const HostNameMap& m, uint32_t at) { return m.host[at].empty(); }

// The key of an entry's stored attributes: for one inode a different change
// time always gives a different key.
inline uint64_t stored_attr_key(uint64_t ino, int64_t ctime_ns) {
  return ino * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(ctime_ns);
}

// Whether a stamp lies more than margin before now.
bool settled_stamp(const struct timespec& stamp, const struct timespec& now, const struct timespec& margin);

class HostDrive final : public Drive {
 public:
  // host: the host calls its files and attributes go through.
  HostDrive(std::string root, std::shared_ptr<HostCalls> host);

  const std::string& root() const { return root_; }

  DosError find(const DosPath& dir, const char* pattern, std::vector<DirEntry>& out) override;
  DosError search(const DosPath& dir, const char* pattern, std::unique_ptr<DriveSearch>& out) override;
  DosError search_admitted(const DosPath& dir, const char* pattern, int attr,
                           std::unique_ptr<DriveSearch>& out) override;
  DosError stat(const DosPath& path, DirEntry& out) override;
  bool is_directory(const DosPath& path) override;
  DosError open(const DosPath& path, int mode, std::unique_ptr<DriveFile>& out) override;
  DosError create(const DosPath& path, uint8_t attr, std::unique_ptr<DriveFile>& out) override;
  DosError remove(const DosPath& path) override;
  DosError rename(const DosPath& from, const DosPath& to) override;
  DosError rename_case(const DosPath& path, const std::string& typed) override;
  DosError make_dir(const DosPath& path) override;
  DosError remove_dir(const DosPath& path) override;
  DosError set_attributes(const DosPath& path, uint8_t attr) override;
  DosError set_dir_time(const DosPath& path, uint16_t time, uint16_t date) override;
  DosError free_space(FreeSpace& out) override;
  DosError free_space_at(const DosPath& dir, FreeSpace& out) override;
  void reset() override;
  std::string host_path(const DosPath& path) override;
  // For copies (host_copy_support.cpp).
  bool is_link(const DosPath& path) override;
  DosError identity_chain(const DosPath& path, std::vector<std::string>& ids) override;
  DosError replace(const DosPath& from, const DosPath& to) override;
  DosError entry_version(const DosPath& path, std::string& out) override;
  DosError move_to(const DosPath& from, Drive& dest, const DosPath& to) override;
  DosError carry_dir_to(const DosPath& from, Drive& dest, const DosPath& to, bool whole) override;
  DosError copy_link_to(const DosPath& from, Drive& dest, const DosPath& to, LinkCopy& how) override;

  // The DOS components of host components below the root (each name as
  // the directory lists it). False when one of them does not exist.
  bool dos_components(const std::vector<std::string>& host_components, DosPath& out);
  // The DOS name of entry c of dir told without reading dir, when it can be.
  std::optional<std::string> plain_name_unread(const std::string& dir, const std::string& c);

 private:
  using NameMap = HostNameMap;

  // The name map of the host directory dir, from the cache while the
  // directory's identity, modification and change times are unchanged.
  // One look at the directory (stat) when the map is kept.
  // A directory not read yet is opened relative to parent_fd (its parent's
  // descriptor, -1 for none) as name.
  DosError name_map(const std::string& dir, std::shared_ptr<NameMap>& out, int parent_fd = -1,
                    const std::string* name = nullptr);
  // The host path and name map of the directory of the first count
  // components of path. A directory reached before is looked at once, by
  // its host path: names given stay with their entries, so while that path
  // leads to the same directory the DOS path still names it. Otherwise
  // every directory from the root down is looked at.
  DosError dir_map(const DosPath& path, size_t count, std::string& host, std::shared_ptr<NameMap>& out);
  // The host path of the first count components of path. When all but the
  // last exist and the last does not, the result is DOSERR_FILE_NOT_FOUND
  // and host is left at the parent's path.
  DosError resolve(const DosPath& path, size_t count, std::string& host);
  // The parent's host path and the host name of path's last component
  // (empty when it does not exist yet).
  // map (when given) gets the parent's name map.
  DosError resolve_parent(const DosPath& path, std::string& parent, std::string& name, uint32_t& index,
                          std::shared_ptr<NameMap>* map = nullptr);
  // The kept descriptor of host directory dir (-1 when it has none).
  int dir_fd(const std::string& dir) const;
  // A look at directory dir: through its kept descriptor when it has one.
  int stat_dir(const std::string& dir, struct stat& st) const;
  void forget(const std::string& dir);
  // Whether the kept map m of dir still holds at the start of a command
  // (one look at the directory); error gets the path's own failure.
  bool kept_map_holds(NameMap& m, const std::string& dir, DosError& error);
  // The DOS names of a map just read: the names given in dir before (or
  // through its last listing) kept, and what is given now remembered.
  void name_entries(const std::string& dir, const std::shared_ptr<NameMap>& m);
  // The modification time of host directory dir as a map trusted in this
  // command and unchanged since its reading holds it; false when none does.
  bool known_mtime(const std::string& dir, time_t& out);
  // Whether map m was checked within this command and no other host drive
  // of the process wrote since; trust marks it so.
  bool trusted(const NameMap& m);
  void trust(NameMap& m);
  // This drive is about to change the host's directories: the maps it
  // changes it patches or forgets itself; the other host drives check
  // theirs again (each of them sees the write count move).
  void note_own_write();
  void sync_foreign_writes();
  // Keeps fd (the directory just read) open with its map, within the
  // number of directories kept open; closes it when no room is left.
  void keep_dir_fd(NameMap& m, int fd);
  // A new entry made in dir by this drive: the kept name map gets it
  // (host_copy_support.cpp), so that a directory filled file by file is
  // not read again after every file.
  void note_added(const std::string& dir, const std::string& host_name, const std::string& dos_name);
  // Entry index of dir, named host_name, removed by this drive: it leaves
  // the kept name map, the names of the others stay as they were, and the
  // directory is not read again for it. When the map is not the one the
  // removal was resolved in (or the directory is not the same), it goes.
  void note_removed(const std::string& dir, uint32_t index, const std::string& host_name);
  // Whether the host directory parent is reached through a link to a
  // directory below the root. Nothing is deleted there: deleting a linked
  // directory with its subtree would otherwise empty what the link points
  // at, and the DOS calls of such a walk look like any other.
  bool below_link(const std::string& parent);
  bool path_below_link(const std::string& parent);
  // Renames host entry src to the entry new_name of directory tparent on
  // drive dest (this one or another over the same host), never over an
  // entry there: renameat2 with RENAME_NOREPLACE, or a look and a rename
  // where the file system has no such rename. An entry that keeps its host
  // name (keeps_name) shows there under to_dos, claimed in dest's given
  // names and let go again when the rename fails. 0 or the host errno.
  int move_entry(HostDrive& dest, const std::string& src, const std::string& tparent, const std::string& new_name,
                 bool keeps_name, const std::string& to_dos);
  // Names given inside a directory that moved from src to dst go with it.
  void carry_given_names(const std::string& src, const std::string& dst);

  std::string root_;
  std::shared_ptr<HostCalls> host_;
  // The host name a new entry gets for a DOS name: the real name of the
  // entry last looked at under that DOS name on any host drive (so that a
  // copy keeps its source's long name and case), reserved in the parent
  // so that it shows under the DOS name the program asked for; otherwise
  // the DOS name itself. Undone by unclaim when the entry is not made.
  std::string claim_new_name(const std::string& parent, const std::string& dos_name);
  void unclaim(const std::string& parent, const std::string& host_name);

  std::unordered_map<std::string, std::shared_ptr<NameMap>> cache_;
  // Raised when another host drive wrote: every map is checked again.
  uint64_t trust_gen_ = 1;
  // Shared with the searches, which note what they hand out.
  std::shared_ptr<FoundEntries> found_ = std::make_shared<FoundEntries>();
  // The status of entry index of map m as a search handed it out in this
  // command, or nullptr.
  const FoundEntry* found(const NameMap& m, uint32_t index);
  void drop_found(const NameMap& m, uint32_t index) { found_->drop(m.id, index); }
  // The process's count of host-drive writes as this drive last knew it.
  uint64_t writes_seen_ = 0;
  // DOS directory paths (components joined by backslashes) resolved before: the
  // host path and the identity of the directory found there.
  struct ResolvedDir {
    std::string host;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  // Looked up by parts of one key text, without a copy of each part.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, ResolvedDir, TextHash, std::equal_to<>> resolved_;
  // Per directory, the names given so far that differ from the host name
  // (host name to DOS name); kept across disk resets.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> given_;
  // A directory that gave very many names keeps them through its last
  // listing instead (shared with cache_ while that holds it).
  std::unordered_map<std::string, std::shared_ptr<NameMap>> listed_;
  size_t given_count_ = 0;
};

// The version text of a host entry's status (Drive::entry_version): device,
// inode, size and modification time; a directory's identity alone.
std::string host_version(const struct stat& st);

// The host name a new entry gets from the DOS name the program gave.
std::string host_name_for(const std::string& dos_name);

// Shared by the host drive's files (host_drive.cpp, host_search.cpp,
// host_file.cpp).
// dir + '/' + name, without doubling a final '/'.
std::string join(const std::string& dir, const std::string& name);
// The host directory that holds path ("/" for a top-level entry).
std::string parent_of(const std::string& path);
// remember_name (platform/dos/copy_names.h) notes the real host name of an
// entry looked at by its DOS name, for claim_new_name.
// Opens a regular file without ever blocking on a FIFO or a device; anything
// else is refused (access denied).
// opened (when given) gets the file's status as it was opened.
DosError open_regular(std::shared_ptr<HostCalls> host, const std::string& full, int flags, std::unique_ptr<DriveFile>& out,
                      struct stat* opened = nullptr);
// The same for entry name of the directory open as dirfd (full is its
// whole path, used when dirfd is -1).
DosError open_regular_at(std::shared_ptr<HostCalls> host, int dirfd, const std::string& name, const std::string& full, int flags,
                         std::unique_ptr<DriveFile>& out, struct stat* opened = nullptr);
// Marks a file open_regular just made (O_EXCL) as unfinished until it is
// closed: a fatal signal removes it (platform/common/unfinished_files.h).
void note_new_file(DriveFile& file, const std::string& full);
// The descriptor of a file open_regular opened.
int host_file_fd(DriveFile& file);

// Whether the new file at host path full got its permission bits from the
// source of a copy (DriveFile::carry_to); asked once, by replace, which
// then leaves them as they are.
bool take_mode_carried(const std::string& full);

// Tests: how long after a change stamps are trusted (see HostNameMap), in
// nanoseconds, on every file system; -1 (and dos_reset_machine()) goes back
// to the file system's own.
void host_stamp_margin(long nanoseconds);

// Tests: how many directory listings the host drives have read from the
// host so far (dos_reset_machine() counts from 0 again).
uint64_t host_directory_reads();

}  // namespace veldo::platform
