#include "platform/host/host_attrs.h"

#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/machine.h"

namespace veldo::platform {
namespace {

constexpr const char* kDosAttrib = "user.DOSATTRIB";

int parse_dosattrib(const char* buf, ssize_t n) {
  if (n < 3 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return -1;
  char text[16];
  size_t len = 0;
  for (ssize_t i = 2; i < n && len + 1 < sizeof text && buf[i] != '\0'; ++i) text[len++] = buf[i];
  text[len] = '\0';
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 16);
  if (end == text) return -1;
  return static_cast<int>(v & 0xFF);
}

// "0x20" and its NUL, as Samba writes it.
size_t format_dosattrib(uint8_t attr, char* out, size_t size) {
  int n = std::snprintf(out, size, "0x%x", attr);
  return static_cast<size_t>(n) + 1;
}

}  // namespace

int read_dosattrib(const char* host_path) {
  char buf[256];
  int saved = errno;
  ssize_t n = getxattr(host_path, kDosAttrib, buf, sizeof buf);
  errno = saved;
  return parse_dosattrib(buf, n);
}

int read_dosattrib_fd(int fd) {
  char buf[256];
  int saved = errno;
  ssize_t n = fgetxattr(fd, kDosAttrib, buf, sizeof buf);
  errno = saved;
  return parse_dosattrib(buf, n);
}

namespace {

// Linux 6.13 and later look an attribute up relative to a directory. Older
// C libraries do not name the call; its number is the same wherever the
// kernel numbers its calls alike.
#if defined(SYS_getxattrat)
constexpr long kGetXattrAt = SYS_getxattrat;
#elif (defined(__x86_64__) && !defined(__ILP32__)) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv)
constexpr long kGetXattrAt = 464;
#else
constexpr long kGetXattrAt = -1;
#endif

// The argument block of getxattrat.
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// Whether the running kernel has getxattrat; cleared at its first refusal.
bool g_have_getxattrat = kGetXattrAt >= 0;
// Cleared by tests to take the full-path look-up.
bool g_relative_reads = true;

}  // namespace

int read_dosattrib_at(int dirfd, const std::string& dir, const std::string& name) {
  auto by_path = [&] {
    std::string full = dir;
    if (full.empty() || full.back() != '/') full += '/';
    full += name;
    return read_dosattrib(full.c_str());
  };
  if (dirfd < 0 || !g_have_getxattrat || !g_relative_reads) return by_path();
  char buf[256];
  int saved = errno;
  XattrArgs args{reinterpret_cast<uintptr_t>(buf), sizeof buf, 0};
  // The name alone is looked up, not the whole path again: in a listing
  // the look-ups are most of the cost.
  long n = syscall(kGetXattrAt, dirfd, name.c_str(), 0, kDosAttrib, &args, sizeof args);
  int err = errno;
  errno = saved;
  if (n >= 0) return parse_dosattrib(buf, n);
  // No attribute, none kept here, or not readable: the full path would
  // say the same.
  if (err == ENODATA || err == ENOTSUP || err == EACCES) return -1;
  // An older kernel (or a sandbox that refuses the call): every other
  // answer comes from the full path, as it always did.
  if (err == ENOSYS) g_have_getxattrat = false;
  return by_path();
}

void relative_dosattrib_reads(bool on) { g_relative_reads = on; }

namespace {

// The kernel's relative look-ups are used again with every machine reset.
const bool g_hooks_reset_with_machine = [] {
  dos_on_reset_machine([] { g_relative_reads = true; });
  return true;
}();

}  // namespace

int write_dosattrib(HostCalls& host, int fd, const char* host_path, uint8_t attr) {
  char buf[16];
  size_t n = format_dosattrib(attr, buf, sizeof buf);
  return host.set_xattr(fd, host_path, kDosAttrib, buf, n);
}

uint8_t default_hsa(const std::string& host_name, bool directory) {
  uint8_t a = directory ? 0 : DOS_ATTR_ARCHIVE;
  if (!host_name.empty() && host_name[0] == '.') a |= DOS_ATTR_HIDDEN;
  return a;
}

uint8_t dos_attributes(const std::string& host_name, const struct stat& st, int stored) {
  bool dir = S_ISDIR(st.st_mode);
  uint8_t a = dir ? DOS_ATTR_DIRECTORY : 0;
  if (!(st.st_mode & S_IWUSR)) a |= DOS_ATTR_READONLY;
  // A directory's read-only bit is kept with the others (see store_hsa).
  if (dir && stored >= 0 && (stored & DOS_ATTR_READONLY)) a |= DOS_ATTR_READONLY;
  if (stored >= 0) {
    a |= static_cast<uint8_t>(stored) & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE);
  } else {
    a |= default_hsa(host_name, dir);
  }
  return a;
}

