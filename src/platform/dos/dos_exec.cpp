// Load and Execute Program (4B00h) for the command processor: the program
// is a host program reached through a host drive (COMSPEC names the user's
// shell), started in the host directory of the current directory; the
// command processor's "/C line" tail runs the line through the shell's -c,
// its DOS paths turned into quoted host paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/common/command_boundary.h"
#include "platform/common/host_process.h"
#include "platform/common/sjis.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/host_command_line.h"
#include "platform/dos/machine.h"

namespace veldo::platform {
namespace {

// Without a terminal front end: the streams as they are.
int run_plainly(const HostCommand& cmd) {
  if (!cmd.refusal.empty()) {
    std::string line = cmd.refusal + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    return 1;
  }
  return run_host_command(cmd);
}

// The host directory of the current drive's current directory; empty (the
// program's own working directory) when it has none (an image drive) or it
// vanished.
std::string start_directory() {
  Machine& m = machine();
  Drive* d = m.drives[m.current_drive].get();
  if (!d) return {};
  std::string dir = d->host_path(m.current_path[m.current_drive]);
  if (dir.empty() && !m.served_roots[m.current_drive].empty()) {
    // An image drive served meanwhile: its directory there (not looked at:
    // the server answers only once the command line is made).
    dir = m.served_roots[m.current_drive];
    for (const std::string& part : m.current_path[m.current_drive]) dir += "/" + sjis::to_utf8(part);
    return dir;
  }
  struct stat st{};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return dir;
}

// What the user is told instead of running a line with a path no host
// program can open. Control bytes of the typed path are shown as '?'.
std::string refusal_for(const std::string& dos_path, const std::string& why) {
  std::string shown = sjis::to_utf8(dos_path);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (!why.empty())
    return "veldo: " + shown + " is on a disk image, which host commands reach only through FUSE (" + why +
           "); nothing was run.";
  return "veldo: " + shown + " is on a disk image, which host commands cannot reach; nothing was run.";
}

// Whether a drive has no host directory behind it (a disk image).
bool any_image_drive() {
  for (auto& d : machine().drives) {
    if (d && d->host_path({}).empty()) return true;
  }
  return false;
}

// The image drives served around one host program.
class ServedForCommand {
 public:
  ServedForCommand() {
    Machine& m = machine();
    if (!m.serving.prepare || !any_image_drive()) return;
    problem_ = m.serving.prepare();
    active_ = problem_.empty();
  }
  ~ServedForCommand() {
    Machine& m = machine();
    if (active_ && m.serving.end) m.serving.end();
  }
  void begin() {
    Machine& m = machine();
    if (active_ && m.serving.begin) m.serving.begin();
  }
  const std::string& problem() const { return problem_; }

 private:
  std::string problem_;
  bool active_ = false;
};

DosError error_for_host(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return DOSERR_FILE_NOT_FOUND;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return DOSERR_INSUFFICIENT_MEMORY;
    default:
      return DOSERR_ACCESS_DENIED;
  }
}

}  // namespace

}  // namespace veldo::platform

using namespace veldo::platform;

int dos_exec_check(const char* program) {
  DosCall call;
  bool on_image = false;
  std::string host_program = host_path_of(program ? program : "", on_image);
  if (host_program.empty()) return call.fail(on_image ? DOSERR_ACCESS_DENIED : DOSERR_FILE_NOT_FOUND);
  struct stat st{};
  if (::stat(host_program.c_str(), &st) != 0) return call.fail(DOSERR_FILE_NOT_FOUND);
  if (!S_ISREG(st.st_mode) || ::access(host_program.c_str(), X_OK) != 0) return call.fail(DOSERR_ACCESS_DENIED);
  return 0;
}

int dos_exec(const char* program, const char* command_tail) {
  DosCall call;
  bool on_image = false;
  std::string host_program = host_path_of(program ? program : "", on_image);
  if (host_program.empty()) return call.fail(on_image ? DOSERR_ACCESS_DENIED : DOSERR_FILE_NOT_FOUND);

  // Image drives get host directories while the program runs, so that its
  // command line can name their files.
  ServedForCommand served;
  HostCommand cmd;
  cmd.argv.push_back(host_program);
  cmd.dir = start_directory();
  std::string_view tail = command_tail ? command_tail : "";
  while (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t')) tail.remove_prefix(1);
  char sw = static_cast<char>(dos_get_switch_char());
  if (tail.size() >= 2 && tail[0] == sw && (tail[1] == 'c' || tail[1] == 'C') && (tail.size() == 2 || tail[2] == ' ')) {
    // The command processor's "run this line and return".
    std::string_view line = tail.size() > 2 ? tail.substr(3) : std::string_view{};
    std::string host_line, refused;
    if (host_command_line(line, host_line, refused)) {
      cmd.argv.push_back("-c");
      cmd.argv.push_back(host_line);
    } else {
      cmd.refusal = refusal_for(refused, served.problem());
    }
    cmd.keeps_output = true;
  } else if (!tail.empty()) {
    // Any other tail: its words are the program's arguments.
    size_t start = 0;
    std::string words(tail);
    while (start < words.size()) {
      size_t end = words.find(' ', start);
      if (end == std::string::npos) end = words.size();
      if (end > start) cmd.argv.push_back(veldo::sjis::to_utf8(words.substr(start, end - start)));
      start = end + 1;
    }
    cmd.keeps_output = true;
  }

  Machine& m = machine();
  if (cmd.refusal.empty()) served.begin();
  int status = m.host_runner ? m.host_runner(cmd) : run_plainly(cmd);
  // What the program changed on the disks is seen from the next call on.
  note_command_boundary();
  if (status < 0) return call.fail(error_for_host(errno));
  return status;
}
