// File operations: the batch run over marked entries.
#pragma once

// CR in the list: with nothing marked it opens the directory under the
// cursor; returns the cursor index to continue with.
int run_batch(int c);
// 0 when a copy or move may run; -1 after the same-path message when the
// source and destination directories are one directory (a copy would
// create each destination file over its own source and empty it).
int refuse_same_directory();
