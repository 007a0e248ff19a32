// The group writer of a FAT volume: the directory sectors it keeps, the
// slot changes staged in them, the frees that wait, and the commit that
// puts a group of changes on the disk in the order that keeps a kill and a
// power cut from losing what the disk held. A power cut may keep any part
// of what was written since the last barrier (fdatasync of the image), so
// every write that depends on another comes after a barrier that follows
// the other:
//   data and FAT of the group (a data write goes out at once, to clusters
//   that no entry on the disk names), barrier;
//   the sectors of new entries (an entry names its chain only once the
//   chain is on the disk), barrier;
//   the sectors of changed old entries (a move's old entry, an overwrite's
//   old slot: only once the entry that takes over is on the disk), barrier;
//   the frees (a chain is freed only once no entry on the disk names it).
// A barrier is issued only when something was written since the last one,
// so a commit of new files alone costs two. Kept sectors are dropped
// whenever the FAT is read again: at a disk reset, when another program
// changed the image.
#include <cstring>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/fat/fat_volume.h"

namespace veldo::platform::fat {
namespace {

// Sectors kept at most (8 MB of 1,024-byte sectors); past that the clean
// ones are let go.
constexpr size_t kMaxKeptSectors = 8192;

constexpr uint8_t kDeletedSlot = 0xE5;

bool free_slot_byte(uint8_t b) { return b == 0 || b == kDeletedSlot; }

}  // namespace

IoStatus FatVolume::read_dir_sectors(uint64_t sector, uint32_t count, void* buf) {
  const uint32_t size = bpb_.bytes_per_sector;
  auto* out = static_cast<uint8_t*>(buf);
  bool all_kept = true;
  for (uint32_t k = 0; k < count && all_kept; ++k) all_kept = dir_sectors_.count(sector + k) != 0;
  if (!all_kept) {
    IoStatus s = read(sector, count, buf);
    if (s != 0) return s;
    if (dir_sectors_.size() + count > kMaxKeptSectors) {
      std::erase_if(dir_sectors_, [](const auto& kv) { return !kv.second.staged(); });
    }
  }
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* p = out + static_cast<size_t>(k) * size;
    auto it = dir_sectors_.find(sector + k);
    if (it == dir_sectors_.end()) {
      dir_sectors_[sector + k].disk.assign(p, p + size);
      continue;
    }
    const KeptSector& kept = it->second;
    std::memcpy(p, kept.staged() ? kept.view.data() : kept.disk.data(), size);
  }
  overlay_held(sector, count, buf);
  return 0;
}

void FatVolume::stage_slot(uint64_t sector, size_t offset, const uint8_t* slot, SlotStage stage) {
  const uint32_t size = bpb_.bytes_per_sector;
  auto it = dir_sectors_.find(sector);
  if (it == dir_sectors_.end()) {
    // Let go since it was read: the disk holds what the reader saw.
    std::vector<uint8_t> disk(size);
    if (dev_->read(sector, 1, disk.data()) != 0) disk.assign(size, 0);
    it = dir_sectors_.emplace(sector, KeptSector{std::move(disk), {}, {}}).first;
  }
  KeptSector& k = it->second;
  if (!k.staged()) {
    k.mid = k.disk;
    k.view = k.disk;
    staged_order_.push_back(sector);
  }
  // A slot whose old entry waits for the old stage keeps waiting with it.
  const bool old_pending = std::memcmp(&k.mid[offset], &k.view[offset], 32) != 0;
  std::memcpy(&k.view[offset], slot, 32);
  if (stage == SlotStage::New && !old_pending) std::memcpy(&k.mid[offset], slot, 32);
  auto held = held_.find(sector);
  if (held != held_.end()) {
    auto slot_held = held->second.find(offset);
    if (slot_held != held->second.end()) {
      const size_t key = slot_held->second.key;
      held->second.erase(slot_held);
      if (key == offset) {
        // The short entry: its parts held with it go with it.
        std::vector<std::pair<size_t, std::vector<uint8_t>>> parts;
        for (auto it2 = held->second.begin(); it2 != held->second.end();) {
          if (it2->second.key == key) {
            parts.emplace_back(it2->first, std::move(it2->second.bytes));
            it2 = held->second.erase(it2);
          } else {
            ++it2;
          }
        }
        if (held->second.empty()) held_.erase(held);
        for (const auto& [o, bytes] : parts) stage_slot(sector, o, bytes.data(), stage);
        return;
      }
    }
    if (held->second.empty()) held_.erase(held);
  }
}

