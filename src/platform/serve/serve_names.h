// Names on the host side of a served drive: what a host program sees for
// each entry (UTF-8, from Shift_JIS), and the DOS name and entries a name
// given by a host program becomes.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/drive.h"

namespace veldo::platform::serve {

// The name a host program sees for entry e of directory dir.
std::string host_name_of(Drive& drive, const DosPath& dir, const DirEntry& e);
// The form two host names that reach one entry share (ASCII case folded, as
// FAT matches names).
std::string fold_host_name(const std::string& host_name);
// The DOS name a new entry of directory dir named host_name gets (an alias
// with long-name parts on drives that keep long names); false when the
// drive cannot give it one.
bool dos_name_for_new(Drive& drive, const DosPath& dir, const std::string& host_name, std::string& dos_name);
// The last part of a host path.
std::string path_last_part(const char* host_path);
// The longest host name the drive keeps.
unsigned long longest_name(Drive& drive);

// The drive's services under host names: path is the DOS path of the
// entry (the new one's from dos_name_for_new), host_name its name as the
// host program gave it; the last part of path becomes the 8.3 name the
// drive gave the entry.
DosError create_named(Drive& drive, DosPath& path, const std::string& host_name, uint8_t attr,
                      std::unique_ptr<DriveFile>& out);
DosError make_dir_named(Drive& drive, DosPath& path, const std::string& host_name);
DosError rename_named(Drive& drive, const DosPath& from, DosPath& to, const std::string& host_name);
DosError replace_named(Drive& drive, const DosPath& from, const DosPath& to, const std::string& host_name);
DosError remove_named(Drive& drive, const DosPath& path);
DosError remove_dir_named(Drive& drive, const DosPath& path);

}  // namespace veldo::platform::serve
