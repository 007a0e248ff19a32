// The directory time-stamp writer: a directory's date and time written into
// its entry in the parent and into its own "." and ".." entries.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// path: the directory's full path with at least 4 spare bytes behind the
// NUL. 0 when written (or when the entry has none of the required bits),
// -1 on failure.
int write_dir_stamp(char* path, uint16_t time, uint16_t date, DosFindRecord* record, int required);
