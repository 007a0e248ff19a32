// Tools: searches, lookup and compare, viewers, the command processor and
// the free-space display.
#pragma once

#include <cstdint>

// Free space of the drive named by the path's first character; 0 after a
// beep for a drive that does not exist.
int64_t disk_free_bytes(const char* path);
void show_free_space(const char* path);
// The ten columns of the free-space number: exact up to 9,999,999,999,
// beyond that scaled by 1024 with a unit letter (K, M, G, T, P, E). out
// holds at least 11 bytes.
void format_free_bytes(int64_t bytes, char* out);
