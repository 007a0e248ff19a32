// The command epoch the drives read to know a new command began.
#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/dos/machine.h"

namespace {

using veldo::platform::dos_command_epoch;

TEST(CommandEpoch, ADiskResetStartsANewCommandAtTheNextCallOnly) {
  veldo::platform::dos_reset_machine();
  uint64_t e = dos_command_epoch();
  EXPECT_EQ(dos_command_epoch(), e);
  dos_disk_reset();
  EXPECT_EQ(dos_command_epoch(), e + 1);
  EXPECT_EQ(dos_command_epoch(), e + 1);
  dos_disk_reset();
  dos_disk_reset();  // two resets before any call: one new command
  EXPECT_EQ(dos_command_epoch(), e + 2);
}

}  // namespace
