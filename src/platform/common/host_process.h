// Host programs started for the command processor: what to run, where, and
// the two ways of running it (on the terminal as it is, or on a new
// pseudo-terminal that the caller relays).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct termios;
struct winsize;

namespace veldo::platform {

struct HostCommand {
  std::vector<std::string> argv;  // argv[0] is the program's host path
  std::string dir;                // the working directory it starts in
  // Set when nothing may run: the line to show the user instead (UTF-8).
  std::string refusal;
  // A command line rather than an interactive shell: its output should stay
  // readable after it ends.
  bool keeps_output = false;
};

// Runs the command on the terminal we have and waits for it. Returns its
// exit status (128 + the signal that ended it), or -1 when it could not be
// started (errno tells why).
int run_host_command(const HostCommand& cmd);

// Starts the command on a new pseudo-terminal with the given modes and size
// (either may be null) as its controlling terminal. Returns its process id
// and stores the master side in *master, or -1 when it could not be started.
pid_t start_host_command_on_pty(const HostCommand& cmd, const struct termios* modes,
                                const struct winsize* size, int* master);

// Waits for a started command; its exit status as run_host_command gives it.
int wait_host_command(pid_t pid);

}  // namespace veldo::platform
