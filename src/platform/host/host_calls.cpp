/*
 * Passes each call straight to the system, with one shared instance for callers that bring none of
 * their own.
 */
#include "platform/host/host_calls.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace veldo::platform {

int HostCalls::set_xattr(int fd, const char* path, const char* name, const void* value, size_t size) {
  int saved = errno;
  // Flags 0 create the attribute or replace its old value; the error leaves only as the result,
  // since errno is restored below.
  int r = (fd >= 0 ? fsetxattr(fd, name, value, size, 0) : setxattr(path, name, value, size, 0)) == 0 ? 0 : errno;
  errno = saved;
  return r;
}

ssize_t HostCalls::read_back(int fd, void* buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }

int HostCalls::close_file(int fd) { return ::close(fd); }

const std::shared_ptr<HostCalls>& host_system_calls() {
  // Built on the first call; the returned reference stays valid until static destruction at exit.
  static const std::shared_ptr<HostCalls> calls = std::make_shared<HostCalls>();
  return calls;
}

}  // namespace veldo::platform
