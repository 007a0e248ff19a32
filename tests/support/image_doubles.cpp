/*
 * Range-checked storage in memory, and a sector device that fails or alters calls before they
 * reach the device it owns.
 */
#include "support/image_doubles.h"

#include <cstring>

#include "platform/dos/dos.h"

namespace veldo::testing {

using platform::fat::IoStatus;

IoStatus MemoryStore::read_at(uint64_t offset, void* buf, size_t count) {
  // Subtracting keeps offset + count from overflowing: with 1024 bytes, offset 1000 and count 100,
  // 100 exceeds the 24 left.
  if (offset > bytes_.size() || count > bytes_.size() - offset) return DOSERR_SECTOR_NOT_FOUND;
  std::memcpy(buf, bytes_.data() + offset, count);
  return 0;
}

IoStatus MemoryStore::write_at(uint64_t offset, const void* buf, size_t count) {
  if (offset > bytes_.size() || count > bytes_.size() - offset) return DOSERR_SECTOR_NOT_FOUND;
  std::memcpy(bytes_.data() + offset, buf, count);
  return 0;
}

IoStatus FaultInjectingDevice::read(uint64_t sector, uint32_t count, void* buf) {
  if (fail_reads_) return DOSERR_READ_FAULT;
  return inner_->read(sector, count, buf);
}

IoStatus FaultInjectingDevice::write(uint64_t sector, uint32_t count, const void* buf) {
  // Counted before the test, failed calls too: with a limit of 2, call 3 is the first to fail.
  ++writes_;
  if (fail_after_ >= 0 && writes_ > fail_after_) return DOSERR_WRITE_FAULT;
  if (corrupt_ && count > 0) {
    // The caller's buffer is const, so a copy takes the flipped bit, in byte 256 of a 512-byte
    // write.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(buf),
                              static_cast<const uint8_t*>(buf) + static_cast<size_t>(count) * sector_size());
    copy[copy.size() / 2] ^= 0x40;
    return inner_->write(sector, count, copy.data());
  }
  return inner_->write(sector, count, buf);
}

}  // namespace veldo::testing
