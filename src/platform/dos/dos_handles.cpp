// The handle table and the handle calls: create, open, close, read, write,
// seek and the stamps of an open file.
#include "platform/dos/copy_names.h"
#include "platform/dos/dos_internal.h"

namespace veldo::platform {
namespace {

constexpr int kFirstFileHandle = 5;

int free_handle() {
  auto& h = machine().handles;
  for (int i = kFirstFileHandle; i < static_cast<int>(h.size()); ++i) {
    if (!h[i]) return i;
  }
  return -1;
}

DriveFile* file_of(int handle) {
  auto& h = machine().handles;
  if (handle < kFirstFileHandle || handle >= static_cast<int>(h.size())) return nullptr;
  return h[handle].get();
}

// Opens through open_fn once a handle is known to be free.
template <typename OpenFn>
int open_handle(DosCall& call, const char* path, OpenFn open_fn) {
  int handle = free_handle();
  DosTarget t;
  if (DosError e = resolve_dos_path(path, false, false, t)) return call.fail(e);
  if (t.path.empty()) return call.fail(DOSERR_ACCESS_DENIED);
  if (handle < 0) return call.fail(DOSERR_TOO_MANY_OPEN_FILES);
  std::unique_ptr<DriveFile> f;
  if (DosError e = open_fn(t, f)) return call.fail(e);
  machine().handles[handle] = std::move(f);
  return handle;
}

}  // namespace
}  // namespace veldo::platform

using namespace veldo::platform;

int dos_create(const char* path, int attr) {
  DosCall call;
  return open_handle(call, path, [attr](DosTarget& t, std::unique_ptr<DriveFile>& f) {
    // A copy's new destination takes the source's own name (dos_dest_name).
    std::string wanted;
    if (take_wanted_name(t.d, t.path, wanted)) {
      std::string got;
      return t.d->create_named(DosPath(t.path.begin(), t.path.end() - 1), wanted, static_cast<uint8_t>(attr & 0x27),
                               f, got);
    }
    return t.d->create(t.path, static_cast<uint8_t>(attr & 0x27), f);
  });
}

int dos_open(const char* path, int mode) {
  DosCall call;
  int access = mode & 7;
  if (access > 2) return call.fail(DOSERR_INVALID_ACCESS);
  return open_handle(call, path, [access](DosTarget& t, std::unique_ptr<DriveFile>& f) {
    return t.d->open(t.path, access, f);
  });
}

int dos_close(int handle) {
  DosCall call;
  DriveFile* f = file_of(handle);
  if (!f) return call.fail(DOSERR_INVALID_HANDLE);
  DosError e = f->close();
  machine().handles[handle].reset();
  if (e) return call.fail(e);
  return 0;
}

long dos_read(int handle, void* buf, unsigned count) {
  DosCall call;
  DriveFile* f = file_of(handle);
  if (!f) return call.fail(DOSERR_INVALID_HANDLE);
  uint32_t done = 0;
  if (DosError e = f->read(buf, count, done)) return call.fail(e);
  return static_cast<long>(done);
}

long dos_write(int handle, const void* buf, unsigned count) {
  DosCall call;
  DriveFile* f = file_of(handle);
  if (!f) return call.fail(DOSERR_INVALID_HANDLE);
  uint32_t done = 0;
  if (DosError e = f->write(buf, count, done)) return call.fail(e);
  return static_cast<long>(done);
}

long long dos_seek(int handle, long offset, int origin) {
  DosCall call;
  DriveFile* f = file_of(handle);
  if (!f) return call.fail(DOSERR_INVALID_HANDLE);
  if (origin < 0 || origin > 2) return call.fail(DOSERR_INVALID_FUNCTION);
  uint64_t pos = 0;
  if (DosError e = f->seek(offset, origin, pos)) return call.fail(e);
  return static_cast<long long>(pos & 0xFFFFFFFFull);
}

long long dos_file_size(int handle) {
  DosCall call;
  DriveFile* f = file_of(handle);
  if (!f) return call.fail(DOSERR_INVALID_HANDLE);
  uint64_t at = 0, end = 0, back = 0;
  if (DosError e = f->seek(0, 1, at)) return call.fail(e);
  if (DosError e = f->seek(0, 2, end)) return call.fail(e);
  if (DosError e = f->seek(static_cast<int64_t>(at), 0, back)) return call.fail(e);
  return static_cast<long long>(end);
}

int dos_get_file_time(int handle, uint16_t* time, uint16_t* date) {
  DosCall call;
  DriveFile* f = file_of(handle);
  if (!f) return call.fail(DOSERR_INVALID_HANDLE);
  uint16_t t = 0, d = 0;
  if (DosError e = f->get_time(t, d)) return call.fail(e);
  if (time) *time = t;
  if (date) *date = d;
  return 0;
}

int dos_set_file_time(int handle, uint16_t time, uint16_t date) {
  DosCall call;
  DriveFile* f = file_of(handle);
  if (!f) return call.fail(DOSERR_INVALID_HANDLE);
  if (DosError e = f->set_time(time, date)) return call.fail(e);
  return 0;
}

int dos_get_access_date(int handle, uint16_t* date) {
  DosCall call;
  DriveFile* f = file_of(handle);
  if (!f) return call.fail(DOSERR_INVALID_HANDLE);
  uint16_t d = 0;
  if (DosError e = f->get_access_date(d)) return call.fail(e);
  if (date) *date = d;
  return 0;
}

int dos_set_access_date(int handle, uint16_t date) {
  DosCall call;
  DriveFile* f = file_of(handle);
  if (!f) return call.fail(DOSERR_INVALID_HANDLE);
  if (DosError e = f->set_access_date(date)) return call.fail(e);
  return 0;
}
