// A host program run for the command processor. On a terminal it runs on a
// pseudo-terminal of its own that we relay, byte for byte, except that F10
// types what the PC-98's f10 definition holds (the program sets it to
// "exit" and RETURN while the shell runs): a host shell then ends on F10 as
// the PC-98's command processor does. The shell gets the user's modes and
// the window's size, and follows later resizes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/common/host_process.h"
#include "platform/common/sjis.h"
#include "platform/screen/pc98.h"
#include "platform/terminal/key_relay.h"
#include "platform/terminal/raw_mode.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_frontend.h"
#include "platform/terminal/terminal_signals.h"

namespace veldo::terminal {
namespace {

constexpr int kChildCheckMs = 100;   // without a pidfd: how often to look for the child's end
constexpr size_t kKeysWaitingMax = 1 << 16;

// What f10 types now: the string of its definition (after the label when it
// has one), as UTF-8 for the host.
std::string f10_text() {
  uint8_t def[16];
  keydef_read(KEYDEF_F10, def);
  const uint8_t* s = def[0] == 0xFE ? def + 6 : def;
  int max = def[0] == 0xFE ? 10 : 16;
  std::string bytes;
  for (int i = 0; i < max && s[i] != 0; ++i) bytes += static_cast<char>(s[i]);
  return veldo::sjis::to_utf8(bytes);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

bool child_ended(pid_t pid, int& status);

// A signal that would end the program (the terminal hung up, a kill) while
// the relay runs: noted, so that the shell is ended first and not left
// running on its own pseudo-terminal; the program then ends by it.
volatile sig_atomic_t g_relay_stop = 0;
void on_relay_stop(int sig) { g_relay_stop = sig; }

constexpr int kHangUpWaitMs = 1000;  // for a shell to end on SIGHUP before SIGKILL

// Ends a shell the relay can no longer serve: SIGHUP to its process group
// (its pseudo-terminal hung up), and SIGKILL when it has not ended within
// the wait. Its exit status as wait_host_command gives it.
int end_child(pid_t pid) {
  int status = -1;
  kill(-pid, SIGHUP);
  kill(pid, SIGHUP);
  for (int waited = 0; waited < kHangUpWaitMs; waited += 20) {
    if (child_ended(pid, status)) return status;
    usleep(20 * 1000);
  }
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  return veldo::platform::wait_host_command(pid);
}

bool child_ended(pid_t pid, int& status) {
  int st = 0;
  pid_t r = waitpid(pid, &st, WNOHANG);
  if (r != pid) return false;
  status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return true;
}

// Gives the shell's terminal what it takes now of the waiting keys.
void send_keys(int master, std::string& keys) {
  while (!keys.empty()) {
    ssize_t w = ::write(master, keys.data(), keys.size());
    if (w > 0) {
      keys.erase(0, static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) keys.clear();  // the shell's terminal is gone
    return;
  }
}

// Copies what the shell wrote to the terminal the view is drawn on (the
// controlling terminal when standard output is redirected), keeping its
// last byte; false at the pty's end (the last program on it closed it) or
// an error.
bool copy_output(int master, int screen, char& last) {
  char buf[8192];
  for (;;) {
    ssize_t r = ::read(master, buf, sizeof buf);
    if (r > 0) {
      write_all(screen, buf, static_cast<size_t>(r));
      last = buf[r - 1];
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return r < 0 && errno == EAGAIN;
  }
}

}  // namespace

int Terminal::relay_child(const veldo::platform::HostCommand& cmd) {
  const int screen = g_screen_fd;
  struct termios modes{};
  bool have_modes = tcgetattr(STDIN_FILENO, &modes) == 0;
  struct winsize size{};
  bool have_size = ioctl(screen, TIOCGWINSZ, &size) == 0;
  int master = -1;
  pid_t pid = veldo::platform::start_host_command_on_pty(cmd, have_modes ? &modes : nullptr,
                                                        have_size ? &size : nullptr, &master);
  if (pid < 0) return -1;
  // Without a non-blocking master a full pty would stall the relay, and
  // with it the keys that could end the shell: such a shell is not run.
  int flags = fcntl(master, F_GETFL);
  if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0) {
    close(master);
    return veldo::platform::wait_host_command(pid);
  }
  int pidfd = open_pidfd(pid);
  raw_keys(true);  // every key to the shell's own terminal, which cooks them
  struct sigaction stop{}, saved_hup{}, saved_term{};
  stop.sa_handler = on_relay_stop;
  sigemptyset(&stop.sa_mask);
  g_relay_stop = 0;
  sigaction(SIGHUP, &stop, &saved_hup);
  sigaction(SIGTERM, &stop, &saved_term);

  KeyRelay keys(f10_text());
  int status = -1;
  bool ended = false;
  bool output_open = true;
  char last_out = 0;
  std::string to_shell;  // keys the shell's terminal has not taken yet
  while (!ended) {
    if (g_continued) {
      // Stopped by job control and continued: the stop gave the terminal
      // its cooked modes; the keys go raw to the shell again. (The view is
      // drawn in full when it comes back anyway.)
      g_continued = 0;
      g_raw_at_stop = 0;
      raw_keys(true);
    }
    struct winsize now{};
    if (have_size && ioctl(screen, TIOCGWINSZ, &now) == 0 &&
        (now.ws_row != size.ws_row || now.ws_col != size.ws_col)) {
      size = now;
      ioctl(master, TIOCSWINSZ, &size);
    }
    // Keys wait here while the shell's terminal takes no more (a large
    // paste into a busy shell); past a limit the terminal's keys wait in it.
    short master_events = static_cast<short>(POLLIN | (to_shell.empty() ? 0 : POLLOUT));
    bool take_keys = to_shell.size() < kKeysWaitingMax;
    struct pollfd p[3] = {{take_keys ? STDIN_FILENO : -1, POLLIN, 0},
                          {output_open ? master : -1, master_events, 0},
                          {pidfd, POLLIN, 0}};
    // A part of F10's sequence alone is passed on after the escape delay.
    int timeout = keys.holding() ? timing_.escape_delay_ms : pidfd < 0 ? kChildCheckMs : -1;
    int n = ::poll(p, 3, timeout);
    if (g_relay_stop || (n < 0 && errno != EINTR)) break;
    if (n == 0 && keys.holding()) keys.release(to_shell);
    if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
      if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
        // The terminal is gone: so is the shell's, which hangs it up.
        break;
      }
      if (r > 0) keys.feed(buf, static_cast<size_t>(r), to_shell);
    }
    if (output_open && !to_shell.empty()) send_keys(master, to_shell);
    if (n > 0 && output_open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) output_open = copy_output(master, screen, last_out);
    if (pidfd < 0 || (n > 0 && (p[2].revents & POLLIN)) || !output_open) {
      if (child_ended(pid, status)) ended = true;
    }
    if (!output_open && !ended && pidfd >= 0 && !(n > 0 && (p[2].revents & POLLIN))) {
      // Output closed but the shell still runs: wait for its end alone.
      struct pollfd w{pidfd, POLLIN, 0};
      ::poll(&w, 1, -1);
    }
  }
  if (output_open) copy_output(master, screen, last_out);  // what it wrote last (background jobs may go on)
  // What the program writes next (its press-any-key prompt) starts a line.
  if (last_out != '\n' && last_out != 0) write_all(screen, "\r\n", 2);
  raw_keys(false);
  close(master);
  if (pidfd >= 0) close(pidfd);
  if (!ended) {
    // The relay cannot go on (the terminal's input ended or failed, or a
    // signal came): a shell that ignores the hang-up is not waited for
    // for ever. The command counts as failed.
    end_child(pid);
    const char msg[] = "veldo: the terminal went away while the command ran; it was ended\n";
    write_all(STDERR_FILENO, msg, sizeof msg - 1);
    status = -1;
    errno = EIO;
  }
  int sig = g_relay_stop;
  sigaction(SIGHUP, &saved_hup, nullptr);
  sigaction(SIGTERM, &saved_term, nullptr);
  if (sig) raise(sig);  // the program ends by it now, as it would have
  return status;
}

int Terminal::run_child(const veldo::platform::HostCommand& cmd) {
  lines_.finish_line();  // what the program leaves open; the child starts on a line of its own
  hand_over();
  int status;
  if (!cmd.refusal.empty()) {
    std::string line = cmd.refusal + "\n";
    write_all(out_tty_ || !err_tty_ ? STDOUT_FILENO : STDERR_FILENO, line.data(), line.size());
    status = 1;
  } else if (in_tty_ && draws_) {
    status = relay_child(cmd);
  } else {
    status = veldo::platform::run_host_command(cmd);
  }
  int saved = errno;
  take_back();
  // A command's output stays on the normal screen until the program has
  // read the key that lets the user go on (its press-any-key prompt).
  hold_normal_screen_ = cmd.keeps_output && draws_;
  errno = saved;
  return status;
}

}  // namespace veldo::terminal
