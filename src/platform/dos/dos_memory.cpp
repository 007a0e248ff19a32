// 48h / 49h over the emulated base memory, and the far pointers into it.
#include "platform/dos/dos_memory.h"

#include <map>
#include <vector>

#include "platform/dos/dos_internal.h"

namespace veldo::platform {
namespace {

// Linear addresses 0 to 10FFEFh: base memory, the adapter area (never
// handed out) and the high memory area.
constexpr uint32_t kMemoryBytes = 0x10FFF0;

struct Memory {
  std::vector<uint8_t> bytes;            // made on first use
  std::map<uint16_t, uint32_t> blocks;   // segment -> paragraphs
};

Memory& memory() {
  static Memory m;
  return m;
}

bool reachable(uint32_t linear) {
  return linear < static_cast<uint32_t>(kBaseMemoryEnd) * 16 || (linear >= 0x100000 && linear < kMemoryBytes);
}

}  // namespace

uint8_t* memory_at(uint16_t segment, uint16_t offset) {
  uint32_t linear = static_cast<uint32_t>(segment) * 16 + offset;
  if (!reachable(linear)) return nullptr;
  Memory& m = memory();
  if (m.bytes.empty()) m.bytes.assign(kMemoryBytes, 0);
  return m.bytes.data() + linear;
}

void reset_dos_memory() {
  Memory& m = memory();
  m.blocks.clear();
  std::vector<uint8_t>().swap(m.bytes);
}

}  // namespace veldo::platform

using namespace veldo::platform;

int dos_alloc_memory(unsigned paragraphs, uint16_t* segment) {
  DosCall call;
  Memory& m = memory();
  if (paragraphs == 0 || paragraphs > 0xFFFF) return call.fail_plain(DOSERR_INSUFFICIENT_MEMORY);
  // First fit, as MS-DOS allocates by default.
  uint32_t at = kFirstProgramSegment;
  for (const auto& [start, size] : m.blocks) {
    if (start - at >= paragraphs) break;
    at = start + size;
  }
  if (at + paragraphs > kBaseMemoryEnd) return call.fail_plain(DOSERR_INSUFFICIENT_MEMORY);
  m.blocks[static_cast<uint16_t>(at)] = paragraphs;
  if (segment) *segment = static_cast<uint16_t>(at);
  return 0;
}

int dos_free_memory(uint16_t segment) {
  DosCall call;
  Memory& m = memory();
  auto it = m.blocks.find(segment);
  if (it == m.blocks.end()) return call.fail_plain(DOSERR_INVALID_BLOCK);
  m.blocks.erase(it);
  return 0;
}

uint8_t* dos_far_pointer(uint16_t segment, uint16_t offset) { return memory_at(segment, offset); }
