// A host that fails as real ones do, for host drives opened over it
// (open_host_drive(root, host)): a file system that keeps no extended
// attributes, a medium that reads back other bytes than were written, a
// close that fails on a full disk or a lost network share. Everything it is
// not told to fail goes to the host itself.
#pragma once

#include "platform/host/host_calls.h"

namespace veldo::testing {

class FailingHost : public platform::HostCalls {
 public:
  // Every store of an extended attribute fails with this host error (0:
  // stored as the host stores it).
  int xattr_error = 0;
  // Every close of a host file closes it and then fails with this host
  // error (0: as the host closes).
  int close_error = 0;
  // The nth read-back of the verify switch from now (1 = the next) returns
  // its first byte changed; 0 none.
  void corrupt_read_back(int nth) { corrupt_countdown_ = nth; }

  int set_xattr(int fd, const char* path, const char* name, const void* value, size_t size) override;
  ssize_t read_back(int fd, void* buf, size_t count, off_t offset) override;
  int close_file(int fd) override;

 private:
  int corrupt_countdown_ = 0;
};

}  // namespace veldo::testing
