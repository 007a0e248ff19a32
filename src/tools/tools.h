// Tools: searches, lookup and compare, viewers, the command processor and
// the free-space display.
#pragma once

#include <cstdint>

// Free space of the drive named by the path's first character; 0 after a
// beep for a drive that does not exist.
int64_t disk_free_bytes(const char* path);
void show_free_space(const char* path);
