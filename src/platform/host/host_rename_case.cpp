// A rename of a host entry to its own DOS name in another case: MS-DOS
// would have nothing to change, but other programs on the host see the
// host name, so the host name takes the case the user typed.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/host/host_attrs.h"
#include "platform/host/host_drive_impl.h"
#include "platform/host/host_names.h"

namespace veldo::platform {

DosError HostDrive::rename_case(const DosPath& path, const std::string& typed) {
  std::string parent, name;
  uint32_t index = 0;
  if (DosError e = resolve_parent(path, parent, name, index)) return e;
  if (name.empty()) return DOSERR_FILE_NOT_FOUND;
  const std::string& dos_name = path.back();
  // Only a host name that shows as itself changes; an alias stands for a
  // host name of another form, which the typed name must not replace.
  auto shown = plain_dos_name(name);
  if (!shown || *shown != dos_name) return 0;
  std::string wanted = host_name_for(typed);
  auto typed_shown = plain_dos_name(wanted);
  if (!typed_shown || *typed_shown != dos_name || wanted == name) return 0;

  std::string src = join(parent, name), dst = join(parent, wanted);
  note_own_write();
  int r = renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  if (r != 0 && (errno == EEXIST || errno == EINVAL || errno == ENOSYS)) {
    // A host file system that ignores case finds the entry itself under the
    // new name; any other entry of that exact name stays untouched.
    struct stat a, b;
    if (lstat(dst.c_str(), &b) == 0 &&
        (lstat(src.c_str(), &a) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)) {
      return DOSERR_ACCESS_DENIED;
    }
    r = ::rename(src.c_str(), dst.c_str());
  }
  if (r != 0) return dos_error_from_errno(errno, DOSERR_WRITE_FAULT);
  // The entry keeps its DOS name whatever the names beside it.
  if (wanted != host_name_for(dos_name) && given_[parent].emplace(wanted, dos_name).second) ++given_count_;
  forget(parent);
  forget(src);
  carry_given_names(src, dst);
  return 0;
}

}  // namespace veldo::platform
