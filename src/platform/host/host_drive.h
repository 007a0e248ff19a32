// Drives that are host directories.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/drive.h"

namespace veldo::platform {

// A drive whose root is the host directory root (an absolute host path).
std::unique_ptr<Drive> open_host_drive(const std::string& root);

// The DOS path ("X:\DIR\SUB") of a host path, on the mounted host drive whose
// root holds it (the longest root wins), with each component's 8.3 name.
// Empty when no mounted host drive holds it.
std::string host_path_to_dos(const std::string& host_path);

}  // namespace veldo::platform
