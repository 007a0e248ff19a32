// Tools: searches, lookup and compare, viewers, the command processor.
#pragma once

#include <cstdint>

// ---- Searches ---------------------------------------------------------------

// The listed files searched for a typed byte string; the number found.
int data_search(int c);
// A file name searched for in the tree below; the cursor index to go on with.
int name_search(int c);

// The byte string typed in hexadecimal and quotes: shows the prompt, edits
// the line in line_buffer and writes the bytes into data (64 at most). The
// number of bytes, 0 when there is nothing to search, -1 after a syntax
// error (its message stays on the message line).
int read_search_data(char* line_buffer, char* data);
// 1 when the file holds the n bytes of data, 0 when not, -1 when it cannot
// be opened or read. buffer is copy_buffer (SEARCH_BLOCK_SIZE bytes).
enum : int { SEARCH_BLOCK_SIZE = 32768, SEARCH_DATA_MAX = 64 };
int file_contains(const char* path, char* buffer, const char* data, int n);
// The deepest level the name search looks into.
enum : int { NAME_SEARCH_MAX_DEPTH = 7 };
// The name searched for from level walk_depth down: the level of the first
// match, -2 when the tree below holds none, -1 when a listing failed.
int find_in_tree(const char* name);
// 1 when ESC waits and the continue question is answered no (the tools that
// go through the whole list poll once per entry); other keys are dropped.
int stop_requested();
// The number of entries found, in the result field of row 22.
void show_found_count(int count);

// ---- Lookup and compare in the destination -----------------------------------

struct DosFindRecord;
// The listed names looked up in the destination; the number that have a
// namesake there.
int name_lookup(int c, DosFindRecord* record);
// 0 same (or nothing compared), 1 different, -1 a file not found.
int compare_with_dest(int c);

// ---- Viewers ----------------------------------------------------------------

// The cursor entry's file opened for reading, its path in source_path: the
// handle, CURSOR_NOT_A_FILE after the bell for a directory or a vanished
// entry, CURSOR_OPEN_FAILED after the failure report.
enum : int { CURSOR_NOT_A_FILE = -1, CURSOR_OPEN_FAILED = -2 };
int open_cursor_file(int c);
// The viewers' mark at the end of the range or the text: the done word,
// reversed, before the page prompt.
void show_view_done();

// The text viewer keeps the length of every page shown in copy_buffer, as
// 16-bit words, to page back without keeping the text.
constexpr int VIEW_MAX_PAGES = 16384, VIEW_MAX_PAGE_BYTES = 32767;
int view_text(int c);

// One page of the hex dump: 24 lines of 16 bytes, read into copy_buffer.
enum : int { DUMP_PAGE_BYTES = 384 };
int hex_dump(int c);
// The pages of start .. end (inclusive) of the open file, positioned at
// start: 1 when a new range is asked for, 0 when the dump is over, -1 when a
// read or a seek failed.
int dump_pages(int handle, long long start, long long end);
// One line without its address: the bytes from line (shown bytes of the
// page, n in all) in hexadecimal, then as characters; returns the lead byte
// carried into the next line (0 for none).
int dump_line(const unsigned char* line, int shown, int n, int lead, int char_view);

// ---- The command processor ---------------------------------------------------

// An empty line starts the command processor interactively.
int run_shell(const char* command_line);
int run_command(int c, DosFindRecord* record);
