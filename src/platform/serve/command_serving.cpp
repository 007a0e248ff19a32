// The image drives served to a host command while it runs: each at a
// directory of its own under a private directory with a short path
// ($XDG_RUNTIME_DIR, else the temporary directory), unmounted lazily and
// removed when the command ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/machine.h"
#include "platform/fat/fat_drive.h"
#include "platform/serve/drive_server.h"
#include "platform/serve/fuse_mount.h"
#include "platform/serve/serve.h"

namespace veldo::platform {
namespace {

struct ServedDrive {
  int drive = 0;
  std::string dir;
  std::unique_ptr<serve::DriveServer> server;
  std::unique_ptr<serve::FuseMount> mount;
};

std::string g_base;  // the private directory of the command running
std::vector<ServedDrive> g_served;
// Servers a job the last commands left behind still holds: they answer
// every call with EIO and end when it lets go (or the program ends).
std::vector<ServedDrive>& g_lingering = *new std::vector<ServedDrive>;  // never ended at exit

std::string private_base() {
  std::vector<std::string> places;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) places.push_back(run);
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) places.push_back(tmp);
  places.push_back("/tmp");
  for (const std::string& place : places) {
    std::string pattern = place + "/vd.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) return buf.data();
  }
  return {};
}

void forget_ended_lingering() {
  for (auto it = g_lingering.begin(); it != g_lingering.end();) {
    if (it->mount->ended()) {
      it = g_lingering.erase(it);
    } else {
      ++it;
    }
  }
}

void end_serving() {
  for (ServedDrive& s : g_served) {
    dos_set_served_root(s.drive, "");
    s.server->detach();
    s.mount->unmount();
    bool ended = s.mount->wait_end(300);
    ::rmdir(s.dir.c_str());
    if (!ended) {
      g_lingering.push_back(std::move(s));
      continue;
    }
    s.mount.reset();
  }
  g_served.clear();
  if (!g_base.empty()) ::rmdir(g_base.c_str());
  g_base.clear();
  // What the command wrote is read as after a disk reset.
  for (int d = 0; d < 26; ++d) {
    Drive* drive = dos_drive(d);
    if (drive && drive->host_path({}).empty()) drive->reset();
  }
  forget_ended_lingering();
}

std::string prepare_serving() {
  std::string reason;
  if (!serve::fuse_usable(reason)) return reason;
  g_base = private_base();
  if (g_base.empty()) return "no private directory could be made";
  for (int d = 0; d < 26; ++d) {
    Drive* drive = dos_drive(d);
    if (!drive || !drive->host_path({}).empty()) continue;
    // The view's changes are on the disk before another program reads.
    drive->flush();
    ServedDrive s;
    s.drive = d;
    s.dir = g_base + "/" + static_cast<char>('A' + d);
    if (::mkdir(s.dir.c_str(), 0700) != 0) continue;
    serve::ServerSettings settings;
    settings.messages = false;
    s.server = std::make_unique<serve::DriveServer>(*drive, dynamic_cast<fat::FatDrive*>(drive), settings);
    std::string fsname = std::string("veldo-") + static_cast<char>('A' + d);
    s.mount = serve::FuseMount::mount(*s.server, s.dir, fsname, false, reason);
    if (!s.mount) {
      ::rmdir(s.dir.c_str());
      end_serving();
      return reason;
    }
    dos_set_served_root(d, s.dir);
    g_served.push_back(std::move(s));
  }
  return {};
}

void begin_serving() {
  for (ServedDrive& s : g_served) s.mount->start();
}

}  // namespace

void serve_drives_to_commands() {
  CommandServing serving;
  serving.prepare = prepare_serving;
  serving.begin = begin_serving;
  serving.end = end_serving;
  dos_set_command_serving(serving);
}

}  // namespace veldo::platform
