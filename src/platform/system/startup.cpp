// Start-up: the platform's own options, the drive table, host paths among
// the program's arguments, then the console front end.
#include "platform/system/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_command_line.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "platform/host/host_drive.h"
#include "platform/serve/serve.h"
#include "platform/terminal/terminal.h"

namespace veldo::platform {
namespace {

const char kHelp[] =
    "Usage: veldo [--mount X:=PATH]... [--cd-file FILE] [/A | /?] [SOURCE [DESTINATION]]\n"
    "       veldo --format FILE[:KIND]\n"
    "       veldo --serve [--read-only] [--background] IMAGE[@N] DIR\n"
    "\n"
    "Platform options (they come before the program's own):\n"
    "  --mount X:=DIR          drive X: is the host directory DIR\n"
    "  --mount X:=IMAGE        drive X: is the FAT volume in a disk image (raw,\n"
    "                          HDI, FDI, NHD, D88, NFD, DIM, fixed VHD; the first\n"
    "                          FAT partition of a PC-98 or PC/AT hard disk)\n"
    "  --mount X:=IMAGE@N      its partition N (PC/AT: primary 1-4, logical 5 on)\n"
    "  --cd-file FILE          on quitting, write the host path of the directory\n"
    "                          listed last into FILE (also VELDO_CD_FILE)\n"
    "  --format FILE[:KIND]    make a blank formatted floppy image and exit; KIND\n"
    "                          2HD (1.25 MB, the default), 1.44M, 720K or 640K;\n"
    "                          .fdi, .hdi, .d88 files get that container\n"
    "  --serve IMAGE[@N] DIR   serve the image's FAT volume (partition N) at the\n"
    "                          directory DIR through FUSE until fusermount3 -u DIR\n"
    "                          or Ctrl+C; --read-only serves it read-only,\n"
    "                          --background detaches once it is mounted\n"
    "  --help                  show this text and exit\n"
    "  --version               show the version and exit\n"
    "\n"
    "Drive A: is the host file system (its root is /) unless mounted otherwise;\n"
    "A: is the current drive, and its current directory the working directory.\n"
    "Host paths (~/src, ./docs, /mnt/usb) are taken as the DOS path of the drive\n"
    "that holds them. Program options: /A includes system files, /? shows usage.\n"
    "\n"
    "Keys (PC-98 key: terminal key):\n"
    "  f1-f10                          F1-F10\n"
    "  SHIFT+f1-f10, CTRL+f1-f10       Shift+F1-F10, Ctrl+F1-F10\n"
    "  ROLL UP, ROLL DOWN              Page Down, Page Up\n"
    "  SHIFT+ROLL UP, SHIFT+ROLL DOWN  Shift+Page Down, Shift+Page Up\n"
    "  HOME/CLR, SHIFT+HOME/CLR        Home, Shift+Home\n"
    "  HELP                            End\n"
    "  INS, DEL                        Insert, Delete\n"
    "  cursor keys, RETURN, ESC, SPACE, TAB, BS   the same keys\n"
    "  holding SHIFT, holding CTRL     F11, F12: a latch for the next key\n"
    "                                  (a second press lets go)\n"
    "\n"
    "Commands (one-path view / two-path view):\n"
    "  f1 source path   f2 destination path   f3 delete/copy   f4 attributes/move\n"
    "  f5 data search/name lookup   f6 subtrees   f7 confirm   f8 view/copy options\n"
    "  f9 rename/exchange paths   f10 quit   SPACE mark   RETURN run (none marked:\n"
    "  open the directory)   DEL switch view   INS redraw   HELP key help\n"
    "  SHIFT+ f1 mark all  f2 unmark all  f3 reload  f4 system files  f5 sort\n"
    "         f6 command line  f7 make directory  f8 dump/compare\n"
    "         f9 name search/destination = source's directory  f10 shell\n"
    "  CTRL+ (two-path) f6 view  f7 rename  f8 dump  f9 name search  f10 data search\n"
    "  Viewer: any key pages on, ^B back, ^K graphic, ^T tab width, ESC leaves.\n"
    "  Dump: ^A new range, ^B back, ^K one byte a character, ESC leaves.\n"
    "Data search text: hexadecimal bytes and quoted text ('word' 0D 0A).\n"
    "The full reference: man veldo.\n";

// Where the host path of the directory listed last goes when the program
// ends (--cd-file, VELDO_CD_FILE); empty for nowhere.
std::string g_cd_file;

struct Mount {
  int drive;
  std::string path;
  std::string option;  // as given, for messages
};

void say(const std::string& text) { std::fprintf(stderr, "veldo: %s\n", text.c_str()); }

// "X:=PATH" into a drive and a path; false when it is not of that form.
bool parse_mount(const std::string& option, Mount& out) {
  if (option.size() < 4 || option[1] != ':' || option[2] != '=') return false;
  char c = option[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return false;
  out.drive = c - 'A';
  out.path = option.substr(3);
  out.option = option;
  return true;
}

// Mounts one drive; on failure writes why and returns false.
bool mount(const Mount& m) {
  struct stat st;
  std::string file = m.path;
  int partition = 0;
  if (::stat(file.c_str(), &st) != 0) {
    // X:=disk.hdi@N: partition N of an image file.
    size_t at = file.rfind('@');
    bool digits = at != std::string::npos && at + 1 < file.size() &&
                  file.find_first_not_of("0123456789", at + 1) == std::string::npos;
    if (!digits || ::stat(file.substr(0, at).c_str(), &st) != 0) {
      say("--mount " + m.option + ": " + m.path + ": " + std::strerror(errno));
      return false;
    }
    // @0 is the bare volume (or the first FAT partition); a partition table
    // has at most a few dozen entries, so a longer number is none of them.
    std::string number = file.substr(at + 1);
    file = file.substr(0, at);
    if (number.size() > 4) {
      say("--mount " + m.option + ": " + file + ": no partition " + number);
      return false;
    }
    partition = std::atoi(number.c_str());
  }
  if (S_ISDIR(st.st_mode)) {
    if (partition) {
      say("--mount " + m.option + ": " + file + ": a directory has no partitions");
      return false;
    }
    dos_mount(m.drive, open_host_drive(file));
    return true;
  }
  std::string error;
  auto d = open_image_drive(file, partition, error);
  if (!d) {
    say("--mount " + m.option + ": " + (error.empty() ? file + ": not a disk image" : error));
    return false;
  }
  dos_mount(m.drive, std::move(d));
  return true;
}

// A:'s current directory is the working directory when A: holds it. One
// deeper than MS-DOS can keep (63 bytes) starts at its deepest ancestor
// that fits, so that the program still lists a directory it can name.
void set_start_directory() {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    // The working directory was removed: start in its nearest existing
    // parent (as the shell knew it), never silently in the root.
    const char* pwd = std::getenv("PWD");
    std::string gone = pwd && pwd[0] == '/' ? pwd : "";
    std::string parent = gone;
    struct stat st;
    while (!parent.empty() && parent != "/" && (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      size_t slash = parent.find_last_of('/');
      parent = slash == 0 ? "/" : parent.substr(0, slash);
    }
    if (parent.empty()) parent = "/";
    say("the working directory " + (gone.empty() ? std::string("(unknown)") : gone) +
        " no longer exists; starting in " + parent);
    if (parent.size() >= sizeof cwd) return;
    std::strcpy(cwd, parent.c_str());
  }
  DosPath path;
  if (!host_path_on_drive(0, cwd, path)) return;
  while (!path.empty() && join_dos_path(path).size() > 63) path.pop_back();
  dos_set_current_path(0, path);
}

// COMSPEC names the command processor by its DOS path: the environment's
// own (a host path in it is converted), else the user's shell ($SHELL, else
// /bin/sh). A shell on no drive keeps its host path.
void set_comspec() {
  const char* given = std::getenv("COMSPEC");
  std::string shell;
  if (given && *given) {
    shell = given;
    if (shell[0] != '/') {
      dos_setenv("COMSPEC", dos_argument(shell));
      return;
    }
  } else {
    const char* sh = std::getenv("SHELL");
    shell = sh && *sh ? sh : "/bin/sh";
  }
  std::string dos = host_path_to_dos(shell);
  dos_setenv("COMSPEC", dos.empty() ? dos_argument(shell) : dos);
}

std::vector<std::string> g_args;
std::vector<char*> g_argv;
bool g_started = false;

// What reading the platform's options gives when the program itself is to
// run; any other value is the exit status of a run that ends there.
constexpr int kRunProgram = -1;

// The value of an option written "--name VALUE" or "--name=VALUE" at
// argv[i]; moves i past it. False when VALUE is missing after "--name".
bool take_value(int argc, char** argv, int& i, const std::string& name, std::string& value) {
  std::string a = argv[i];
  if (a == name) {
    if (i + 1 >= argc) return false;
    value = argv[i + 1];
    i += 2;
  } else {
    value = a.substr(name.size() + 1);
    ++i;
  }
  return true;
}

bool is_option(const std::string& a, const std::string& name) {
  return a == name || a.rfind(name + "=", 0) == 0;
}

// One --mount at argv[i] added to mounts; false after saying why it is refused.
bool take_mount(int argc, char** argv, int& i, std::vector<Mount>& mounts) {
  std::string option;
  if (!take_value(argc, argv, i, "--mount", option)) {
    say("--mount needs X:=PATH");
    return false;
  }
  Mount m;
  if (!parse_mount(option, m)) {
    say("--mount " + option + ": expected a drive letter and a path, as X:=PATH");
    return false;
  }
  for (const Mount& before : mounts) {
    if (before.drive == m.drive) {
      say("--mount " + option + ": drive " + std::string(1, static_cast<char>('A' + m.drive)) +
          ": is already mounted (--mount " + before.option + ")");
      return false;
    }
  }
  mounts.push_back(m);
  return true;
}

// The --cd-file at argv[i] into g_cd_file; false after saying it lacks a name.
bool take_cd_file(int argc, char** argv, int& i) {
  if (!take_value(argc, argv, i, "--cd-file", g_cd_file) || g_cd_file.empty()) {
    say("--cd-file needs a file name");
    return false;
  }
  return true;
}

// --format at argv[i]: makes the blank image; the exit status.
int run_format(int argc, char** argv, int i) {
  std::string argument;
  if (!take_value(argc, argv, i, "--format", argument)) {
    say("--format needs FILE[:KIND]");
    return 1;
  }
  std::string error;
  if (!make_blank_image(argument, error)) {
    say("--format " + error);
    return 1;
  }
  return 0;
}

// --serve at argv[i], with every later argument its own; the exit status.
int run_serve(int argc, char** argv, int i) {
  ServeRequest request;
  std::vector<std::string> operands;
  for (int k = i + 1; k < argc; ++k) {
    std::string w = argv[k];
    if (w == "--read-only") {
      request.read_only = true;
    } else if (w == "--background") {
      request.background = true;
    } else {
      operands.push_back(w);
    }
  }
  if (operands.size() != 2) {
    say("--serve needs IMAGE[@N] DIR (and optionally --read-only, --background)");
    return 1;
  }
  request.image = operands[0];
  request.dir = operands[1];
  return serve_image(request);
}

// Reads the platform's options from argv[i] on, leaving i at the program's
// first argument. kRunProgram, or the exit status when an option ends the run.
int read_platform_options(int argc, char** argv, const char* banner, int& i, std::vector<Mount>& mounts) {
  while (i < argc) {
    std::string a = argv[i];
    if (is_option(a, "--mount")) {
      if (!take_mount(argc, argv, i, mounts)) return 1;
      continue;
    }
    if (is_option(a, "--cd-file")) {
      if (!take_cd_file(argc, argv, i)) return 1;
      continue;
    }
    if (is_option(a, "--format")) return run_format(argc, argv, i);
    if (a == "--serve") return run_serve(argc, argv, i);
    if (a == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("%s\n", banner);
      return 0;
    }
    if (a == "--") {
      ++i;
    } else if (a.size() >= 2 && a[0] == '-' && a[1] != '?' && a[1] != 'A' && a[1] != 'a') {
      // An option neither of ours nor the program's (/A, /?, written with
      // '-' as well): the program refuses it on the console; this says
      // where the options are told.
      say("unknown option '" + a + "'; see 'veldo --help' for the options");
    }
    break;
  }
  return kRunProgram;
}

// A: is the host's root unless mounted otherwise; then every --mount.
// False when one fails (it has said why).
bool mount_drives(const std::vector<Mount>& mounts) {
  bool a_mounted = false;
  for (const Mount& m : mounts) a_mounted |= m.drive == 0;
  if (!a_mounted) dos_mount(0, open_host_drive("/"));
  for (const Mount& m : mounts) {
    if (!mount(m)) return false;
  }
  return true;
}

// The program's arguments from argv[first] on, host paths among them
// converted to DOS paths, take the place of argc and argv.
void set_program_arguments(int& argc, char**& argv, int first) {
  g_args.clear();
  g_args.push_back(argv[0] ? argv[0] : "veldo");
  for (int k = first; k < argc; ++k) g_args.push_back(dos_argument(argv[k]));
  g_argv.clear();
  for (auto& s : g_args) g_argv.push_back(s.data());
  g_argv.push_back(nullptr);
  argc = static_cast<int>(g_args.size());
  argv = g_argv.data();
}

}  // namespace

int platform_start(int& argc, char**& argv, const char* banner) {
  dos_reset_machine();
  const char* cd_file = std::getenv("VELDO_CD_FILE");
  g_cd_file = cd_file ? cd_file : "";
  std::vector<Mount> mounts;
  int first = 1;
  int status = read_platform_options(argc, argv, banner, first, mounts);
  if (status != kRunProgram) return status;
  if (!mount_drives(mounts)) {
    dos_reset_machine();
    return 1;
  }
  set_start_directory();
  dos_set_current_drive(0);
  set_comspec();
  set_program_arguments(argc, argv, first);

  terminal_start();
  dos_set_host_runner(terminal_run_host_command);
  serve_drives_to_commands();
  g_started = true;
  return -1;
}

namespace {

// The cd file gets the directory's host path, no line end (for
// cd "$(cat FILE)"); nothing for an image drive or a directory that is gone.
void write_cd_file(const char* listed_dir, int listed_len) {
  if (g_cd_file.empty()) return;
  std::string host;
  if (listed_dir && listed_len > 0) {
    bool on_image = false;
    host = host_path_of(std::string_view(listed_dir, static_cast<size_t>(listed_len)), on_image);
    struct stat st;
    if (on_image || host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) host.clear();
    while (host.size() > 1 && host.back() == '/') host.pop_back();
  }
  FILE* f = std::fopen(g_cd_file.c_str(), "w");
  if (!f) {
    say("--cd-file " + g_cd_file + ": " + std::strerror(errno));
    return;
  }
  std::fwrite(host.data(), 1, host.size(), f);
  if (std::fclose(f) != 0) say("--cd-file " + g_cd_file + ": " + std::strerror(errno));
}

}  // namespace

void platform_stop(const char* listed_dir, int listed_len) {
  if (!g_started) return;
  terminal_stop();
  write_cd_file(listed_dir, listed_len);
  g_cd_file.clear();
}

}  // namespace veldo::platform
