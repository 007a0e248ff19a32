// The real names of the last few entries a copy looked at, by the DOS name
// the program sees: a host file's own name (long, or in its case) or the
// long name of an image entry. The drive that makes the copy gives the new
// entry that name when it is asked for the same DOS name; the program side
// sees 8.3 names only. Shared by every kind of drive.
#pragma once

#include <string>

namespace veldo::platform {

// Notes the real name (UTF-8) of an entry looked at by its DOS name
// (Shift_JIS, upper case). A name that shows as itself is noted only over
// another real name of the same DOS name.
void remember_name(const std::string& dos_name, const std::string& real_name);
// The real name last noted for the DOS name; nullptr when none.
const std::string* recent_real_name(const std::string& dos_name);
void forget_recent_names();

}  // namespace veldo::platform
