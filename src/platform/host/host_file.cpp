// Files opened on host drives: reads, writes, seeks and stamps through one
// host descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <unordered_set>

#include "platform/common/unfinished_files.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/host/host_attrs.h"
#include "platform/host/host_drive_impl.h"
#include "platform/host/host_transfer.h"
#include "platform/host/host_verify.h"

namespace veldo::platform {
namespace {

// New files whose permission bits a copy gave from its source, by host
// path, until replace puts them in place.
std::unordered_set<std::string>& mode_carried() {
  static std::unordered_set<std::string> paths;
  return paths;
}

void note_mode_carried(const std::string& full) { mode_carried().insert(full); }

const bool g_mode_carried_reset_with_machine = [] {
  dos_on_reset_machine([] { mode_carried().clear(); });
  return true;
}();

// A file opened on a host drive. The stamp set through the handle is
// applied again when the handle closes, so that writes after it do not
// leave the host's own modification time behind.
class HostFile final : public DriveFile {
 public:
  // st: the file as it was opened. A handle opened for reading only gives
  // the stamp it had then (as MS-DOS gives the one of its open file table)
  // without asking the host again.
  HostFile(std::shared_ptr<HostCalls> host, int fd, const struct stat& st, bool read_only)
      : host_(std::move(host)),
        fd_(fd),
        opened_mtime_(st.st_mtime),
        opened_size_(st.st_size),
        sparse_(st.st_blocks * 512 < st.st_size),
        opened_(st),
        read_only_(read_only) {}
  ~HostFile() override {
    note_finished(unfinished_);
    if (fd_ >= 0) host_->close_file(fd_);
  }

  // A new file: removed by a fatal signal until it is closed.
  void note_new(const std::string& full) {
    unfinished_ = note_unfinished(full.c_str());
    new_path_ = full;
  }