void to_dos_stamp(time_t t, uint16_t& time, uint16_t& date) {
  struct tm tm {};
  if (!localtime_r(&t, &tm) || tm.tm_year + 1900 < 1980) {
    date = (1 << 5) | 1;
    time = 0;
    return;
  }
  if (tm.tm_year + 1900 > 2107) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  date = static_cast<uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2));
}

time_t from_dos_stamp(uint16_t time, uint16_t date) {
  // A zero date word (fsck.fat's recovered files) is no day: the host gets
  // the first moment MS-DOS stamps can name, 1980-01-01 00:00:00, not the
  // day before 1980.
  if (date == 0) {
    date = (1 << 5) | 1;
    time = 0;
  }
  struct tm tm {};
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_hour = time >> 11;
  tm.tm_mday = date & 0x1F;
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_year = (date >> 9) + 80;
  // The local time read as if it were UTC, less the zone's offset at that
  // moment (taken again once, for a stamp near a change of offset):
  // localtime_r reads the zone once per run, where mktime would look at
  // /etc/localtime again for every file.
  const time_t as_utc = timegm(&tm);
  time_t t = as_utc;
  for (int k = 0; k < 2; ++k) {
    struct tm local {};
    if (!localtime_r(&t, &local)) return as_utc;
    time_t next = as_utc - local.tm_gmtoff;
    if (next == t) break;
    t = next;
  }
  return t;
}

DosError dos_error_from_errno(int err, DosError io_error) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DOSERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return DOSERR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return DOSERR_ACCESS_DENIED;
    case ENOMEM:
      return DOSERR_INSUFFICIENT_MEMORY;
    case EXDEV:
      return DOSERR_NOT_SAME_DEVICE;
    case EIO:
      return io_error;
    case ENOMEDIUM:
      return DOSERR_NOT_READY;
    default:
      // EACCES, EPERM, EROFS, EEXIST, ENOTEMPTY, EISDIR, EBUSY, ENOSPC ...
      return DOSERR_ACCESS_DENIED;
  }
}

// Stores the hidden/system/archive bits of attr for an existing entry;
// nothing is stored when it already shows them. A directory's read-only
// bit is stored here too and not in its permissions: MS-DOS still creates
// files in a read-only directory, and so must a copy into it.
DosError store_hsa(HostCalls& host, const std::string& full, const std::string& host_name, uint8_t attr, int fd,
                   const struct stat& st) {
  bool dir = S_ISDIR(st.st_mode);
  int stored = fd >= 0 ? read_dosattrib_fd(fd) : read_dosattrib(full.c_str());
  uint8_t kept = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE | (dir ? DOS_ATTR_READONLY : 0);
  uint8_t want = attr & kept;
  uint8_t shown = stored >= 0 ? static_cast<uint8_t>(stored) & kept : default_hsa(host_name, dir);
  if (want == shown) return 0;
  uint8_t value = static_cast<uint8_t>(want | (attr & DOS_ATTR_READONLY) | (dir ? DOS_ATTR_DIRECTORY : 0));
  int err = write_dosattrib(host, fd, full.c_str(), value);
  // No extended attributes here (or none allowed on this kind of file):
  // the change cannot be kept, so it is refused.
  if (err) return err == EIO ? DOSERR_WRITE_FAULT : DOSERR_ACCESS_DENIED;
  return 0;
}

// Read-only is the owner's write permission (all write bits go with it).
// A directory's is stored with its other bits; clearing it also gives back
// the owner's write permission when another program took it.
DosError store_readonly(const std::string& full, uint8_t attr, const struct stat& st) {
  bool want_ro = attr & DOS_ATTR_READONLY;
  bool is_ro = !(st.st_mode & S_IWUSR);
  if (want_ro == is_ro) return 0;
  if (S_ISDIR(st.st_mode) && want_ro) return 0;
  mode_t mode = st.st_mode & 07777;
  mode = want_ro ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (chmod(full.c_str(), mode) != 0) return dos_error_from_errno(errno);
  return 0;
}

DosError store_attributes(HostCalls& host, const std::string& full, const std::string& host_name, uint8_t attr) {
  struct stat st;
  if (::stat(full.c_str(), &st) != 0) return dos_error_from_errno(errno);
  if (DosError e = store_hsa(host, full, host_name, attr, -1, st)) return e;
  return store_readonly(full, attr, st);
}

}  // namespace veldo::platform
