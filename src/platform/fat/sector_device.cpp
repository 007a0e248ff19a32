#include "platform/fat/sector_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/drive.h"

namespace veldo::platform::fat {

namespace {

StoreStamp stamp_of(const struct stat& st) {
  StoreStamp s;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.inode = st.st_ino;
  return s;
}

IoStatus map_write_errno(int e) {
  if (e == EROFS || e == EACCES || e == EPERM) return DOSERR_WRITE_PROTECT;
  return DOSERR_WRITE_FAULT;
}

// Why the host gave no writable descriptor, for the reason line.
const char* protect_reason_of(int e) {
  if (e == EROFS) return "read-only mount";
  return "file mode";
}

}  // namespace

std::string host_error_name(int e) {
  switch (e) {
    case ENOSPC: return "ENOSPC";
    case EIO: return "EIO";
    case EDQUOT: return "EDQUOT";
    case EFBIG: return "EFBIG";
    case EROFS: return "EROFS";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    default: return "errno " + std::to_string(e);
  }
}

std::unique_ptr<HostImageFile> HostImageFile::open(const std::string& path, std::string& reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<HostImageFile> f(new HostImageFile(path, fd));
  f->seen_ = f->held_stamp();
  return f;
}

StoreStamp HostImageFile::held_stamp() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return {};
  return stamp_of(st);
}

bool HostImageFile::changed_elsewhere() {
  if (own_writes_) return false;  // inside one of our operations
  StoreStamp now = held_stamp();
  if (now == seen_) return false;
  seen_ = now;
  return true;
}

void HostImageFile::settle() {
  if (!settle_deferred_) settle_now();
}

void HostImageFile::settle_now() {
  if (!own_writes_) return;
  own_writes_ = false;
  seen_ = held_stamp();
}

HostImageFile::~HostImageFile() {
  // Nothing is pending here: every write went out with pwrite, whose errors
  // its caller got; the close at unmount has no one left to tell.
  if (wfd_ >= 0) ::close(wfd_);
  if (fd_ >= 0) ::close(fd_);  // releases a lock still held
}

uint64_t HostImageFile::size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

IoStatus HostImageFile::read_at(uint64_t offset, void* buf, size_t count) {
  auto* p = static_cast<uint8_t*>(buf);
  while (count > 0) {
    ssize_t n = ::pread(fd_, p, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return DOSERR_READ_FAULT;
    }
    if (n == 0) return DOSERR_SECTOR_NOT_FOUND;  // the file got shorter
    p += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return 0;
}

IoStatus HostImageFile::prepare_write() {
  // A container's mark counts even after a write opened the file.
  if (read_only_) {
    note_write_protected(protect_reason_);
    return DOSERR_WRITE_PROTECT;
  }
  if (wfd_ >= 0) return 0;
  // An image nobody may write (chmod 444) is a write-protected disk also
  // to root, whom the host would let write it.
  struct stat st;
  if (fstat(fd_, &st) == 0 && (st.st_mode & 0222) == 0) {
    protect("file mode");
    note_write_protected(protect_reason_);
    return DOSERR_WRITE_PROTECT;
  }
  wfd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (wfd_ < 0) {
    int e = errno;
    failure_ = host_error_name(e);
    IoStatus status = map_write_errno(e);
    // A refusal of the host's lasts (a read-only mount, the file's
    // mode); another failure is tried again at the next write.
    if (status == DOSERR_WRITE_PROTECT) {
      protect(protect_reason_of(e));
      note_write_protected(protect_reason_);
    }
    return status;
  }
  return 0;
}

IoStatus HostImageFile::write_at(uint64_t offset, const void* buf, size_t count) {
  if (IoStatus s = prepare_write()) return s;
  const auto* p = static_cast<const uint8_t*>(buf);
  while (count > 0) {
    unsynced_ = true;
    ssize_t n = ::pwrite(wfd_, p, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      failure_ = host_error_name(e);
      IoStatus status = map_write_errno(e);
      if (status == DOSERR_WRITE_PROTECT) note_write_protected(protect_reason_of(e));
      return status;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  own_writes_ = true;
  return 0;
}

IoStatus HostImageFile::lock() {
  if (locks_ == 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) return DOSERR_LOCK_VIOLATION;
  ++locks_;
  return 0;
}

IoStatus HostImageFile::unlock() {
  if (locks_ == 0) return DOSERR_INVALID_FUNCTION;
  if (--locks_ == 0) ::flock(fd_, LOCK_UN);
  return 0;
}

StoreStamp HostImageFile::stamp() {
  // The path, not the descriptor: another program may have replaced the file.
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) return {};
  return stamp_of(st);
}

void HostImageFile::refresh() {
  if (locks_ > 0) return;
  struct stat now, held;
  if (::stat(path_.c_str(), &now) != 0 || fstat(fd_, &held) != 0) return;
  if (now.st_ino == held.st_ino && now.st_dev == held.st_dev) return;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::close(fd_);
  fd_ = fd;
  if (wfd_ >= 0) ::close(wfd_);
  wfd_ = -1;
  read_only_ = marked_;
  seen_ = held_stamp();
}

IoStatus RegionDevice::read(uint64_t sector, uint32_t count, void* buf) {
  if (sector > count_ || count > count_ - sector) return DOSERR_SECTOR_NOT_FOUND;
  return store_.read_at(offset_ + sector * sector_size_, buf, static_cast<size_t>(count) * sector_size_);
}

IoStatus RegionDevice::write(uint64_t sector, uint32_t count, const void* buf) {
  // Never a byte outside the volume, whatever the caller computed.
  if (sector > count_ || count > count_ - sector) return DOSERR_SECTOR_NOT_FOUND;
  return store_.write_at(offset_ + sector * sector_size_, buf, static_cast<size_t>(count) * sector_size_);
}

IoStatus MappedDevice::read(uint64_t sector, uint32_t count, void* buf) {
  if (sector > offsets_.size() || count > offsets_.size() - sector) return DOSERR_SECTOR_NOT_FOUND;
  auto* p = static_cast<uint8_t*>(buf);
  for (uint32_t i = 0; i < count; ++i, p += sector_size_) {
    if (IoStatus s = store_.read_at(offsets_[sector + i], p, sector_size_)) return s;
  }
  return 0;
}

IoStatus MappedDevice::write(uint64_t sector, uint32_t count, const void* buf) {
  if (sector > offsets_.size() || count > offsets_.size() - sector) return DOSERR_SECTOR_NOT_FOUND;
  const auto* p = static_cast<const uint8_t*>(buf);
  for (uint32_t i = 0; i < count; ++i, p += sector_size_) {
    if (IoStatus s = store_.write_at(offsets_[sector + i], p, sector_size_)) return s;
  }
  return 0;
}

}  // namespace veldo::platform::fat
