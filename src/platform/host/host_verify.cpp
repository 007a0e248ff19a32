#include "platform/host/host_verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"

namespace veldo::platform {
namespace {

// Read-backs are compared in pieces of this size.
constexpr size_t kReadBackChunk = 64 * 1024;

// Flushes the pages that hold the range, so that they are clean and the
// host can let them go. File systems without a range flush flush the file.
DosError flush_range(int fd, off_t start, off_t length) {
  if (sync_file_range(fd, start, length,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ESPIPE && errno != EOPNOTSUPP) return DOSERR_WRITE_FAULT;
  return fdatasync(fd) == 0 ? 0 : DOSERR_WRITE_FAULT;
}

}  // namespace

DosError verify_host_write(HostCalls& host, int fd, off_t offset, const void* data, size_t count) {
  if (count == 0) return 0;
  int saved = errno;
  // Whole pages: the host drops only pages wholly inside the range.
  static const off_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  off_t start = offset / page * page;
  off_t end = (offset + static_cast<off_t>(count) + page - 1) / page * page;
  if (DosError e = flush_range(fd, start, end - start)) {
    errno = saved;
    return e;
  }
  posix_fadvise(fd, start, end - start, POSIX_FADV_DONTNEED);

  std::vector<unsigned char> back(count < kReadBackChunk ? count : kReadBackChunk);
  const auto* want = static_cast<const unsigned char*>(data);
  size_t done = 0;
  DosError result = 0;
  while (done < count && result == 0) {
    size_t piece = count - done < back.size() ? count - done : back.size();
    ssize_t n = host.read_back(fd, back.data(), piece, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = DOSERR_WRITE_FAULT;
      break;
    }
    if (std::memcmp(back.data(), want + done, static_cast<size_t>(n)) != 0) result = DOSERR_WRITE_FAULT;
    done += static_cast<size_t>(n);
  }
  errno = saved;
  return result;
}

}  // namespace veldo::platform
