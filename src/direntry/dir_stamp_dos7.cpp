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
  if (dos_alloc_memory(dir_stamp.sector_size / 16u, &b->segment) != 0) {
    errno = dos_last_error();
    return -1;
  }
  b->data = dos_far_pointer(b->segment, 0);
  dir_stamp.workspace = b->data;
  return 0;
}

void release_sector_buffer(SectorBuffer* b) {
  if (dos_free_memory(b->segment) != 0) errno = dos_last_error();
  dir_stamp.workspace = nullptr;
}

int read_entry_sector(uint8_t* data) {
  if (dos_abs_read(dir_stamp.drive - 1, dir_stamp.entry_sector, 1, data) == 0) return 0;
  errno = dos_last_error();
  return -1;
}

int write_entry_sector(const uint8_t* data) {
  if (dos_abs_write(dir_stamp.drive - 1, dir_stamp.entry_sector, 1, data) == 0) return 0;
  errno = dos_last_error();
  return -1;
}

// One sector patched in a buffer of its own with the volume locked: patch
// gets the buffer and gives 0 or -1; the lock and the buffer are given back
// whatever it gives.
template <typename Patch>
int patch_under_lock(Patch patch) {
  SectorBuffer b;
  if (allocate_sector_buffer(&b) != 0) return -1;
  if (lock_volume() != 0) {
    release_sector_buffer(&b);
    return -1;
  }
  int result = patch(b.data);
  unlock_volume();
  release_sector_buffer(&b);
  return result;
}

}  // namespace

int lock_volume() {
  if (dos_lock_volume(dir_stamp.drive, LOCK_LEVEL_0) == 0) {
    dir_stamp.lock_level = LOCK_LEVEL_0;
    return 0;
  }
  if (dos_lock_volume(dir_stamp.drive, LOCK_LEVEL_1) != 0) {
    errno = dos_last_error();
    return -1;
  }
  dir_stamp.lock_level = LOCK_LEVEL_1;
  // A level-1 lock holds only once the drive is reset. When the reset
  // fails the lock is given back: nothing is done under it.
  int saved_errno = errno;
  if (dos_reset_drive(dir_stamp.drive) != 0) {
    errno = saved_errno;
    unlock_volume();
    return -1;
  }
  return 0;
}

int unlock_volume() {
  if (dos_unlock_volume(dir_stamp.drive) == 0) return 0;
  errno = dos_last_error();
  return -1;
}

int stamp_own_entry_dos7(uint16_t time, uint16_t date, const DosFindRecord* record) {
  return patch_under_lock([&](uint8_t* data) {
    // The entry's offset in its directory, in 32 bits: entries from index
    // 2048 on lie beyond 64 KB of the directory.
    uint32_t offset = static_cast<uint32_t>(dir_stamp.entry_index) * DIRENT_SIZE;
    dir_stamp.entry_offset = static_cast<uint16_t>(offset % dir_stamp.sector_size);
    if (dir_offset_sector(dir_stamp.parent_cluster, offset, &dir_stamp.entry_sector) != 0 || read_entry_sector(data) != 0) {
      return -1;
    }
    uint8_t* entry = data + dir_stamp.entry_offset;
    if (!match_entry(entry, record)) return -1;
    put16(entry + DIRENT_TIME, time);
    put16(entry + DIRENT_DATE, date);
    if (get16(entry + DIRENT_ACCESS_DATE) != 0) put16(entry + DIRENT_ACCESS_DATE, date);
    int result = write_entry_sector(data);
    dir_stamp.entry_sector = cluster_to_sector(dir_stamp.drive, get16(entry + DIRENT_CLUSTER));
    return result;
  });
}

int stamp_dot_entries_dos7(uint16_t time, uint16_t date) {
  return patch_under_lock([&](uint8_t* data) {
    if (read_entry_sector(data) != 0 || !starts_with_dot_entries(data)) return -1;
    stamp_dot_entries(data, time, date);
    if (get16(data + DIRENT_ACCESS_DATE) != 0) {
      put16(data + DIRENT_ACCESS_DATE, date);
      put16(data + DIRENT_SIZE + DIRENT_ACCESS_DATE, date);
    }
    return write_entry_sector(data);
  });
}
