// The real names of the entries a copy looks at and makes. The program side
// sees 8.3 names only; the drives keep the real ones (a host file's own
// name, long or in its case; an image entry's long name or case bits):
// - the recent names: the real name of the last few entries looked at by
//   their DOS name, which a host drive gives a new entry it is asked to
//   make under the same DOS name;
// - the wanted names: what dos_dest_name chose for a copy's destination on
//   a drive that keeps long names, which the create, make directory or move
//   of exactly that path passes on to the drive as the entry's host name.
// Shared by every kind of drive.
#pragma once

#include <string>

#include "platform/dos/drive.h"

namespace veldo::platform {

// Notes the real name (UTF-8) of an entry looked at by its DOS name
// (Shift_JIS, upper case). A name that shows as itself is noted only over
// another real name of the same DOS name.
void remember_name(const std::string& dos_name, const std::string& real_name);
// The real name last noted for the DOS name; nullptr when none.
const std::string* recent_real_name(const std::string& dos_name);
void forget_recent_names();
// Whether the real name last noted for the DOS name is the source's of a
// copy that dos_dest_name named: a host drive then gives a new entry that
// name even when it would show as another 8.3 name (日記.txt made under
// the image's alias __~1.TXT).
bool recent_name_is_wanted(const std::string& dos_name);

// Notes that a new entry at path (on drive d) is to be made under the host
// name wanted (UTF-8).
void note_wanted_name(const Drive* d, const DosPath& path, const std::string& wanted);
// The host name noted for path on d, which the note then forgets; false
// when none.
bool take_wanted_name(const Drive* d, const DosPath& path, std::string& wanted);
void forget_wanted_names();

}  // namespace veldo::platform
