#include "platform/common/host_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace veldo::platform {
namespace {

// In the child, between fork and exec: the signal keys act on it again
// (the parent ignores them while the child has the terminal), nothing is
// blocked, and it starts in its directory. A failing exec sends its errno
// back through the pipe, which exec closes when it succeeds.
[[noreturn]] void exec_child(const HostCommand& cmd, char* const* argv, int report_fd, bool own_terminal) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGINT, &dfl, nullptr);
  sigaction(SIGQUIT, &dfl, nullptr);
  sigaction(SIGPIPE, &dfl, nullptr);
  if (own_terminal) {
    // A terminal of its own: job control there is the child's business.
    sigaction(SIGTSTP, &dfl, nullptr);
    sigaction(SIGTTIN, &dfl, nullptr);
    sigaction(SIGTTOU, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!cmd.dir.empty() && chdir(cmd.dir.c_str()) != 0) {
    // The caller chose a directory that exists; if it vanished since,
    // the home of the process is as good a start as any.
  }
  execv(argv[0], argv);
  int e = errno;
  ssize_t ignored = write(report_fd, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

// Forks with fork_fn (fork, or forkpty's bound form), execs in the child and
// tells whether the exec went through.
template <typename ForkFn>
pid_t start(const HostCommand& cmd, bool own_terminal, ForkFn fork_fn) {
  if (cmd.argv.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork_fn();
  if (pid < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    errno = e;
    return -1;
  }
  if (pid == 0) {
    close(report[0]);
    exec_child(cmd, argv.data(), report[1], own_terminal);
  }
  close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    wait_host_command(pid);
    errno = child_errno;
    return -1;
  }
  return pid;
}

}  // namespace

int wait_host_command(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int run_host_command(const HostCommand& cmd) {
  pid_t pid = start(cmd, false, [] { return fork(); });
  if (pid < 0) return -1;
  return wait_host_command(pid);
}

pid_t start_host_command_on_pty(const HostCommand& cmd, const struct termios* modes,
                                const struct winsize* size, int* master) {
  int fd = -1;
  pid_t pid = start(cmd, true, [&] {
    return forkpty(&fd, nullptr, const_cast<struct termios*>(modes), const_cast<struct winsize*>(size));
  });
  if (pid < 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  *master = fd;
  return pid;
}

}  // namespace veldo::platform
