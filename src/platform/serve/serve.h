// Image volumes served to the whole host through FUSE: `veldo --serve`, and
// the image drives served to a host command while it runs, so that a DOS
// path on one becomes a host path.
#pragma once

#include <string>

namespace veldo::platform {

struct ServeRequest {
  std::string image;  // IMAGE or IMAGE@N, as --mount takes it
  std::string dir;    // the mount point
  bool read_only = false;
  bool background = false;
};

// Serves the volume until it is unmounted (fusermount3 -u DIR) or
// interrupted; the exit status (1 with a line on stderr when it cannot).
int serve_image(const ServeRequest& request);

// Lets the MS-DOS layer serve the image drives to host commands
// (dos_set_command_serving).
void serve_drives_to_commands();

}  // namespace veldo::platform