  DosError read(void* buf, uint32_t count, uint32_t& done) override {
    copied_only_ = false;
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
    copied_only_ = false;
    done = 0;
    if (count == 0) {
      off_t pos = lseek(fd_, 0, SEEK_CUR);
      if (pos < 0 || ftruncate(fd_, pos) != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
      return 0;
    }
    const auto* p = static_cast<const char*>(buf);
    // The switch is read at every write: it is the system's, and can change
    // while a file is open.
    bool verify = dos_get_verify() != 0;
    off_t start = verify ? lseek(fd_, 0, SEEK_CUR) : 0;
    if (start < 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
    while (done < count) {
      ssize_t n = ::write(fd_, p + done, count - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A full disk is a short write, as MS-DOS reports it.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
        return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
      }
      done += static_cast<uint32_t>(n);
    }
    return verify ? verify_host_write(*host_, fd_, start, p, done) : 0;
  }

  DosError seek(int64_t offset, int origin, uint64_t& position) override {
    // A seek alone (a look at the size) leaves what kernel copies moved as
    // it was: they go on where they stopped once the position is there.
    at_copied_ = false;
    int64_t base = 0;
    if (origin == 1) {
      off_t here = lseek(fd_, 0, SEEK_CUR);
      if (here < 0) return dos_error_from_errno(errno);
      base = here;
    } else if (origin == 2) {
      // The end from the size, so that a refused seek leaves the position.
      struct stat st;
      if (fstat(fd_, &st) != 0) return dos_error_from_errno(errno);
      base = st.st_size;
    }
    // Before the start, or past what a file position can hold.
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return DOSERR_INVALID_FUNCTION;
    off_t r = lseek(fd_, static_cast<off_t>(target), SEEK_SET);
    if (r < 0) return dos_error_from_errno(errno);
    position = static_cast<uint64_t>(r);
    at_copied_ = r == copied_;
    return 0;
  }

  DosError get_time(uint16_t& time, uint16_t& date) override {
    if (stamp_set_) {
      time = stamp_time_;
      date = stamp_date_;
      return 0;
    }
    if (read_only_) {
      to_dos_stamp(opened_mtime_, time, date);
      return 0;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) return dos_error_from_errno(errno);
    to_dos_stamp(st.st_mtime, time, date);
    return 0;
  }

  // The stamp goes on the file when the handle closes, after every write,
  // as MS-DOS writes it into the entry at close: one call for both.
  DosError set_time(uint16_t time, uint16_t date) override {
    stamp_ = from_dos_stamp(time, date);
    stamp_ns_ = 0;
    stamp_time_ = time;
    stamp_date_ = date;
    stamp_set_ = true;
    return 0;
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

  void transfer_to(DriveFile& dest, void* buffer, uint32_t count, TransferStep& step) override {
    // With the verify switch on, every write goes through the drive, which
    // reads it back.
    auto* out = dynamic_cast<HostFile*>(&dest);
    if (out && dos_get_verify() == 0) {
      KernelSource in{fd_, read_only_ ? static_cast<int64_t>(opened_size_) : -1, read_only_ && sparse_, copied_only_ && at_copied_,
                      copied_};
      bool moved = kernel_transfer(in, out->fd_, step);
      copied_ = in.copied;
      if (moved) return;
      // Not between these two files (a file whose size the host does not
      // know, /proc): the step goes through the buffer.
    }
    DriveFile::transfer_to(dest, buffer, count, step);
  }

  DosError carry_to(DriveFile& dest, bool whole) override {
    auto* out = dynamic_cast<HostFile*>(&dest);
    if (!out) return DriveFile::carry_to(dest, whole);
    struct stat now;
    const struct stat* st = &opened_;
    // A file opened for writing may have changed since: asked again.
    if (!read_only_) {
      if (fstat(fd_, &now) != 0) return dos_error_from_errno(errno);
      st = &now;
    }
    if (whole && carry_host_metadata(fd_, *st, out->fd_, out->opened_, *out->host_) && !out->new_path_.empty()) {
      note_mode_carried(out->new_path_);
    }
    out->set_exact_stamp(st->st_mtim);
    return 0;
  }

  bool changed_since_open() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return true;
    return st.st_size != opened_.st_size || st.st_ctim.tv_sec != opened_.st_ctim.tv_sec ||
           st.st_ctim.tv_nsec != opened_.st_ctim.tv_nsec;
  }

  int fd() const { return fd_; }

  WholeRead begin_whole_read() override {
    // The file is read from start to end once.
    if (read_only_ && opened_size_ == 0) return {true, true};
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return {false, true};
  }

  // The stamp a copy takes from a host source: its modification time as
  // it is; the MS-DOS words stay those a handle gives.
  void set_exact_stamp(const struct timespec& mtime) {
    to_dos_stamp(mtime.tv_sec, stamp_time_, stamp_date_);
    stamp_ = mtime.tv_sec;
    stamp_ns_ = mtime.tv_nsec;
    stamp_set_ = true;
  }

  std::string version_at_open() const override { return host_version(opened_); }

  DosError close() override {
    if (fd_ < 0) return 0;
    DosError e = stamp_set_ ? apply_stamp() : 0;
    int r = host_->close_file(fd_);
    fd_ = -1;
    note_finished(unfinished_);
    unfinished_ = -1;
    // A close that fails after writes (delayed allocation, quotas, network
    // file systems) is a failed write: what was written may not be there.
    // The descriptor is gone either way (Linux closes it even on EINTR).
    if (r != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
    return e;
  }

 private:
  DosError apply_stamp() {
    struct timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = stamp_;
    ts[1].tv_nsec = stamp_ns_;
    if (futimens(fd_, ts) != 0) return dos_error_from_errno(errno);
    return 0;
  }

  std::shared_ptr<HostCalls> host_;
  int fd_;
  time_t opened_mtime_;
  off_t opened_size_;
  bool sparse_;
  struct stat opened_;
  bool read_only_;
  int64_t copied_ = 0;        // moved by kernel block copies
  bool copied_only_ = true;  // no read or write of its own yet
  bool at_copied_ = true;    // the position is where kernel copies left it
  int unfinished_ = -1;
  bool stamp_set_ = false;
  time_t stamp_ = 0;
  long stamp_ns_ = 0;
  // The host path of a file made by create (empty for others).
  std::string new_path_;
  uint16_t stamp_time_ = 0, stamp_date_ = 0;
};

}  // namespace

// Opens a regular file without ever blocking on a FIFO or a device.
DosError open_regular(std::shared_ptr<HostCalls> host, const std::string& full, int flags,
                      std::unique_ptr<DriveFile>& out, struct stat* opened) {
  return open_regular_at(std::move(host), -1, full, full, flags, out, opened);
}

DosError open_regular_at(std::shared_ptr<HostCalls> host, int dirfd, const std::string& name, const std::string& full, int flags,
                         std::unique_ptr<DriveFile>& out, struct stat* opened) {
  const int how = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = dirfd >= 0 ? ::openat(dirfd, name.c_str(), how, 0666) : ::open(full.c_str(), how, 0666);
  if (fd < 0) return dos_error_from_errno(errno, DOSERR_GENERAL_FAILURE);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return DOSERR_ACCESS_DENIED;
  }
  // O_NONBLOCK stays: it only kept the open from waiting on a FIFO or a
  // device, and the kernel ignores it for the regular file this is (no
  // fcntl per file to clear it).
  if (opened) *opened = st;
  out = std::make_unique<HostFile>(std::move(host), fd, st, (flags & O_ACCMODE) == O_RDONLY);
  return 0;
}

void note_new_file(DriveFile& file, const std::string& full) { static_cast<HostFile&>(file).note_new(full); }

int host_file_fd(DriveFile& file) { return static_cast<HostFile&>(file).fd(); }

bool take_mode_carried(const std::string& full) { return mode_carried().erase(full) != 0; }

}  // namespace veldo::platform
