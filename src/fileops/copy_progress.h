// The progress of one long file copy on the walk's row: after a second,
// columns 56-79 of the message line show the share copied, the bytes done
// and the rate, a few times a second, until the file ends.
#pragma once

// A copy from the open handle source begins (its size is taken once).
void progress_begin(int source);
// bytes more were copied.
void progress_step(long bytes);
// Nothing shown, nothing counted (the program's reset).
void reset_progress_state();
// The file ended (copied, failed or stopped): its progress is cleared.
void progress_end();
