// The services a copy or a move relies on beyond the plain file calls: a
// file of unique name to write into, putting it in place of the old one,
// moving blocks between two handles, and telling links and identical or
// nested entries apart.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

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

// Marks a record of a link copied as the link: only its own identity
// counts.
const std::string kLinkItself = "itself:";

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
  if (handle == DOS_NOTE_LINK_ITSELF) {
    // The link's own identity, up to what it leads to (which the move may
    // remove before it, as part of the same tree).
    size_t end = now.find('>');
    if (end != std::string::npos) now = kLinkItself + now.substr(0, end + 1);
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
  const std::string& then = it->second;
  if (then.compare(0, kLinkItself.size(), kLinkItself) == 0) {
    size_t own = then.size() - kLinkItself.size();
    return now.compare(0, own, then, kLinkItself.size(), own) == 0 && now.size() >= own ? 1 : 0;
  }
  return now == then ? 1 : 0;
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
    if (DosError e = a.d->rename_named(a.path, DosPath(b.path.begin(), b.path.end() - 1), wanted, got)) {
      // Refused (MS-DOS moves no directory): the copy that takes its place
      // still makes the entry under the source's own name.
      note_wanted_name(b.d, b.path, wanted);
      return call.fail(e);
    }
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
  TransferStep step;
  in->transfer_to(*out, buffer, count, step);
  if (step.read_error) {
    *written = 0;
    return call.fail(step.read_error);
  }
  if (step.write_error) {
    *written = -1;
    call.fail(step.write_error);
    return static_cast<long>(step.read);
  }
  *written = static_cast<long>(step.written);
  return static_cast<long>(step.read);
}

int dos_carry_file(int from, int to, int whole) {
  DosCall call;
  DriveFile* in = file_at(from);
  DriveFile* out = file_at(to);
  if (!in || !out) return call.fail(DOSERR_INVALID_HANDLE);
  if (DosError e = in->carry_to(*out, whole != 0)) return call.fail(e);
  return 0;
}

int dos_carry_dir(const char* from, const char* to, int whole) {
  DosCall call;
  DosTarget a, b;
  if (DosError e = resolve_dos_path(from, false, false, a)) return call.fail(e);
  if (DosError e = resolve_dos_path(to, false, false, b)) return call.fail(e);
  if (a.path.empty() || b.path.empty()) return call.fail(DOSERR_ACCESS_DENIED);
  if (DosError e = a.d->carry_dir_to(a.path, *b.d, b.path, whole != 0)) return call.fail(e);
  return 0;
}

int dos_copy_link(const char* from, const char* to) {
  DosCall call;
  DosTarget a, b;
  if (DosError e = resolve_dos_path(from, false, false, a)) return call.fail(e);
  if (DosError e = resolve_dos_path(to, false, false, b)) return call.fail(e);
  if (a.path.empty() || b.path.empty()) return call.fail(DOSERR_ACCESS_DENIED);
  Drive::LinkCopy how = Drive::LinkCopy::as_link;
  if (DosError e = a.d->copy_link_to(a.path, *b.d, b.path, how)) return call.fail(e);
  return how == Drive::LinkCopy::as_link ? 0 : how == Drive::LinkCopy::as_contents ? 1 : 2;
}

int dos_file_changed(int handle) {
  DosCall call;
  DriveFile* f = file_at(handle);
  if (!f) return call.fail(DOSERR_INVALID_HANDLE);
  return f->changed_since_open() ? 1 : 0;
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
