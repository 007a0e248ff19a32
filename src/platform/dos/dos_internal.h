// What the files of the DOS call layer share: the machine's state, path
// resolution against the drive table, and the one way a call fails.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/host_process.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive.h"
#include "platform/dos/machine.h"
#include "platform/dos/machine.h"

namespace veldo::platform {

// A search find next goes on with. The drive looks at each entry only when
// the search reaches it; one admitted entry is kept ahead so that the call
// that hands out the last one knows it is the last.
struct Search {
  const void* record = nullptr;  // the record find first filled
  int attr = 0;                  // the attribute mask
  std::unique_ptr<DriveSearch> entries;
  DirEntry ahead;                // the next entry to hand out, admitted by the mask
  DosError ahead_error = 0;      // or the error met looking for it
};

struct Machine {
  std::array<std::unique_ptr<Drive>, 26> drives;
  std::array<DosPath, 26> current_path;
  int current_drive = 0;
  bool verify = false;
  DosCriticalHandler critical = nullptr;
  int break_ignored = 0;
  int last_error = 0;
  // Why the last failed call failed beyond its code (a drive's note during
  // the call, taken over when the call fails); empty when it said nothing.
  std::string pending_detail;
  std::string error_detail;
  // Handles 0-4 are the standard devices; files get 5 and up, as many as
  // the default FILES=20 gives a program.
  std::array<std::unique_ptr<DriveFile>, 20> handles;
  std::map<uint32_t, Search> searches;
  // The kind of the entry each record was last filled with (dos_found_kind).
  std::map<const DosFindRecord*, uint8_t> found_kind;
  std::map<std::string, std::string> env;        // set by the platform
  uint32_t next_search = 1;
  HostRunner host_runner = nullptr;  // how dos_exec runs a host program
  CommandServing serving;            // image drives served to host programs
  std::array<std::string, 26> served_roots;  // their directories meanwhile
};

Machine& machine();

// The errno value a C library of MS-DOS gives for an MS-DOS error code.
int errno_for(DosError e);

// One DOS call: keeps errno as the caller had it unless the call fails.
class DosCall {
 public:
  DosCall() : saved_(errno) { machine().pending_detail.clear(); }
  ~DosCall() {
    if (!failed_) errno = saved_;
  }
  DosCall(const DosCall&) = delete;
  DosCall& operator=(const DosCall&) = delete;
  // Records the error (running the critical-error handler for the codes of
  // INT 24h) and sets errno; returns -1 for the caller to pass on.
  int fail(DosError e);
  // The same without the critical-error handler, for the sector-level
  // calls, which report their code as INT 25h / 26h do.
  int fail_plain(DosError e);

 private:
  int saved_;
  bool failed_ = false;
};

// A typed path taken apart: the drive (0 = A) and the canonical components
// from its root, "." and ".." resolved. With wildcards allowed, the last
// component may hold '*' and '?'. dir_only: the path names a directory
// (chdir and the like), so an invalid or missing part is "path not found".
struct DosTarget {
  int drive = 0;
  Drive* d = nullptr;
  DosPath path;
};
DosError resolve_dos_path(const char* text, bool wildcards, bool dir_only, DosTarget& out);

// Current directories longer than this do not fit the 64 bytes of 47h.
constexpr size_t kMaxCurrentDir = 63;
// MS-DOS's longest path after "X:\".
constexpr size_t kMaxPath = 124;

}  // namespace veldo::platform
