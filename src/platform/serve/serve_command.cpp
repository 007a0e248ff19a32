// veldo --serve IMAGE[@N] DIR: the volume opened as a drive, checked, locked
// and served until it is unmounted.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fat/fat_drive.h"
#include "platform/serve/drive_server.h"
#include "platform/serve/fuse_mount.h"
#include "platform/serve/serve.h"

namespace veldo::platform {
namespace {

void say(const std::string& text) { std::fprintf(stderr, "veldo: %s\n", text.c_str()); }

// The file by its absolute path: the server in the background works from
// the root directory, and opens the image for writing at the first write.
bool absolute(std::string& file, std::string& error) {
  char* full = ::realpath(file.c_str(), nullptr);
  if (!full) {
    error = file + ": " + std::strerror(errno);
    return false;
  }
  file = full;
  std::free(full);
  return true;
}

// IMAGE or IMAGE@N into the file and the partition (0 none).
bool split_image(const std::string& given, std::string& file, int& partition, std::string& error) {
  struct stat st;
  file = given;
  partition = 0;
  if (::stat(file.c_str(), &st) == 0) return absolute(file, error);
  size_t at = file.rfind('@');
  bool digits = at != std::string::npos && at + 1 < file.size() &&
                file.find_first_not_of("0123456789", at + 1) == std::string::npos;
  if (!digits || ::stat(file.substr(0, at).c_str(), &st) != 0) {
    error = given + ": " + std::strerror(errno);
    return false;
  }
  std::string number = file.substr(at + 1);
  file = file.substr(0, at);
  if (number.size() > 4) {
    error = file + ": no partition " + number;
    return false;
  }
  partition = std::atoi(number.c_str());
  return absolute(file, error);
}

}  // namespace

int serve_image(const ServeRequest& request) {
  std::string file, error;
  int partition = 0;
  if (!split_image(request.image, file, partition, error)) {
    say("--serve " + error);
    return 1;
  }
  struct stat st, dir_st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    say("--serve " + file + ": not a disk image file");
    return 1;
  }
  if (::stat(request.dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) {
    say("--serve " + request.dir + ": " + (errno ? std::strerror(errno) : "not a directory"));
    return 1;
  }
  std::string reason;
  if (!serve::fuse_usable(reason)) {
    say("--serve: FUSE cannot be used here: " + reason);
    return 1;
  }
  auto drive = fat::open_fat_image(file, partition, error);
  if (!drive) {
    say("--serve " + (error.empty() ? file + ": not a disk image" : error));
    return 1;
  }
  bool read_only = request.read_only;
  // An image nobody may write (chmod 444) is a write-protected disk also to
  // root, whom the host would let write it.
  if (!read_only && (::access(file.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)) {
    say(file + ": the image file is not writable; serving it read-only");
    read_only = true;
  }
  // The image is held while served, so that a view or a second server does
  // not write it at the same time.
  if (drive->store().lock() != 0) {
    say("--serve " + file + ": the image is in use by another program (locked)");
    return 1;
  }
  if (!read_only && drive->check_before_writing() != 0) {
    say(file + ": " + (drive->damage().empty() ? std::string("the volume cannot be written") : drive->damage()) +
        "; serving it read-only");
    read_only = true;
  }
  serve::ServerSettings settings;
  settings.read_only = read_only;
  settings.image_name = file;
  serve::DriveServer server(*drive, drive.get(), settings);
  auto mount = serve::FuseMount::mount(server, request.dir, file, read_only, reason);
  if (!mount) {
    say("--serve: " + reason);
    return 1;
  }
  std::fprintf(stderr, "veldo: serving %s%s at %s (%s); fusermount3 -u %s or Ctrl+C ends it\n", file.c_str(),
               partition ? ("@" + std::to_string(partition)).c_str() : "", request.dir.c_str(),
               read_only ? "read-only" : "read-write", request.dir.c_str());
  if (request.background) {
    if (fuse_daemonize(0) != 0) {
      say("--serve: could not go to the background");
      return 1;
    }
  }
  mount->handle_signals();
  int status = mount->run();
  server.finish();
  mount.reset();
  drive->store().unlock();
  if (!request.background) std::fprintf(stderr, "veldo: %s unmounted\n", request.dir.c_str());
  // A signal's number is a clean end (Ctrl+C is how it is stopped); a
  // negative status a failure of the loop.
  return status < 0 ? 1 : 0;
}

}  // namespace veldo::platform
