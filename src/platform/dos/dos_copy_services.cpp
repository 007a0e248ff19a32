// The services a copy or a move relies on beyond the plain file calls: a
// file of unique name to write into, putting it in place of the old one,
// moving blocks between two handles, and telling links and identical or
// nested entries apart.
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <ctime>

#include "platform/dos/copy_names.h"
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

// Kernel copies between two host files. One call moves what it can within
// kStepBudgetNs, so that the keyboard, polled by the program between calls,
// answers ESC within that and one step; a step's size follows the time the
// last one took, from whole small files up to a gigabyte.
constexpr int64_t kStepMin = 1 << 20;
constexpr int64_t kStepMax = 1 << 30;
constexpr int64_t kStepBudgetNs = 20'000'000;
constexpr int64_t kStepFastNs = 4'000'000;   // a full step this quick doubles
constexpr int64_t kStepSlowNs = 12'000'000;  // a step this slow halves
int64_t g_step = 16 << 20;

int64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One step of at most count bytes from in_fd's position to out_fd's:
// copy_file_range, or sendfile between file systems that cannot copy into
// each other; -1 with errno.
ssize_t kernel_step(int in_fd, int out_fd, size_t count, bool& use_sendfile) {
  for (;;) {
    ssize_t n = use_sendfile ? sendfile(out_fd, in_fd, nullptr, count)
                             : copy_file_range(in_fd, nullptr, out_fd, nullptr, count, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (!use_sendfile && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      use_sendfile = true;
      continue;
    }
    return -1;
  }
}

// The source is at a hole (a file opened with holes): both files skip to
// the next data, the copy keeping the hole. Returns the bytes skipped and
// sets *data_end to where the data ends; -2 when the file has nothing but
// a hole up to its end (the copy then gets the same size), -1 on an error
// (errno), -3 when the host cannot tell holes here.
int64_t skip_hole(int in_fd, int out_fd, off_t* data_end) {
  off_t pos = lseek(in_fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  off_t data = lseek(in_fd, pos, SEEK_DATA);
  if (data < 0 && errno == ENXIO) {
    struct stat st;
    if (fstat(in_fd, &st) != 0) return -1;
    off_t end = st.st_size > pos ? st.st_size : pos;
    if (ftruncate(out_fd, end) != 0 || lseek(out_fd, end, SEEK_SET) < 0 || lseek(in_fd, end, SEEK_SET) < 0) return -1;
    *data_end = end - pos;  // what the hole counted
    return -2;
  }
  if (data < 0) return lseek(in_fd, pos, SEEK_SET) < 0 ? -1 : -3;
  off_t hole = lseek(in_fd, data, SEEK_HOLE);
  if (hole < 0 || lseek(in_fd, data, SEEK_SET) < 0) return -1;
  if (data > pos && lseek(out_fd, data, SEEK_SET) < 0) return -1;
  *data_end = hole;
  return data - pos;
}

// Moves blocks from in to out inside the kernel; bytes moved (0 at the end
// of the file), or -1 when the kernel cannot copy between the two and the
// buffer has to. A full disk is a short write (written 0), as MS-DOS
// reports it.
long kernel_copy(DriveFile* in, int in_fd, int out_fd, long* written) {
  int64_t start = now_ns();
  int64_t moved = 0;
  bool use_sendfile = false;
  bool sparse = in->host_sparse_at_open();
  while (!in->at_size_at_open()) {
    int64_t count = g_step;
    if (sparse) {
      off_t data_end = 0;
      int64_t skipped = skip_hole(in_fd, out_fd, &data_end);
      if (skipped == -2) {
        moved += data_end;
        in->note_host_copied(data_end);
        break;
      }
      if (skipped == -1) {
        if (moved > 0) break;
        *written = -1;
        return -1;
      }
      if (skipped == -3) {
        sparse = false;
      } else {
        moved += skipped;
        in->note_host_copied(skipped);
        off_t here = lseek(in_fd, 0, SEEK_CUR);
        if (here >= 0 && data_end - here < count) count = data_end - here;
      }
    }
    int64_t t0 = now_ns();
    ssize_t n = kernel_step(in_fd, out_fd, static_cast<size_t>(count), use_sendfile);
    int64_t t1 = now_ns();
    if (n < 0) {
      if (moved > 0) break;  // the next call meets the error again
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        *written = 0;
        return 1;
      }
      return -1;
    }
    if (n == 0) {
      // The end of the file, or a file whose size the host does not know
      // (/proc): a plain read tells which. A file that had a size when it
      // was opened is at its end.
      if (moved > 0 || in->host_size_at_open() > 0) break;
      return -1;
    }
    moved += n;
    in->note_host_copied(n);
    if (n == count && t1 - t0 < kStepFastNs && g_step < kStepMax) g_step *= 2;
    if (t1 - t0 > kStepSlowNs && g_step > kStepMin) g_step /= 2;
    if (t1 - start >= kStepBudgetNs) break;
  }
  *written = static_cast<long>(moved);
  return static_cast<long>(moved);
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

DosError Drive::entry_version(const DosPath& path, std::string& out) {
  // Without host identities: the entry's place, attributes, stamp and size
  // (only this program writes an image while it is mounted).
  DirEntry e;
  if (DosError r = stat(path, e)) return r;
  char text[96];
  std::snprintf(text, sizeof text, "fat:%u:%u:%u:%u:%u:%llu", e.dir_cluster, e.index, e.attr, e.date, e.time,
                static_cast<unsigned long long>(e.size));
  out = text;
  return 0;
}

DosError Drive::move_to(const DosPath& from, Drive& dest, const DosPath& to) {
  if (&dest != this) return DOSERR_NOT_SAME_DEVICE;
  return rename(from, to);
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

namespace {

// What a move copied: drive and DOS path to the entry's version text then.
std::unordered_map<std::string, std::string>& copied_entries() {
  static std::unordered_map<std::string, std::string> entries;
  return entries;
}

const bool g_copied_reset_with_machine = [] {
  dos_on_reset_machine([] { copied_entries().clear(); });
  return true;
}();

std::string copied_key(const DosTarget& t) { return std::to_string(t.drive) + ":" + join_dos_path(t.path); }

}  // namespace

}  // namespace veldo::platform

using namespace veldo::platform;

int dos_note_copied(const char* path, int handle) {
  DosCall call;
  DosTarget t;
  if (DosError e = resolve_dos_path(path, false, false, t)) return call.fail(e);
  if (t.path.empty()) return call.fail(DOSERR_ACCESS_DENIED);
  std::string now;
  if (DosError e = t.d->entry_version(t.path, now)) return call.fail(e);
  if (handle >= 0) {
    DriveFile* f = file_at(handle);
    if (!f) return call.fail(DOSERR_INVALID_HANDLE);
    // Still the file the handle read, as it was when opened: one written
    // to or replaced during its copy is not recorded, and stays.
    std::string opened = f->version_at_open();
    if (!opened.empty() && (now.size() < opened.size() || now.compare(now.size() - opened.size(), opened.size(), opened) != 0)) {
      return 1;
    }
  }
  copied_entries()[copied_key(t)] = std::move(now);
  return 0;
}

int dos_copied_unchanged(const char* path) {
  DosCall call;
  DosTarget t;
  if (resolve_dos_path(path, false, false, t) != 0 || t.path.empty()) return 0;
  auto it = copied_entries().find(copied_key(t));
  if (it == copied_entries().end()) return 0;
  std::string now;
  if (t.d->entry_version(t.path, now) != 0) return 0;
  return now == it->second ? 1 : 0;
}

void dos_forget_copied() { copied_entries().clear(); }

int dos_move(const char* from, const char* to) {
  DosCall call;
  DosTarget a, b;
  if (DosError e = resolve_dos_path(from, false, false, a)) return call.fail(e);
  if (DosError e = resolve_dos_path(to, false, false, b)) return call.fail(e == DOSERR_FILE_NOT_FOUND ? DOSERR_ACCESS_DENIED : e);
  if (a.path.empty()) return call.fail(DOSERR_FILE_NOT_FOUND);
  if (b.path.empty()) return call.fail(DOSERR_ACCESS_DENIED);
  if (a.drive == b.drive && a.path == b.path) return call.fail(DOSERR_ACCESS_DENIED);
  // A move named by dos_dest_name takes the source's own name along.
  std::string wanted, got;
  if (a.d == b.d && take_wanted_name(b.d, b.path, wanted)) {
    if (DosError e = a.d->rename_named(a.path, DosPath(b.path.begin(), b.path.end() - 1), wanted, got))
      return call.fail(e);
    return 0;
  }
  if (DosError e = a.d->move_to(a.path, *b.d, b.path)) return call.fail(e);
  return 0;
}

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
    long n = kernel_copy(in, in_fd, out_fd, written);
    if (n >= 0) return n;
    // Not between these two files (a file whose size the host does not
    // know, /proc): the block goes through the buffer.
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
