// Drives that are host directories.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/drive.h"
#include "platform/host/host_calls.h"

namespace veldo::platform {

// A drive whose root is the host directory root (an absolute host path).
// Its files and attributes go through host (platform/host/host_calls.h;
// nullptr: the host itself).
std::unique_ptr<Drive> open_host_drive(const std::string& root, std::shared_ptr<HostCalls> host = nullptr);

// The DOS path ("X:\DIR\SUB") of a host path, on the mounted host drive whose
// root holds it (the longest root wins), with each component's 8.3 name.
// Empty when no mounted host drive holds it or a component does not exist.
std::string host_path_to_dos(const std::string& host_path);

// The same as a drive number (0 = A) and components; false when no mounted
// host drive holds it or a component does not exist.
bool host_path_to_dos_path(const std::string& host_path, int& drive, DosPath& path);

// The components of host_path on drive (0 = A), when it is a host drive
// whose root holds the path and every component exists.
bool host_path_on_drive(int drive, const std::string& host_path, DosPath& path);

// Whether a command-line argument is meant as a host path: it holds a '/'
// and is longer than a lone option such as /A, or it starts with '.' or '~'.
bool is_host_path_argument(const std::string& arg);

// A program argument as the program should see it: a host path ('~'
// expanded, relative to the working directory) becomes the DOS path of the
// drive that holds it, a part that does not exist kept as typed (Shift_JIS,
// upper case), so that a path to nothing still names its drive and is
// refused as a missing directory; anything else, and a
// host path on no drive, is passed on as its text in Shift_JIS, which the
// program's own checks then refuse with their message.
std::string dos_argument(const std::string& arg);

}  // namespace veldo::platform
