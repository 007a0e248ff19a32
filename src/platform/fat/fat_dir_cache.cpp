// The directory sectors a volume keeps. Every call of an image drive reads
// the directories on its path again (so that what another program wrote is
// seen); kept sectors make those reads free. Our own writes go through to
// the kept copies, and everything kept is dropped whenever the FAT is read
// again: at a disk reset, when another program changed the image, after a
// failed write.
#include <cstring>

#include "platform/fat/fat_volume.h"

namespace veldo::platform::fat {
namespace {

// Sectors kept at most (8 MB of 1,024-byte sectors); past that the cache
// starts afresh.
constexpr size_t kMaxKeptSectors = 8192;

}  // namespace

IoStatus FatVolume::read_dir_sectors(uint64_t sector, uint32_t count, void* buf) {
  const uint32_t size = bpb_.bytes_per_sector;
  auto* out = static_cast<uint8_t*>(buf);
  bool all_kept = true;
  for (uint32_t k = 0; k < count && all_kept; ++k) all_kept = dir_sectors_.count(sector + k) != 0;
  if (all_kept) {
    for (uint32_t k = 0; k < count; ++k) std::memcpy(out + static_cast<size_t>(k) * size, dir_sectors_[sector + k].data(), size);
    overlay_held(sector, count, buf);
    return 0;
  }
  IoStatus s = read(sector, count, buf);
  if (s != 0) return s;
  if (dir_sectors_.size() + count > kMaxKeptSectors) dir_sectors_.clear();
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* p = out + static_cast<size_t>(k) * size;
    dir_sectors_[sector + k].assign(p, p + size);
  }
  overlay_held(sector, count, buf);
  return 0;
}

void FatVolume::hold_dir_sector(uint64_t sector, const uint8_t* bytes) {
  held_[sector].assign(bytes, bytes + bpb_.bytes_per_sector);
}

void FatVolume::overlay_held(uint64_t sector, uint32_t count, void* buf) const {
  if (held_.empty()) return;
  auto* out = static_cast<uint8_t*>(buf);
  for (uint32_t k = 0; k < count; ++k) {
    auto it = held_.find(sector + k);
    if (it != held_.end()) std::memcpy(out + static_cast<size_t>(k) * bpb_.bytes_per_sector, it->second.data(), it->second.size());
  }
}

void FatVolume::write_through(uint64_t sector, uint32_t count, const void* buf, bool written) {
  if (written && !held_.empty()) {
    for (uint32_t k = 0; k < count; ++k) held_.erase(sector + k);
  }
  if (dir_sectors_.empty()) return;
  const uint32_t size = bpb_.bytes_per_sector;
  const auto* in = static_cast<const uint8_t*>(buf);
  for (uint32_t k = 0; k < count; ++k) {
    auto it = dir_sectors_.find(sector + k);
    if (it == dir_sectors_.end()) continue;
    if (written) {
      std::memcpy(it->second.data(), in + static_cast<size_t>(k) * size, size);
    } else {
      dir_sectors_.erase(it);
      ++dir_generation_;
    }
  }
}

void FatVolume::forget_dir_sectors() {
  dir_sectors_.clear();
  ++dir_generation_;
}

}  // namespace veldo::platform::fat
