#include "platform/system/startup.h"
#include "program/program.h"

int main(int argc, char** argv) {
  int status = veldo::platform::platform_start(argc, argv, program_banner);
  if (status >= 0) return status;
  status = program_main(argc, argv);
  veldo::platform::platform_stop();
  return status;
}
