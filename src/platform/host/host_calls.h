// The host calls of a host drive where the host can fail in ways a test
// must be able to show: storing an extended attribute (a file system that
// keeps none), reading back what was written (a medium that returns other
// bytes), closing a file (a full disk or a lost network share fails the
// close). A drive is given them when it is opened (open_host_drive); tests
// give one that fails, as a failing file system stands in for the real one,
// and every other drive makes the calls on the host itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace veldo::platform {

class HostCalls {
 public:
  virtual ~HostCalls() = default;
  // Stores value (size bytes) as the extended attribute name of the file
  // open as fd, or when fd < 0 of the file at path (links followed): 0 or
  // the host errno.
  virtual int set_xattr(int fd, const char* path, const char* name, const void* value, size_t size);
  // The verify switch's read-back: pread of fd, the bytes read or -1 with
  // errno.
  virtual ssize_t read_back(int fd, void* buf, size_t count, off_t offset);
  // Closes the descriptor of a host file: 0 or -1 with errno.
  virtual int close_file(int fd);
};

// The calls made on the host itself, shared by every drive opened without
// calls of its own.
const std::shared_ptr<HostCalls>& host_system_calls();

}  // namespace veldo::platform
