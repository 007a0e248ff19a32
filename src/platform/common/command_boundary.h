// Where one command of the program ends and the next begins, as the drives
// see it: the keyboard BIOS notes each key it hands to the program, the disk
// reset notes itself, and the MS-DOS layer turns the next drive call after
// either into a new command epoch (platform/dos/machine.h).
#pragma once

#include <cstdint>

namespace veldo::platform {

// A key was handed to the program (or a disk reset was asked for): the next
// drive call starts a new command.
void note_command_boundary();
// The number of the command under way: it grows by one at the first call
// after a boundary and stays until the next. Starts at 1.
uint64_t command_epoch();

}  // namespace veldo::platform
