// MS-DOS 7 and later: each sector is read into a buffer of our own with the
// absolute disk read, patched and written back, the logical volume locked
// from before the read until after the write.
#include <cerrno>

#include "direntry/dir_stamp_internal.h"
#include "direntry/direntry.h"

namespace {

enum : int {
  LOCK_LEVEL_0 = 0,
  LOCK_LEVEL_1 = 1,
};

// A one-sector buffer in a memory block of its own.
struct SectorBuffer {
  uint16_t segment = 0;
  uint8_t* data = nullptr;
};

int allocate_sector_buffer(SectorBuffer* b) {
  if (dos_alloc_memory(sector_size / 16u, &b->segment) != 0) {
    errno = dos_last_error();
    return -1;
  }
  b->data = dos_far_pointer(b->segment, 0);
  stamp_workspace = b->data;
  return 0;
}

void release_sector_buffer(SectorBuffer* b) {
  if (dos_free_memory(b->segment) != 0) errno = dos_last_error();
  stamp_workspace = nullptr;
}

int read_entry_sector(uint8_t* data) {
  if (dos_abs_read(stamp_drive - 1, entry_sector, 1, data) == 0) return 0;
  errno = dos_last_error();
  return -1;
}

int write_entry_sector(const uint8_t* data) {
  if (dos_abs_write(stamp_drive - 1, entry_sector, 1, data) == 0) return 0;
  errno = dos_last_error();
  return -1;
}

}  // namespace

int lock_volume() {
  if (dos_lock_volume(stamp_drive, LOCK_LEVEL_0) == 0) {
    lock_level = LOCK_LEVEL_0;
    return 0;
  }
  if (dos_lock_volume(stamp_drive, LOCK_LEVEL_1) != 0) {
    errno = dos_last_error();
    return -1;
  }
  lock_level = LOCK_LEVEL_1;
  // A level-1 lock holds only once the drive is reset. When the reset
  // fails the lock is given back: nothing is done under it.
  int saved_errno = errno;
  if (dos_reset_drive(stamp_drive) != 0) {
    errno = saved_errno;
    unlock_volume();
    return -1;
  }
  return 0;
}

int unlock_volume() {
  if (dos_unlock_volume(stamp_drive) == 0) return 0;
  errno = dos_last_error();
  return -1;
}

int stamp_own_entry_dos7(uint16_t time, uint16_t date, const DosFindRecord* record) {
  SectorBuffer b;
  if (allocate_sector_buffer(&b) != 0) return -1;
  if (lock_volume() != 0) {
    release_sector_buffer(&b);
    return -1;
  }
  // The entry's offset in its directory, in 32 bits: entries from index
  // 2048 on lie beyond 64 KB of the directory.
  uint32_t offset = static_cast<uint32_t>(stamp_entry_index) * DIRENT_SIZE;
  stamp_entry_offset = static_cast<uint16_t>(offset % sector_size);
  int result = -1;
  if (dir_offset_sector(stamp_parent_cluster, offset, &entry_sector) == 0 && read_entry_sector(b.data) == 0) {
    uint8_t* entry = b.data + stamp_entry_offset;
    if (match_entry(entry, record)) {
      put16(entry + DIRENT_TIME, time);
      put16(entry + DIRENT_DATE, date);
      if (get16(entry + DIRENT_ACCESS_DATE) != 0) put16(entry + DIRENT_ACCESS_DATE, date);
      result = write_entry_sector(b.data);
      entry_sector = cluster_to_sector(stamp_drive, get16(entry + DIRENT_CLUSTER));
    }
  }
  unlock_volume();
  release_sector_buffer(&b);
  return result;
}

int stamp_dot_entries_dos7(uint16_t time, uint16_t date) {
  SectorBuffer b;
  if (allocate_sector_buffer(&b) != 0) return -1;
  if (lock_volume() != 0) {
    release_sector_buffer(&b);
    return -1;
  }
  int result = -1;
  if (read_entry_sector(b.data) == 0 && starts_with_dot_entries(b.data)) {
    stamp_dot_entries(b.data, time, date);
    if (get16(b.data + DIRENT_ACCESS_DATE) != 0) {
      put16(b.data + DIRENT_ACCESS_DATE, date);
      put16(b.data + DIRENT_SIZE + DIRENT_ACCESS_DATE, date);
    }
    result = write_entry_sector(b.data);
  }
  unlock_volume();
  release_sector_buffer(&b);
  return result;
}
