// The directory time-stamp writer: a directory's date and time written into
// its entry in the parent and into its own "." and ".." entries.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// path: the directory's full path with at least 4 spare bytes behind the
// NUL. 0 when written (or when the entry has none of the required bits),
// -1 on failure. On a drive without directory sectors (a host directory)
// the drive's own directory stamp is set instead.
int write_dir_stamp(char* path, uint16_t time, uint16_t date, DosFindRecord* record, int required);

// Whether the 32-byte directory entry is the one the record found: name,
// attribute, time and date alike.
bool match_entry(const uint8_t* entry, const DosFindRecord* record);
// The first sector of cluster c of drive (1 = A); c = 0 is the root
// directory. FFFFFFFFh when the drive has no parameter block.
uint32_t cluster_to_sector(int drive, uint16_t c);
// The logical volume of the drive being stamped, locked (level 0, else
// level 1 and a drive reset) and unlocked. 0 or -1.
int lock_volume();
int unlock_volume();

// The writer's state back to its values before any call.
void reset_dir_stamp_state();
