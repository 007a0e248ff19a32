// A DOS command line made into a line for the host's shell: Shift_JIS text
// to UTF-8, and every DOS path with a drive letter ("A:\TMP\X.TXT",
// "B:/SUB") that names a place on a host drive replaced by its host path,
// quoted so the shell takes it as one word whatever its name holds.
#pragma once

#include <string>
#include <string_view>

namespace veldo::platform {

// Fills host_line and returns true; returns false (host_line undefined)
// when a path names a drive that has no host directory behind it (a disk
// image), with that path as typed in refused_path.
//
// A path starts at a drive letter, ':' and a separator, not just after a
// character that may be part of a name, and runs over the characters a DOS
// path may hold. Started inside the line's own quotes ('...' or "..."), it
// ends at the closing quote and is escaped for that kind of quote. Outside
// quotes, a last part with wildcards becomes the host paths of its matches
// as MS-DOS matches them (hidden and system entries left out), one word
// each. Paths on drives that do not exist, and paths MS-DOS would refuse,
// stay as typed.
bool host_command_line(std::string_view dos_line, std::string& host_line, std::string& refused_path);

// The host path of a DOS path on a host drive ("" when it has none): the
// parts that exist as the host names them, a missing rest as typed.
std::string host_path_of(std::string_view dos_path, bool& on_image);

}  // namespace veldo::platform
