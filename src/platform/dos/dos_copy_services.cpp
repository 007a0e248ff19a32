// The services a copy or a move relies on beyond the plain file calls: a
// file of unique name to write into, putting it in place of the old one,
// moving blocks between two handles, and telling links and identical or
// nested entries apart.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/machine.h"

namespace veldo::platform {
namespace {

constexpr int kFirstFileHandle = 5;
// Names tried for a unique file before giving up.
constexpr int kTempAttempts = 64;

DriveFile* file_at(int handle) {
  auto& h = machine().handles;
  if (handle < kFirstFileHandle || handle >= static_cast<int>(h.size())) return nullptr;
  return h[handle].get();
}

int free_handle() {
  auto& h = machine().handles;
  for (int i = kFirstFileHandle; i < static_cast<int>(h.size()); ++i) {
    if (!h[i]) return i;
  }
  return -1;
}

// "VDxxxxxx.$$$": eight characters MS-DOS accepts, told apart as a copy in
// progress by its extension.
void temp_name(uint32_t n, char out[13]) { std::snprintf(out, 13, "VD%06X.$$$", n & 0xFFFFFFu); }

uint32_t temp_seed() {
  static uint32_t counter = 0;
  return static_cast<uint32_t>(getpid()) * 2654435761u + ++counter * 40503u;
}

// Moves one block through the buffer with the drives' own calls.
long copy_through(DosCall& call, DriveFile* in, DriveFile* out, void* buffer, unsigned count, long* written) {
  uint32_t got = 0;
  if (DosError e = in->read(buffer, count, got)) {
    *written = 0;
    return call.fail(e);
  }
  if (got == 0) {
    *written = 0;
    return 0;
  }
  uint32_t put = 0;
  if (DosError e = out->write(buffer, got, put)) {
    *written = -1;
    call.fail(e);
    return static_cast<long>(got);
  }
  *written = static_cast<long>(put);
  return static_cast<long>(got);
}

}  // namespace

DosError Drive::identity_chain(const DosPath& path, std::vector<std::string>& ids) {
  // Without host identities the drive itself and the DOS path tell
  // entries apart.
  char self[32];
  std::snprintf(self, sizeof self, "drive:%p:", static_cast<void*>(this));
  ids.clear();
  DirEntry e;
  ids.push_back(path.empty() || stat(path, e) == 0 ? self + join_dos_path(path) : std::string());
  for (size_t n = path.size(); n-- > 0;) {
    ids.push_back(self + join_dos_path(DosPath(path.begin(), path.begin() + static_cast<long>(n))));
  }
  return 0;
}

DosError Drive::replace(const DosPath& from, const DosPath& to) {
  DirEntry old;
  DosError e = stat(to, old);
  if (e == 0) {
    if (old.attr & (DOS_ATTR_DIRECTORY | DOS_ATTR_READONLY | DOS_ATTR_VOLUME)) return DOSERR_ACCESS_DENIED;
    // The new file is complete: the old one goes, then the new takes its
    // name. Cut off between the two, the new data stays under its own name.
    if (DosError r = remove(to)) return r;
  } else if (e != DOSERR_FILE_NOT_FOUND) {
    return e;
  }
  return rename(from, to);
}

}  // namespace veldo::platform

using namespace veldo::platform;

int dos_create_temp(char* path, int attr) {
  DosCall call;
  size_t len = std::strlen(path);
  if (len == 0 || (path[len - 1] != '\\' && path[len - 1] != '/')) return call.fail(DOSERR_PATH_NOT_FOUND);
  int handle = free_handle();
  if (handle < 0) return call.fail(DOSERR_TOO_MANY_OPEN_FILES);
  uint32_t seed = temp_seed();
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    char name[13];
    temp_name(seed + static_cast<uint32_t>(attempt) * 7919u, name);
    std::strcpy(path + len, name);
    DosTarget t;
    if (DosError e = resolve_dos_path(path, false, false, t)) {
      path[len] = '\0';
      return call.fail(e);
    }
    DirEntry existing;
    if (t.d->stat(t.path, existing) == 0) continue;
    std::unique_ptr<DriveFile> f;
    if (DosError e = t.d->create(t.path, static_cast<uint8_t>(attr & 0x27), f)) {
      path[len] = '\0';
      return call.fail(e);
    }
    machine().handles[handle] = std::move(f);
    return handle;
  }
  path[len] = '\0';
  return call.fail(DOSERR_ACCESS_DENIED);
}

int dos_replace(const char* from, const char* to) {
  DosCall call;
  DosTarget a, b;
  if (DosError e = resolve_dos_path(from, false, false, a)) return call.fail(e);
  if (DosError e = resolve_dos_path(to, false, false, b)) return call.fail(e);
  if (a.drive != b.drive) return call.fail(DOSERR_NOT_SAME_DEVICE);
  if (a.path.empty() || b.path.empty()) return call.fail(DOSERR_ACCESS_DENIED);
  if (DosError e = a.d->replace(a.path, b.path)) return call.fail(e);
  return 0;
}

long dos_copy_block(int from, int to, void* buffer, unsigned count, long* written) {
  DosCall call;
  DriveFile* in = file_at(from);
  DriveFile* out = file_at(to);
  if (!in || !out) {
    *written = -1;
    return call.fail(DOSERR_INVALID_HANDLE);
  }
  int in_fd = in->host_fd(), out_fd = out->host_fd();
  // With the verify switch on, every write goes through the drive, which
  // reads it back.
  if (in_fd >= 0 && out_fd >= 0 && !machine().verify) {
    if (in->at_size_at_open()) {
      *written = 0;
      return 0;
    }
    for (;;) {
      ssize_t n = copy_file_range(in_fd, nullptr, out_fd, nullptr, count, 0);
      if (n > 0) {
        in->note_host_copied(n);
        *written = n;
        return n;
      }
      // Nothing moved: the end of the file, or a file whose size the host
      // does not know (/proc): a plain read tells which. A file that had
      // a size when it was opened is at its end.
      if (n == 0) {
        if (in->host_size_at_open() > 0) {
          *written = 0;
          return 0;
        }
        break;
      }
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        // A full disk is a short write, as MS-DOS reports it.
        *written = 0;
        return 1;
      }
      // Not between these two files (other file systems, old kernels): the
      // block goes through the buffer.
      break;
    }
  }
  return copy_through(call, in, out, buffer, count, written);
}

int dos_is_link(const char* path) {
  DosCall call;
  DosTarget t;
  if (DosError e = resolve_dos_path(path, false, false, t)) return call.fail(e);
  if (t.path.empty()) return 0;
  return t.d->is_link(t.path) ? 1 : 0;
}

int dos_path_relation(const char* a, const char* b) {
  DosCall call;
  DosTarget ta, tb;
  if (resolve_dos_path(a, false, false, ta) != 0 || resolve_dos_path(b, false, false, tb) != 0) return 0;
  std::vector<std::string> ia, ib;
  if (ta.d->identity_chain(ta.path, ia) != 0 || tb.d->identity_chain(tb.path, ib) != 0) return 0;
  if (ia.empty() || ia[0].empty() || ib.empty()) return 0;
  if (ib[0] == ia[0]) return 1;
  for (size_t k = 1; k < ib.size(); ++k) {
    if (ib[k] == ia[0]) return 2;
  }
  return 0;
}
