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

// ---- Searches ---------------------------------------------------------------

// The listed files searched for a typed byte string; the number found.
int data_search(int c);
// A file name searched for in the tree below; the cursor index to go on with.
int name_search(int c);

// ---- Lookup and compare in the destination -----------------------------------

struct DosFindRecord;
// The listed names looked up in the destination; the number that have a
// namesake there.
int name_lookup(int c, DosFindRecord* record);
// 0 same (or nothing compared), 1 different, -1 a file not found.
int compare_with_dest(int c);

// ---- Viewers ----------------------------------------------------------------

int view_text(int c);
int hex_dump(int c);

// ---- The command processor ---------------------------------------------------

// An empty line starts the command processor interactively.
int run_shell(const char* command_line);
int run_command(int c, DosFindRecord* record);