void FatVolume::seen_slot(uint64_t sector, size_t offset, uint8_t out[32]) {
  auto held = held_.find(sector);
  if (held != held_.end()) {
    auto it = held->second.find(offset);
    if (it != held->second.end()) {
      std::memcpy(out, it->second.bytes.data(), 32);
      return;
    }
  }
  auto it = dir_sectors_.find(sector);
  if (it != dir_sectors_.end()) {
    std::memcpy(out, (it->second.staged() ? it->second.view : it->second.disk).data() + offset, 32);
    return;
  }
  std::vector<uint8_t> disk(bpb_.bytes_per_sector, 0);
  dev_->read(sector, 1, disk.data());
  std::memcpy(out, disk.data() + offset, 32);
}

void FatVolume::stage_sector(uint64_t sector, const uint8_t* bytes, SlotStage stage) {
  uint8_t seen[32];
  for (size_t o = 0; o < bpb_.bytes_per_sector; o += 32) {
    seen_slot(sector, o, seen);
    if (std::memcmp(seen, bytes + o, 32) != 0) stage_slot(sector, o, bytes + o, stage);
  }
}

void FatVolume::hold_sector(uint64_t sector, const uint8_t* bytes, size_t key) {
  uint8_t seen[32];
  for (size_t o = 0; o < bpb_.bytes_per_sector; o += 32) {
    seen_slot(sector, o, seen);
    if (std::memcmp(seen, bytes + o, 32) == 0) continue;
    keep_end_past_held(sector, o);
    held_[sector][o] = HeldSlot{std::vector<uint8_t>(bytes + o, bytes + o + 32), key};
  }
}

void FatVolume::hold_slot(uint64_t sector, size_t offset, const uint8_t* slot) {
  keep_end_past_held(sector, offset);
  held_[sector][offset] = HeldSlot{std::vector<uint8_t>(slot, slot + 32), offset};
}

void FatVolume::keep_end_past_held(uint64_t sector, size_t offset) {
  // A slot at the end of its directory (00h) is written as a deleted one
  // meanwhile: an entry the group puts after it must not stand past the
  // end while this one waits for its close.
  uint8_t first = 0;
  auto it = dir_sectors_.find(sector);
  if (it != dir_sectors_.end()) {
    first = (it->second.staged() ? it->second.view : it->second.disk)[offset];
  } else {
    std::vector<uint8_t> disk(bpb_.bytes_per_sector);
    if (dev_->read(sector, 1, disk.data()) == 0) first = disk[offset];
  }
  if (first == 0) {
    uint8_t deleted[32] = {kDeletedSlot};
    HeldSlot keep;
    auto held = held_.find(sector);
    if (held != held_.end() && held->second.count(offset)) keep = held->second[offset];
    // Staged as a bare slot (not the short entry of what it holds).
    if (held != held_.end()) held->second.erase(offset);
    stage_slot(sector, offset, deleted, SlotStage::New);
    if (!keep.bytes.empty()) held_[sector][offset] = std::move(keep);
  }
}

bool FatVolume::slot_free_on_disk(uint64_t sector, size_t offset) const {
  auto it = dir_sectors_.find(sector);
  if (it == dir_sectors_.end()) return true;
  const KeptSector& k = it->second;
  if (held_.count(sector) && held_.at(sector).count(offset)) return false;
  if (!k.staged()) return true;
  // Free on the disk, and not taken by a new entry the New stage writes.
  return free_slot_byte(k.disk[offset]) && free_slot_byte(k.mid[offset]);
}

void FatVolume::overlay_held(uint64_t sector, uint32_t count, void* buf) const {
  if (held_.empty()) return;
  auto* out = static_cast<uint8_t*>(buf);
  for (uint32_t k = 0; k < count; ++k) {
    auto it = held_.find(sector + k);
    if (it == held_.end()) continue;
    for (const auto& [offset, held] : it->second) {
      std::memcpy(out + static_cast<size_t>(k) * bpb_.bytes_per_sector + offset, held.bytes.data(), held.bytes.size());
    }
  }
}

void FatVolume::overlay_unwritten(uint64_t sector, uint32_t count, void* buf) const {
  auto* out = static_cast<uint8_t*>(buf);
  for (uint32_t k = 0; k < count && !staged_order_.empty(); ++k) {
    auto it = dir_sectors_.find(sector + k);
    if (it != dir_sectors_.end() && it->second.staged())
      std::memcpy(out + static_cast<size_t>(k) * bpb_.bytes_per_sector, it->second.view.data(), it->second.view.size());
  }
  overlay_held(sector, count, buf);
}

void FatVolume::free_after_commit(const std::vector<uint32_t>& clusters) {
  free_after_.insert(free_after_.end(), clusters.begin(), clusters.end());
}

void FatVolume::write_through(uint64_t sector, uint32_t count, const void* buf) {
  if (dir_sectors_.empty()) return;
  const uint32_t size = bpb_.bytes_per_sector;
  const auto* in = static_cast<const uint8_t*>(buf);
  for (uint32_t k = 0; k < count; ++k) {
    auto it = dir_sectors_.find(sector + k);
    if (it == dir_sectors_.end()) continue;
    KeptSector& kept = it->second;
    const uint8_t* p = in + static_cast<size_t>(k) * size;
    kept.disk.assign(p, p + size);
    if (kept.staged() && kept.view == kept.disk) {
      // Written as staged (the commit, or a sector written directly with
      // what a read of it gave).
      kept.mid.clear();
      kept.view.clear();
      std::erase(staged_order_, sector + k);
    }
  }
}

