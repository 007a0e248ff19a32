// The emulated memory behind far pointers: base memory (the first 640 KB)
// and the high memory area (FFFF:0010 to FFFF:FFFF). The lowest part of base
// memory is the system's own (its tables and disk buffers live there); the
// rest is handed out by 48h and taken back by 49h.
#pragma once

#include <cstdint>

namespace veldo::platform {

// Segments below this are the system's; programs get blocks above it.
constexpr uint16_t kFirstProgramSegment = 0x0800;
// The end of base memory (A000h: text memory starts there on the PC-98).
constexpr uint16_t kBaseMemoryEnd = 0xA000;
// The segment of the high memory area.
constexpr uint16_t kHmaSegment = 0xFFFF;

// The host address of seg:off, or nullptr where no memory is (the
// adapter area between base memory and 1 MB).
uint8_t* memory_at(uint16_t segment, uint16_t offset);
// Frees every block and forgets the memory's contents.
void reset_dos_memory();

}  // namespace veldo::platform
