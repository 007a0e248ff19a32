// Platform start-up and shutdown around the program: the platform's own
// options (--mount, --cd-file, --help, --version), the drive table, host paths in the
// program's arguments, the console front end and the signal handlers.
#pragma once

namespace veldo::platform {

// Reads and removes the platform's options from argc/argv, mounts the
// drives, turns host-path arguments into DOS paths and starts the console.
// Returns -1 when the program should run, else the exit status to end with
// (after --help, --version or a refused mount, whose message it has written).
// banner is the program's own line, which --version shows.
int platform_start(int& argc, char**& argv, const char* banner);

// Gives the terminal back in its normal state. Safe to call more than once.
// With --cd-file FILE (or VELDO_CD_FILE in the environment) it first writes
// into FILE the host path of listed_dir, the directory part (its first
// listed_len bytes) of the DOS path the program listed last; FILE is left
// empty when that directory is on an image drive or no longer exists.
void platform_stop(const char* listed_dir = nullptr, int listed_len = 0);

}  // namespace veldo::platform
