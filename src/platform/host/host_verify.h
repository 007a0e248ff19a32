// The verify switch on host drives: what a write put on the disk is read
// back from the disk and compared, as MS-DOS has the disk driver verify
// each write.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "platform/dos/drive.h"
#include "platform/host/host_calls.h"

namespace veldo::platform {

// Flushes the count bytes written at offset of the host file fd, drops them
// from the host's page cache and reads them back from the disk (through the
// drive's host calls). 0 when they
// read back as data; a write fault when they differ, cannot be flushed or
// cannot be read back whole.
DosError verify_host_write(HostCalls& host, int fd, off_t offset, const void* data, size_t count);

}  // namespace veldo::platform
