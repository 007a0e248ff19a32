/*
 * Runs program_main between platform start and stop; a start status of zero or more ends the
 * process at once.
 */
#include "platform/system/startup.h"
#include "program/program.h"
#include "state/state.h"

int main(int argc, char** argv) {
  int status = veldo::platform::platform_start(argc, argv, program_banner);
  if (status >= 0) return status;
  reset_program_state();
  status = program_main(argc, argv);
  veldo::platform::platform_stop(source_path, source_len);
  return status;
}
