// The drive table behind the MS-DOS services: which drives exist, the
// current drive, each drive's current directory, the open handles and the
// system switches. One per process; tests reset it between cases.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/common/host_process.h"
#include "platform/dos/drive.h"

namespace veldo::platform {

// Back to the initial machine: no drives, current drive A, verify off, no
// handlers, every handle closed, no searches kept.
void dos_reset_machine();
// A reset that dos_reset_machine() also runs: the drive kinds above the
// MS-DOS layer register their own process-wide state here, so that the one
// call gives every test a clean platform.
void dos_on_reset_machine(void (*reset)());
// Makes drive (0 = A) the given drive, its current directory the root.
void dos_mount(int drive, std::unique_ptr<Drive> d);
Drive* dos_drive(int drive);
// The command epoch: a number that grows by one at the first drive call
// after the keyboard BIOS handed the program a key, or after a disk reset
// (INT 21h 0Dh, a drive reset), and stays the same until the next. A drive
// that keeps what it learned of the host (a directory map, an image's
// identity) checks it once when the epoch it last saw differs, and trusts
// it for the rest of the command; its own writes keep it current. Another
// program's change made during a command is seen at the next.
uint64_t dos_command_epoch();
// Sets a drive's current directory without the checks of dos_chdir (start-up
// uses it to make A:'s current directory the host working directory).
void dos_set_current_path(int drive, const DosPath& path);
DosPath dos_current_path(int drive);
// Critical errors: a drive returns one of the read/write fault, not ready or
// general failure codes for a host I/O error; the DOS layer then runs the
// installed handler (errno 15) or fails as MS-DOS's own handler would.
bool dos_is_critical(DosError e);
// The program's environment block: what is set here is what dos_getenv
// gives (start-up puts COMSPEC here); other names come from the host's
// environment, in Shift_JIS.
void dos_setenv(const std::string& name, const std::string& value);
// How Load and Execute Program runs a host program: the terminal front end
// hands the terminal over around it. nullptr (the initial value) runs it on
// the standard streams as they are and writes a refusal to standard error.
using HostRunner = int (*)(const HostCommand& cmd);
void dos_set_host_runner(HostRunner runner);
// Image drives reached by host commands (platform/serve sets it): around
// each host program Load and Execute Program runs, prepare gives every
// drive without a host directory a directory of its own (dos_set_served_root)
// and returns "" or why it cannot (no FUSE); begin starts answering there
// once the command line is made; end takes the directories away and the
// drives read their maps again, as after a disk reset.
struct CommandServing {
  std::string (*prepare)() = nullptr;
  void (*begin)() = nullptr;
  void (*end)() = nullptr;
};
void dos_set_command_serving(const CommandServing& serving);
// The host directory an image drive is served at while a host command
// runs; empty for none.
void dos_set_served_root(int drive, const std::string& dir);

}  // namespace veldo::platform
