// Whole copies between two host files: blocks moved inside the kernel
// (holes kept, steps timed so the keyboard is polled often), and what a
// copy carries beyond the bytes (permission bits, owner and group, user
// extended attributes and access lists, the modification time to the
// nanosecond).
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/dos/drive.h"
#include "platform/host/host_calls.h"

namespace veldo::platform {

// The source of a kernel copy, as its file knows it.
struct KernelSource {
  int fd = -1;
  // The size the host gave when the file was opened for reading only (0
  // for files whose size the host does not know, /proc); -1 unknown.
  int64_t size_at_open = -1;
  // Whether it had holes when opened (fewer blocks than its size needs).
  bool sparse = false;
  // Read by kernel copies alone, from its start, so far: copied then says
  // where its position is.
  bool copied_only = true;
  int64_t copied = 0;
};

// One step of a copy from in to the host file out_fd inside the kernel
// (step filled, in.copied advanced); false when the kernel cannot copy
// between the two (or the disk is full before a byte moved) and the step
// is to go through a buffer, nothing having been moved.
bool kernel_transfer(KernelSource& in, int out_fd, TransferStep& step);

// What a whole copy gives its destination (open as out_fd, whose status
// at its creation is made) from the source open as in_fd with status st:
// owner and group where the process may set them, the permission bits
// (set-user and set-group bits only with the owner), the user extended
// attributes other than user.DOSATTRIB (which the drive writes for the
// copy's own DOS attributes) and the POSIX access lists. What the
// destination refuses is left out: the copy is still a copy of the data.
// Whether the permission bits were given.
// The attributes are stored through out_host, the destination drive's host
// calls.
bool carry_host_metadata(int in_fd, const struct stat& st, int out_fd, const struct stat& made, HostCalls& out_host);

}  // namespace veldo::platform
