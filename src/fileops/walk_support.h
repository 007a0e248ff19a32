// What the batch operations share beyond fileops.h: the confirmation toggle, the error numbers they set
// themselves and the length of a walk's level path.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// The confirmation toggle of the view's operation: opt_confirm_copy with two
// paths, else opt_confirm_delete. When set, the run asks before it starts
// and after a failure, and read-only items keep their bit.
int confirm_toggle();

// Error numbers the operations set where no MS-DOS call failed, with the
// texts of error_texts.
enum : int {
  // A walk's level path that does not fit its buffer.
  WALK_PATH_TOO_LONG = 3,
  // An item that must not be copied (a link to a directory, the source
  // itself, a directory into its own subtree).
  WALK_ACCESS_DENIED = 5,
};

// The walk that removes what a move copied: files and directories recorded
// by note_copied and unchanged since; anything else stays (walk_kept).
enum : int { WALK_REMOVE_COPIED = -3 };

// In a move, records source_path as copied (a file through its open
// handle, a directory with -1, a link copied as the link with
// DOS_NOTE_LINK_ITSELF), so that the move may remove it.
void note_copied(int handle);

// Gives dest_path, a directory whose contents were just copied, its stamp
// again where adding entries changed it (host directories): its own
// (time, date) when 最新 left it as it was, else its source's
// (source_path) with what a whole copy carries.
void restamp_dir(bool own, uint16_t time, uint16_t date);

// 1 when the walk of the directory name (below the current level, source_path
// and dest_path's directory parts set) would copy and then remove all of it
// and end without failure or line: nothing its search leaves out, nothing
// below the depth limit, no read-only item while the confirmation toggle is
// on, no link, device or FIFO, no path too long for the buffers. Moves
// source_path and walk_depth (the caller sets both again); 0 otherwise.
int tree_moves_whole(const char* name);

// Sets walk_depth and walk_cut_deep to 0 before a walk of a marked entry.
void start_walk();
// After report_failed: the depth-limit line at column 50 of the message row
// when the walk left a subdirectory with contents unentered.
void show_walk_cut();

// After the removal of source_path, a directory a move copied, failed:
// 1 (errno 0) when it holds something now, which came after its copy and
// keeps it; 0 otherwise (errno as the removal left it).
int kept_after_failed_removal();

// Copies source_path, a symbolic link found as rec, to dest_path as a link
// (host drives): 0 copied, 1 left alone by 最新, 2 when the destination
// keeps no links and the link leads to a file whose contents are to be
// copied instead, -1 failed (a link to anything else onto such a drive
// with the refusal line of its own).
int copy_link(const DosFindRecord* rec);

// Length of path `which`'s (PATH_SOURCE or PATH_DEST) directory part with
// walk_names slots 0 to depth-1 behind it, each with its '\'.
int walk_path_length(int which, int depth);
