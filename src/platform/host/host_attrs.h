// DOS attributes and stamps of host files.
//
// Read-only is the owner's write permission. Hidden, system and archive
// live in the extended attribute user.DOSATTRIB, in the form Samba, Wine and
// DOSEMU read: the text "0x" and the attribute byte in hex, NUL-terminated
// (Samba's newer binary form starts with the same text, so it reads too).
// Without that attribute a file shows archive, a directory nothing, and a
// name starting with '.' shows hidden. Where the file system keeps no
// extended attributes, a change of hidden, system or archive is refused
// (access denied) instead of being reported done and lost.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/dos/drive.h"
#include "platform/host/host_calls.h"

namespace veldo::platform {

// The stored hidden/system/archive bits of the file at host path (links
// followed), or -1 when it has no user.DOSATTRIB.
int read_dosattrib(const char* host_path);
// The same through an open descriptor.
int read_dosattrib_fd(int fd);
// The same for the entry name of the host directory dir, open as dirfd
// (or -1). Hosts that cannot look relative to a directory are asked by the
// full path: the answer is the same, the look-up slower.
int read_dosattrib_at(int dirfd, const std::string& dir, const std::string& name);
// Stores attr for the file open as fd, or when fd < 0 the one at host_path,
// through the drive's host calls; returns 0 or the host errno.
int write_dosattrib(HostCalls& host, int fd, const char* host_path, uint8_t attr);

// Tests: with false, read_dosattrib_at asks by the full path always, as on
// kernels that cannot look relative to a directory (before Linux 6.13);
// true uses the relative look-up again where the kernel has it.
void relative_dosattrib_reads(bool on);

// The hidden, system and archive bits an entry shows without a stored value.
uint8_t default_hsa(const std::string& host_name, bool directory);

// The DOS attribute byte of an entry from its (followed) stat and stored
// value (stored < 0 for none).
uint8_t dos_attributes(const std::string& host_name, const struct stat& st, int stored);

// Host time to MS-DOS words in local time, 2-second steps, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void to_dos_stamp(time_t t, uint16_t& time, uint16_t& date);
// MS-DOS words (local time) to host time; a zero date word (no day) is
// 1980-01-01 00:00:00.
time_t from_dos_stamp(uint16_t time, uint16_t date);

// Stores the hidden/system/archive bits of attr for the existing entry at
// host path full (through fd when it is 0 or more), which the host has
// just stat'ed as st; nothing is stored when it already shows them.
// Refused (access denied) where they cannot be kept. Storing them leaves
// the permissions as they were: st still serves store_readonly after.
DosError store_hsa(HostCalls& host, const std::string& full, const std::string& host_name, uint8_t attr, int fd,
                   const struct stat& st);
// Read-only is the owner's write permission (all write bits go with it).
DosError store_readonly(const std::string& full, uint8_t attr, const struct stat& st);
// Both of the above for the entry at full, looked at once,
// hidden/system/archive first.
DosError store_attributes(HostCalls& host, const std::string& full, const std::string& host_name, uint8_t attr);

// The MS-DOS error nearest to a host errno. io_error is the code for EIO
// (read fault, write fault or general failure: a critical error).
DosError dos_error_from_errno(int err, DosError io_error = 31);

}  // namespace veldo::platform
