// The program's global state: the mode and request bits, the toggles and
// copy options, the path buffers, the entry table, the list-view state, the
// directory search and walk state and the work buffer. Every subsystem reads
// and writes these directly; reset_program_state() (program/program.h) gives the initial values
// (tests call it before each case).
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// mode_flags
enum : int {
  MF_TWO_PATH = 0x01,
  MF_ALT_OP = 0x02,
  MF_SWITCHABLE = 0x04,
  MF_SWITCH = 0x10,
  MF_REDRAW = 0x20,
  MF_LEAVE = 0x40,
  // The two low bits as a number 0-3 select view and operation: the mode
  // name and the batch operation (0 delete, 1 copy, 2 attributes, 3 move).
  MF_MODE = MF_TWO_PATH | MF_ALT_OP,
};

// entry_flags
enum : uint8_t {
  EF_FOUND = 0x01,
  EF_MARKED = 0x02,
  EF_PARENT = 0x08,
  EF_DIR = 0x10,
  EF_DONE = 0x20,
  EF_GONE = 0x40,
};

// The directory part a path helper works on (append_entry_name,
// append_walk_path).
enum : int { PATH_SOURCE = 1, PATH_DEST = 2 };

// find_attr: what a directory search finds besides plain files. System files
// are left out unless /A or SHIFT+f4 takes them in.
enum : int {
  FIND_ATTR_LISTED = DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_DIRECTORY,
  FIND_ATTR_WITH_SYSTEM = FIND_ATTR_LISTED | DOS_ATTR_SYSTEM,
};

enum : int {
  MAX_ENTRIES = 1024,
  PATH_MAX_LEN = 64,
  PATH_BUFFER_SIZE = 128,
  SLOT_SIZE = 13,
  COPY_BUFFER_SIZE = 32768,
  WALK_MAX_DEPTH = 7,
  FIND_RECORD_COUNT = 8,
  WALK_NAME_SIZE = 14,
};

extern int mode_flags;
extern int opt_recurse;
extern int opt_confirm_copy;
extern int opt_confirm_delete;
extern int copy_opt_rename;
extern int copy_opt_time;
extern int copy_opt_newer;

extern char source_path[PATH_BUFFER_SIZE];
extern int source_len;
extern char dest_path[PATH_BUFFER_SIZE];
extern int dest_len;
extern char work_path[PATH_BUFFER_SIZE];

extern char entry_names[MAX_ENTRIES][SLOT_SIZE];
extern uint8_t entry_flags[MAX_ENTRIES];
extern int entry_count;

extern int list_top;
extern int saved_cursor;
extern int page_size;
extern int scroll_bytes;
extern uint32_t list_area_address;

extern int find_attr;
extern DosFindRecord find_records[FIND_RECORD_COUNT];
extern char walk_names[WALK_MAX_DEPTH][WALK_NAME_SIZE];
// The same levels' names in a copy's destination, where a drive that keeps
// long names may have given a directory another 8.3 name than its source's.
extern char walk_dest_names[WALK_MAX_DEPTH][WALK_NAME_SIZE];
extern int walk_depth;
// Files a copy walk left alone because their destination was not older
// (最新): a move keeps its source tree when there are any.
extern int walk_skipped;
// Items the removal of a move left because they were not copied or changed
// since their copy: the move's entry then fails.
extern int walk_kept;
// Subdirectories with contents that a walk found at its deepest level and
// did not enter: the entry then fails with the depth-limit line.
extern int walk_cut_deep;
// Why the copy of the current entry failed beyond its error number, found
// where the copy of one file failed (a source that changed while it was
// copied): a refusal of copy.cpp, 0 for none.
extern int copy_refusal;

extern char* copy_buffer;
// A note for the message line of the next view drawn (a listing cut at
// MAX_ENTRIES, a vanished directory replaced by its parent): shown once,
// until the next command clears the line. Empty when there is none.
enum : int { VIEW_NOTE_SIZE = 2 * PATH_BUFFER_SIZE };
extern char view_note[VIEW_NOTE_SIZE];

// Every global above back to its value at program start (copy_buffer
// freed); reset_program_state() (program/program.h) calls it with the
// other subsystems' resets.
void reset_state();
// The view's start-up values: list top and cursor at the first entry, the
// recurse toggle off, both confirmation toggles on.
void reset_defaults();
