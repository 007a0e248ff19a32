// Writing an image file's data out to its disk: what the program wrote is
// on the disk once a batch of changes ends, not only in the host's cache.
#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/fat/fat_drive.h"
#include "platform/fat/sector_device.h"

namespace veldo::platform::fat {

IoStatus HostImageFile::sync() {
  if (wfd_ < 0 || !unsynced_) return 0;
  if (::fdatasync(wfd_) != 0) {
    failure_ = host_error_name(errno);
    return DOSERR_WRITE_FAULT;
  }
  unsynced_ = false;
  return 0;
}

DosError FatDrive::flush() {
  if (!volume_ || broken_) return store().sync();
  if (DosError e = volume_->latched()) return fail_recover(e);
  // The group in its order, then what followed its last barrier.
  DosError e = volume_->commit();
  if (e == 0) e = volume_->sync();
  // FAT32: the free count marked unknown at the first change is put right
  // once the batch's changes are all on the disk.
  if (e == 0 && volume_->fat32()) {
    e = volume_->write_fs_info();
    if (e == 0) e = volume_->sync();
  }
  if (e != 0) {
    volume_->latch(e, "flush");
    return fail_recover(e);
  }
  group_files_ = 0;
  group_start_ns_ = clock_ns();
  // Our writes are all out: the image's stamp now is the one they left.
  store_->settle_now();
  if (!write_behind_) let_go_of_image();
  return 0;
}

}  // namespace veldo::platform::fat