void FatVolume::forget_dir_sectors() {
  dir_sectors_.clear();
  ++dir_generation_;
}

bool FatVolume::holds_writes() const {
  return unsynced_ || !staged_order_.empty() || !free_after_.empty() || fat_dirty();
}

void FatVolume::latch(DosError e, const std::string& why) {
  if (latched_) return;
  latched_ = e;
  const std::string reason = why.empty() && failure_reason_ ? failure_reason_() : why;
  latch_line_ = reason.empty() ? "write failed: writes stopped" : "write failed (" + reason + "): stopped";
}

IoStatus FatVolume::sync() {
  if (!unsynced_) return 0;
  IoStatus s = barrier_ ? barrier_() : 0;
  if (s != 0) {
    latch(s, "flush");
    return s;
  }
  unsynced_ = false;
  return 0;
}

DosError FatVolume::write_fat() {
  const uint32_t bps = bpb_.bytes_per_sector;
  for (uint32_t copy = 0; copy < bpb_.fat_count; ++copy) {
    uint64_t base = bpb_.reserved_sectors + static_cast<uint64_t>(copy) * bpb_.sectors_per_fat;
    for (uint32_t s = 0; s < dirty_.size();) {
      if (!dirty_[s]) {
        ++s;
        continue;
      }
      // One write for the dirty sectors of a copy, the clean ones between
      // them written again (they hold what the disk holds) where the gap is
      // small.
      uint32_t e = s;
      for (uint32_t k = s; k < dirty_.size() && k - e <= 8; ++k) {
        if (dirty_[k]) e = k + 1;
      }
      IoStatus st = write(base + s, e - s, &fat_[static_cast<size_t>(s) * bps]);
      if (st != 0) return st;
      s = e;
    }
  }
  std::fill(dirty_.begin(), dirty_.end(), false);
  return 0;
}

DosError FatVolume::verify_data() {
  std::vector<uint8_t> back;
  for (const WrittenData& w : written_data_) {
    back.resize(static_cast<size_t>(w.count) * bpb_.bytes_per_sector);
    IoStatus s = dev_->read(w.sector, w.count, back.data());
    if (s == 0 &&
        std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(back.data()), back.size())) !=
            w.hash)
      s = DOSERR_WRITE_FAULT;
    if (s != 0) {
      latch(DOSERR_WRITE_FAULT, "verify");
      return DOSERR_WRITE_FAULT;
    }
  }
  written_data_.clear();
  return 0;
}

DosError FatVolume::commit() {
  if (latched_) return latched_;
  const bool frees = !free_after_.empty();
  if (!unsynced_ && staged_order_.empty() && !frees && !fat_dirty()) return 0;
  // FAT32: the free count on the disk is marked unknown before the FAT
  // changes reach it.
  if (fat32() && !fs_info_unknown_ && (frees || fat_dirty())) {
    if (DosError e = put_fs_info(0xFFFFFFFF, 0xFFFFFFFF)) return e;
    fs_info_unknown_ = true;
    if (DosError e = sync()) return e;
  }
  // (a) The group's data went out as it was written; now its chains.
  if (DosError e = write_fat()) return e;
  if (DosError e = sync()) return e;
  if (!written_data_.empty()) {
    if (DosError e = verify_data()) return e;
  }
  // (b) New entries: each staged sector as the disk has it with its New
  // slots, in the order the sectors were first staged.
  const std::vector<uint64_t> order = staged_order_;
  for (uint64_t sector : order) {
    KeptSector& k = dir_sectors_[sector];
    if (!k.staged() || k.mid == k.disk) continue;
    const std::vector<uint8_t> mid = k.mid;
    if (IoStatus s = write(sector, 1, mid.data())) return s;
  }
  if (DosError e = sync()) return e;
  // (c) Old entries: the sectors as the whole group leaves them.
  for (uint64_t sector : order) {
    KeptSector& k = dir_sectors_[sector];
    if (!k.staged()) continue;
    const std::vector<uint8_t> view = k.view;
    if (IoStatus s = write(sector, 1, view.data())) return s;
  }
  staged_order_.clear();
  if (!frees) return 0;
  if (DosError e = sync()) return e;
  // The frees: no entry on the disk names these clusters any more. They
  // reach the disk with the next barrier; cut off before, they are lost
  // clusters.
  std::vector<uint32_t> release_now;
  release_now.swap(free_after_);
  release(release_now);
  return write_fat();
}

}  // namespace veldo::platform::fat
