// MS-DOS 2 to 6: placeholder until the buffer path is built.
#include "direntry/dir_stamp_internal.h"

int stamp_own_entry_buffers(uint16_t time, uint16_t date, const DosFindRecord* record) { return -1; }
int stamp_dot_entries_buffers(uint16_t time, uint16_t date) { return -1; }
