// One drive served as a host file system through FUSE: the file system calls
// of every host program turned into the drive's own services, so that the
// FAT drive's write order, barriers and damage checks hold for them as they
// do for the program. One mutex runs the calls one at a time.
#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 31
#endif
#include <fuse.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/fat/sector_device.h"

namespace veldo::platform::fat {
class FatDrive;
}

namespace veldo::platform::serve {

struct ServerSettings {
  bool read_only = false;
  // Where messages go (a served image's stderr lines); empty for none.
  std::string image_name;
  bool messages = true;
};

class DriveServer {
 public:
  // drive stays the caller's; fat is the same drive when it is an image
  // drive (for its store's stamp), else nullptr.
  DriveServer(Drive& drive, fat::FatDrive* fat, ServerSettings settings);
  ~DriveServer();

  // The FUSE operations; private_data must be this server.
  static const fuse_operations& operations();

  // Every file still open closed, what is held back written to the disk
  // (a disk reset). Called at unmount.
  void finish();
  // From now on every call fails with EIO and the drive is left alone: the
  // program takes it back while a job a host command left behind may still
  // hold the mount. Files still open are closed first.
  void detach();
  // The timer's work: a group of held writes put out when it is due; with
  // flush, everything written since the last time put on the disk.
  void tick(bool flush);
  bool read_only() const { return settings_.read_only; }

  // ---- the calls, errno values negated ----
  int getattr(const char* path, struct stat* st, fuse_file_info* fi);
  int readdir(const char* path, void* buf, fuse_fill_dir_t fill, fuse_readdir_flags flags);
  int open(const char* path, fuse_file_info* fi);
  int create(const char* path, mode_t mode, fuse_file_info* fi);
  int read(char* buf, size_t size, off_t offset, fuse_file_info* fi);
  int write(const char* buf, size_t size, off_t offset, fuse_file_info* fi);
  int release(fuse_file_info* fi);
  int fsync();
  int truncate(const char* path, off_t size, fuse_file_info* fi);
  int unlink(const char* path);
  int mkdir(const char* path);
  int rmdir(const char* path);
  int rename(const char* from, const char* to, unsigned int flags);
  int chmod(const char* path, mode_t mode, fuse_file_info* fi);
  int utimens(const char* path, const struct timespec tv[2], fuse_file_info* fi);
  int statfs(struct statvfs* st);
  int getxattr(const char* path, const char* name, char* value, size_t size);
  int setxattr(const char* path, const char* name, const char* value, size_t size, int flags);
  int listxattr(const char* path, char* list, size_t size);
  int removexattr(const char* path, const char* name);

 private:
  struct Handle {
    std::unique_ptr<DriveFile> file;
    DosPath path;
    bool writes = false;
    bool created = false;  // made by this open: removed when a write failed
    bool failed = false;
    // A stamp given while open, which the entry takes at close.
    bool stamped = false;
    uint16_t time = 0, date = 0;
  };
  // One directory as listed: its entries with their host names.
  struct Listing {
    std::vector<DirEntry> entries;
    std::vector<std::string> host_names;
    std::vector<bool> alive;  // false: removed since it was listed
    size_t live = 0;
    std::unordered_map<std::string, size_t> by_host, by_folded, by_dos;
    void add(const DirEntry& e, std::string host_name);
    void drop(const std::string& dos_name);
  };
  // A host path resolved: the DOS path; found when its last part exists
  // (entry then holds it; the root has a directory entry of its own).
  struct Resolved {
    DosPath path;
    DirEntry entry;
    bool found = false;
    bool root = false;
  };

  // 0 or -errno; a missing last part is no error (found false), a missing
  // directory above it is ENOENT. new_name: the DOS name a missing last part
  // gets (empty when it cannot be one).
  int resolve(const char* host_path, Resolved& out);
  int new_name_for(const DosPath& dir, const std::string& host_part, std::string& dos_name);
  Listing* listing(const DosPath& dir, int& error);
  // Before a call that writes: refused on a read-only server, and when
  // another program changed the image (which also stops every later write).
  int may_write();
  // Before any call: notices another program's change of the image.
  void watch_image();
  // After a call that changed the entry at path: its directory's listing
  // takes the entry as it is now (tree: a directory renamed or removed, the
  // listings below it dropped); the volume is dirty.
  void changed(const DosPath& path, bool tree = false);
  // After a call that changed a directory's entries in ways one entry
  // cannot tell (a rename under a new name): its listing dropped.
  void changed_dir(const DosPath& dir);
  void fill_stat(const DirEntry& e, bool root, struct stat* st);
  Handle* handle(fuse_file_info* fi);
  // The size and stamp of a file open for writing at path, which its entry
  // gets at close: false when none is open.
  bool open_state(const DosPath& path, DirEntry& e);
  int set_attr_bits(const Resolved& r, uint8_t attr);
  int writable_entry(Resolved& r);
  void forget_attributes(const char* path);

  // One call at a time; at its end the image's stamp is taken as the one
  // our own writes left, so that any other change is another program's.
  struct Call {
    explicit Call(DriveServer& s);
    ~Call();
    DriveServer& server;
    std::lock_guard<std::mutex> lock;
  };

  Drive& drive_;
  fat::FatDrive* fat_;
  fat::StoreStamp stamp_;
  bool stamp_known_ = false;
  bool latch_told_ = false;
  ServerSettings settings_;
  std::mutex mutex_;
  bool detached_ = false;
  bool stopped_writing_ = false;
  bool dirty_ = false;
  uint64_t next_handle_ = 1;
  std::map<uint64_t, Handle> handles_;
  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace veldo::platform::serve
