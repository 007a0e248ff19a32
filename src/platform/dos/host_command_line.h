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
// character that may be part of a name, and ends where the shell ends the
// word: at an unquoted blank, line end or one of & | ; < > ( ) (and at the
// closing backquote of a substitution it is in). The user's quotes inside
// it hold what would end it (a name with '&' is typed quoted, as for any
// shell); a backslash in it is the separator, never an escape. Its
// components are the drive's entries as far as each names one exactly (an
// 8.3 name, case aside), in the host's case; from the first that does not,
// the rest is passed as typed, never cut to 8.3. Started inside the line's
// own quotes it is escaped for them; outside quotes a wholly unquoted last
// part with wildcards becomes the host paths of its matches as MS-DOS
// matches them (hidden and system entries left out), one word each. Paths
// on drives that do not exist, and paths MS-DOS would refuse, stay as
// typed; everything else in the line reaches the shell byte for byte.
bool host_command_line(std::string_view dos_line, std::string& host_line, std::string& refused_path);

// The host path of a DOS path on a host drive ("" when it has none): the
// parts that exist as the host names them, a missing rest as typed (a path
// not from a drive's root is first resolved as MS-DOS does).
std::string host_path_of(std::string_view dos_path, bool& on_image);

}  // namespace veldo::platform
