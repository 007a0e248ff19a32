// 48h / 49h over the emulated base memory and the far pointers into it.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/machine.h"

namespace {

// Allocates and frees blocks of the emulated base memory and reaches their bytes through
// dos_far_pointer. Blocks are named by segment and sized in 16-byte paragraphs, and a far
// pointer's linear address is segment * 16 + offset. The machine is reset around each test, so
// blocks do not carry over.
class DosMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { veldo::platform::dos_reset_machine(); }
  void TearDown() override { veldo::platform::dos_reset_machine(); }
};

TEST_F(DosMemoryTest, BlocksAreDisjointAndFreedBlocksAreReused) {
  uint16_t a = 0, b = 0, c = 0;
  ASSERT_EQ(dos_alloc_memory(64, &a), 0);
  ASSERT_EQ(dos_alloc_memory(64, &b), 0);
  EXPECT_GE(b, a + 64);
  uint8_t* pa = dos_far_pointer(a, 0);
  uint8_t* pb = dos_far_pointer(b, 0);
  ASSERT_TRUE(pa && pb);
  // The last byte of the first block: 64 paragraphs are 1024 bytes, offsets 0 to 1023.
  pa[64 * 16 - 1] = 0x5A;
  EXPECT_EQ(pb[0], 0) << "the first block ends before the second";
  EXPECT_EQ(dos_far_pointer(a, 64 * 16), pb) << "segment:offset is linear";
  ASSERT_EQ(dos_free_memory(a), 0);
  ASSERT_EQ(dos_alloc_memory(32, &c), 0);
  EXPECT_EQ(c, a) << "first fit";
}

TEST_F(DosMemoryTest, ExhaustionAndBadReleasesFailWithTheirCodes) {
  uint16_t s = 0;
  errno = 0;
  // A000h paragraphs are 640 KB, the whole of base memory, which cannot be had in one block.
  EXPECT_EQ(dos_alloc_memory(0xA000, &s), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(errno, 8);
  EXPECT_EQ(dos_free_memory(0x1234), -1);
  EXPECT_EQ(dos_last_error(), DOSERR_INVALID_BLOCK);
  ASSERT_EQ(dos_alloc_memory(1, &s), 0);
  EXPECT_EQ(dos_free_memory(s), 0);
  EXPECT_EQ(dos_free_memory(s), -1) << "a block is released once";
}

TEST_F(DosMemoryTest, FarPointersReachBaseMemoryAndTheHighMemoryAreaOnly) {
  EXPECT_NE(dos_far_pointer(0x0000, 0x0000), nullptr);
  EXPECT_NE(dos_far_pointer(0x9FFF, 0x000F), nullptr);
  EXPECT_EQ(dos_far_pointer(0xA000, 0x0000), nullptr);
  EXPECT_EQ(dos_far_pointer(0xF000, 0xFFFF), nullptr);
  // FFFF:000F is linear FFFFFh, the last byte below 1 MB; one byte further the high memory area
  // begins.
  EXPECT_EQ(dos_far_pointer(0xFFFF, 0x000F), nullptr);
  EXPECT_NE(dos_far_pointer(0xFFFF, 0x0010), nullptr);
  EXPECT_NE(dos_far_pointer(0xFFFF, 0xFFFF), nullptr);
}

TEST_F(DosMemoryTest, AMachineResetFreesEveryBlock) {
  uint16_t s = 0, again = 0;
  ASSERT_EQ(dos_alloc_memory(100, &s), 0);
  // Leaves a mark that the reset has to wipe, as the last check expects zero.
  dos_far_pointer(s, 0)[0] = 1;
  veldo::platform::dos_reset_machine();
  ASSERT_EQ(dos_alloc_memory(100, &again), 0);
  EXPECT_EQ(again, s);
  EXPECT_EQ(dos_far_pointer(again, 0)[0], 0);
}

}  // namespace
