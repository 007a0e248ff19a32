/*
 * Each override hands its call to HostCalls and puts the failure a test asked for in its place or
 * on top of its result.
 */
#include "support/host_doubles.h"

#include <cerrno>

namespace veldo::testing {

int FailingHost::set_xattr(int fd, const char* path, const char* name, const void* value, size_t size) {
  if (xattr_error) return xattr_error;
  return HostCalls::set_xattr(fd, path, name, value, size);
}

ssize_t FailingHost::read_back(int fd, void* buf, size_t count, off_t offset) {
  ssize_t n = HostCalls::read_back(fd, buf, count, offset);
  // Only reads that return data count: from 2, the first leaves 1, the second reaches 0 and is
  // changed, later ones pass.
  if (n > 0 && corrupt_countdown_ > 0 && --corrupt_countdown_ == 0) static_cast<unsigned char*>(buf)[0] ^= 0xFF;
  return n;
}

int FailingHost::close_file(int fd) {
  int r = HostCalls::close_file(fd);
  if (r == 0 && close_error) {
    errno = close_error;
    return -1;
  }
  return r;
}

}  // namespace veldo::testing
