// What the parts of the directory time-stamp writer share: the state of one
// call, kept from one step to the next, and the phases by MS-DOS version.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// The state of one call of the stamp writer, kept from one step to the
// next (reset_dir_stamp_state() starts every call from zero).
struct DirStampCall {
  // MS-DOS major version: the true one where reported, else the reported one.
  uint8_t dos_major;
  // Drive of the directory, 1 = A.
  uint8_t drive;
  // Bytes per sector of that drive.
  uint16_t sector_size;
  // The directory's entry: its index in the parent and the parent's first
  // cluster (0 for the root).
  uint16_t entry_index;
  uint16_t parent_cluster;
  // The sector worked on; after phase 1 the directory's own first sector.
  uint32_t entry_sector;
  // Byte offset of the entry within its sector.
  uint16_t entry_offset;
  // MS-DOS 4 to 6: the disk buffers lie in the high memory area, and the
  // one-sector workspace in base memory they are written back through.
  uint8_t buffers_in_hma;
  uint8_t* workspace;
  // MS-DOS 7: the level the volume was locked at.
  uint8_t lock_level;
};
extern DirStampCall dir_stamp;

// Offsets in a 32-byte directory entry.
enum : int {
  DIRENT_ATTR = 0x0B,
  DIRENT_ACCESS_DATE = 0x12,
  DIRENT_TIME = 0x16,
  DIRENT_DATE = 0x18,
  DIRENT_CLUSTER = 0x1A,
  DIRENT_SIZE = 32,
};

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Whether a directory sector begins with "." and, at 20h, "..".
bool starts_with_dot_entries(const uint8_t* data);
// Writes time and date into the "." and ".." entries of a directory sector.
void stamp_dot_entries(uint8_t* data, uint16_t time, uint16_t date);

// The sector holding byte offset of the directory whose first cluster is
// dir_cluster (0 = root), following the directory's cluster chain in the
// FAT. 0, or -1 when the chain ends first or cannot be read.
int dir_offset_sector(uint16_t dir_cluster, uint32_t offset, uint32_t* sector);

// MS-DOS 7 and later: the sectors read into a buffer of our own, patched and
// written back under a volume lock.
int stamp_own_entry_dos7(uint16_t time, uint16_t date, const DosFindRecord* record);
int stamp_dot_entries_dos7(uint16_t time, uint16_t date);
// MS-DOS 2 to 6: the sectors patched in MS-DOS's own disk buffers.
int stamp_own_entry_buffers(uint16_t time, uint16_t date, const DosFindRecord* record);
int stamp_dot_entries_buffers(uint16_t time, uint16_t date);
