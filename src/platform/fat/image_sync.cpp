// Writing an image file's data out to its disk: what the program wrote is
// on the disk once a batch of changes ends, not only in the host's cache.
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/fat/fat_drive.h"
#include "platform/fat/sector_device.h"

namespace veldo::platform::fat {

IoStatus HostImageFile::sync() {
  if (wfd_ < 0 || !unsynced_) return 0;
  if (::fdatasync(wfd_) != 0) return DOSERR_WRITE_FAULT;
  unsynced_ = false;
  return 0;
}

DosError FatDrive::flush() {
  // FAT32: the free count marked unknown at the first change is put right
  // once the batch's changes are all written.
  if (volume_ && !broken_) {
    if (DosError e = volume_->write_fs_info()) return e;
  }
  return store().sync();
}

}  // namespace veldo::platform::fat
