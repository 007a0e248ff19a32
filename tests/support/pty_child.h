// A child process on a pseudo-terminal of its own, for the tests and
// benchmarks that play the terminal on the master side.
#pragma once

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace veldo::testing {

// Forks on a new 80x25 pseudo-terminal. In the child (0 returned) it is the
// controlling terminal and the three standard streams, and TERM is
// xterm-256color; the parent gets the child's pid and the master side in
// *master, or -1 when no terminal or no process could be made.
inline pid_t fork_on_pty(int* master) {
  struct winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  int slave = -1;
  if (openpty(master, &slave, nullptr, nullptr, &ws) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(*master);
    close(slave);
    setenv("TERM", "xterm-256color", 1);
    return 0;
  }
  close(slave);
  return pid;
}

}  // namespace veldo::testing
