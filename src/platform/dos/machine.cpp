#include "platform/dos/machine.h"

#include <vector>

#include "platform/common/command_boundary.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_old_versions.h"

namespace veldo::platform {
namespace {

std::vector<void (*)()>& extra_resets() {
  static std::vector<void (*)()> resets;
  return resets;
}

}  // namespace

Machine& machine() {
  static Machine m;
  return m;
}

void dos_on_reset_machine(void (*reset)()) {
  for (auto r : extra_resets()) {
    if (r == reset) return;
  }
  extra_resets().push_back(reset);
}

void dos_reset_machine() {
  Machine& m = machine();
  // Files first: an image drive's open files write back through the drive.
  for (auto& h : m.handles) {
    if (h) h->close();
    h.reset();
  }
  m.searches.clear();
  m.found_kind.clear();
  m.next_search = 1;
  for (auto& d : m.drives) d.reset();
  for (auto& p : m.current_path) p.clear();
  m.current_drive = 0;
  m.verify = false;
  m.critical = nullptr;
  m.break_ignored = 0;
  m.last_error = 0;
  m.pending_detail.clear();
  m.error_detail.clear();
  m.env.clear();
  m.host_runner = nullptr;
  m.serving = {};
  for (auto& r : m.served_roots) r.clear();
  reset_dos_memory();
  reset_old_versions();
  note_command_boundary();
  for (auto r : extra_resets()) r();
}

uint64_t dos_command_epoch() { return command_epoch(); }

void dos_setenv(const std::string& name, const std::string& value) { machine().env[name] = value; }

void dos_set_host_runner(HostRunner runner) { machine().host_runner = runner; }

void dos_set_command_serving(const CommandServing& serving) { machine().serving = serving; }

void dos_set_served_root(int drive, const std::string& dir) {
  if (drive >= 0 && drive < 26) machine().served_roots[drive] = dir;
}

void dos_mount(int drive, std::unique_ptr<Drive> d) {
  if (drive < 0 || drive >= 26) return;
  Machine& m = machine();
  if (d) d->set_verify(m.verify);
  m.drives[drive] = std::move(d);
  m.current_path[drive].clear();
}

Drive* dos_drive(int drive) {
  if (drive < 0 || drive >= 26) return nullptr;
  return machine().drives[drive].get();
}

void dos_set_current_path(int drive, const DosPath& path) {
  if (drive < 0 || drive >= 26) return;
  machine().current_path[drive] = path;
}

DosPath dos_current_path(int drive) {
  if (drive < 0 || drive >= 26) return {};
  return machine().current_path[drive];
}

bool dos_is_critical(DosError e) { return e >= DOSERR_WRITE_PROTECT && e <= DOSERR_GENERAL_FAILURE; }

int errno_for(DosError e) {
  switch (e) {
    case DOSERR_FILE_NOT_FOUND:
    case DOSERR_PATH_NOT_FOUND:
    case DOSERR_NO_MORE_FILES:
      return 2;
    case DOSERR_TOO_MANY_OPEN_FILES:
      return 4;
    case DOSERR_INVALID_HANDLE:
      return 6;
    case DOSERR_INVALID_FUNCTION:
      return 1;
    case DOSERR_INSUFFICIENT_MEMORY:
      return 8;
    case DOSERR_INVALID_ACCESS:
      return 12;
    case DOSERR_NOT_SAME_DEVICE:
      return 17;
    case DOSERR_FILE_EXISTS:
      return 35;
    default:
      // Access denied, invalid drive, the current directory, the codes of
      // INT 24h and a failed critical error all read as "Permission denied".
      return 5;
  }
}

void note_failure_detail(const std::string& text) { machine().pending_detail = text; }

std::string write_protected_line(const std::string& why) { return "write-protected (" + why + ")"; }

void note_write_protected(const std::string& why) { note_failure_detail(write_protected_line(why)); }

namespace {

void take_detail(Machine& m) {
  m.error_detail = std::move(m.pending_detail);
  m.pending_detail.clear();
}

}  // namespace

int DosCall::fail_plain(DosError e) {
  failed_ = true;
  take_detail(machine());
  machine().last_error = e;
  errno = errno_for(e);
  return -1;
}

int DosCall::fail(DosError e) {
  failed_ = true;
  Machine& m = machine();
  take_detail(m);
  if (!dos_is_critical(e)) {
    m.last_error = e;
    errno = errno_for(e);
    return -1;
  }
  if (m.critical) {
    // The handler gets the INT 24h code (0 write protect ... 0Ch general
    // failure). It answers 0 (ignore) by storing its own number in errno;
    // the call still fails so that nothing pretends to have been read.
    m.last_error = e;
    int answer = m.critical(e - DOSERR_WRITE_PROTECT);
    if (answer != 0) {
      m.last_error = DOSERR_FAIL_ON_INT24;
      errno = errno_for(DOSERR_FAIL_ON_INT24);
    }
    return -1;
  }
  // MS-DOS's own handler, answered with "Fail".
  m.last_error = DOSERR_FAIL_ON_INT24;
  errno = errno_for(DOSERR_FAIL_ON_INT24);
  return -1;
}

}  // namespace veldo::platform

using veldo::platform::machine;

int dos_last_error() { return machine().last_error; }

const char* dos_take_error_detail() {
  static std::string taken;
  taken = std::move(machine().error_detail);
  machine().error_detail.clear();
  return taken.c_str();
}

void dos_set_critical_handler(DosCriticalHandler handler) { machine().critical = handler; }
DosCriticalHandler dos_get_critical_handler() { return machine().critical; }
void dos_set_break_ignored(int ignored) { machine().break_ignored = ignored; }
int dos_get_break_ignored() { return machine().break_ignored; }

int dos_get_verify() { return machine().verify ? 1 : 0; }
void dos_set_verify(int on) {
  veldo::platform::DosCall call;
  auto& m = machine();
  m.verify = on != 0;
  for (auto& d : m.drives) {
    if (d) d->set_verify(m.verify);
  }
}
