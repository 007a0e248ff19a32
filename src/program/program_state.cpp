// The one reset of every subsystem's globals: each test and each benchmark
// starts from it.
#include "console/console.h"
#include "direntry/direntry.h"
#include "fileops/fileops.h"
#include "program/program.h"
#include "state/state.h"

void reset_program_state() {
  reset_state();
  reset_console_state();
  reset_fileops_state();
  reset_dir_stamp_state();
}
