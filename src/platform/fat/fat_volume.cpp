#include "platform/fat/fat_volume.h"

#include <cstring>
#include <string_view>

#include "platform/common/little_endian.h"
#include "platform/dos/dos.h"

namespace veldo::platform::fat {

namespace {

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Clean FAT sectors written again rather than splitting a flush in two.
constexpr uint32_t kCleanGap = 8;

}  // namespace

bool looks_like_bpb(const uint8_t* b, size_t len) {
  if (len < 64) return false;
  uint32_t bps = le_get16(b + 0x0B);
  uint32_t spc = b[0x0D];
  return bps >= 256 && bps <= 4096 && power_of_two(bps) && power_of_two(spc) && le_get16(b + 0x0E) >= 1 &&
         b[0x10] >= 1 && b[0x10] <= 4 && (b[0x15] == 0xF0 || b[0x15] >= 0xF8);
}

bool finish_bpb(Bpb& b, std::string& reason) {
  if (b.bytes_per_sector < 256 || b.bytes_per_sector > 4096 || !power_of_two(b.bytes_per_sector)) {
    reason = "unsupported sector size " + std::to_string(b.bytes_per_sector);
    return false;
  }
  if (!power_of_two(b.sectors_per_cluster) || b.sectors_per_cluster > 128 ||
      b.sectors_per_cluster * b.bytes_per_sector > 65536) {
    reason = "impossible sectors per cluster";
    return false;
  }
  if (b.reserved_sectors < 1 || b.fat_count < 1 || b.fat_count > 4) {
    reason = "impossible reserved sectors or FAT count";
    return false;
  }
  const bool fat32 = b.fat_bits == 32;
  if (b.sectors_per_fat == 0) {
    reason = fat32 ? "FAT32 BPB without a FAT size" : "impossible FAT size";
    return false;
  }
  if (fat32 && b.root_entries != 0) {
    reason = "impossible FAT32 BPB (root entries given)";
    return false;
  }
  if (!fat32 && b.root_entries == 0) {
    reason = "no root directory";
    return false;
  }
  b.root_sectors = (b.root_entries * 32 + b.bytes_per_sector - 1) / b.bytes_per_sector;
  const uint64_t first_root = b.reserved_sectors + static_cast<uint64_t>(b.fat_count) * b.sectors_per_fat;
  if (b.total_sectors <= first_root + b.root_sectors) {
    reason = "volume smaller than its FATs and root directory";
    return false;
  }
  b.first_root_sector = static_cast<uint32_t>(first_root);
  b.first_data_sector = b.first_root_sector + b.root_sectors;
  b.cluster_count = (b.total_sectors - b.first_data_sector) / b.sectors_per_cluster;
  if (b.cluster_count == 0) {
    reason = "no data clusters";
    return false;
  }
  if (fat32) {
    // The FAT32 layout is told by its BPB, as MS-DOS 7 and Linux tell it,
    // whatever the cluster count.
    if (b.cluster_count >= 0x0FFFFFF5u) {
      reason = "too many clusters for FAT32";
      return false;
    }
    if (b.root_cluster < 2 || b.root_cluster > b.cluster_count + 1) {
      reason = "FAT32 root directory cluster out of range";
      return false;
    }
  } else if (b.cluster_count < 4085) {
    b.fat_bits = 12;
  } else if (b.cluster_count < 65525) {
    b.fat_bits = 16;
  } else {
    reason = "too many clusters for a FAT16 BPB";
    return false;
  }
  uint64_t fat_entries = static_cast<uint64_t>(b.sectors_per_fat) * b.bytes_per_sector * 8 / b.fat_bits;
  if (fat_entries < b.cluster_count + 2ull) {
    reason = "FAT too small for the volume";
    return false;
  }
  b.cluster_shift = 0;
  while ((1u << b.cluster_shift) < b.sectors_per_cluster) ++b.cluster_shift;
  return true;
}

bool parse_bpb(const uint8_t* p, size_t len, Bpb& b, std::string& reason) {
  if (len < 64) {
    reason = "boot sector too short";
    return false;
  }
  b = Bpb{};
  b.bytes_per_sector = le_get16(p + 0x0B);
  b.sectors_per_cluster = p[0x0D];
  b.reserved_sectors = le_get16(p + 0x0E);
  b.fat_count = p[0x10];
  b.root_entries = le_get16(p + 0x11);
  b.total_sectors = le_get16(p + 0x13);
  if (b.total_sectors == 0) b.total_sectors = le_get32(p + 0x20);
  b.media = p[0x15];
  b.sectors_per_fat = le_get16(p + 0x16);
  if (b.media != 0xF0 && b.media < 0xF8) {
    reason = "impossible media byte in the boot sector";
    return false;
  }
  if (b.sectors_per_fat == 0 && len >= 0x34) {
    // The FAT32 BPB: sectors per FAT, flags, version, root cluster,
    // FSInfo and backup boot sectors.
    b.fat_bits = 32;
    b.sectors_per_fat = le_get32(p + 0x24);
    if (le_get16(p + 0x2A) != 0) {
      reason = "FAT32 version " + std::to_string(le_get16(p + 0x2A)) + " is not supported";
      return false;
    }
    if (le_get16(p + 0x28) & 0x80) {
      reason = "FAT32 volume with one active FAT (mirroring off) is not supported";
      return false;
    }
    b.root_cluster = le_get32(p + 0x2C);
    b.fs_info_sector = le_get16(p + 0x30);
    b.backup_boot_sector = le_get16(p + 0x32);
  }
  return finish_bpb(b, reason);
}

bool known_floppy_bpb(uint64_t image_size, Bpb& b) {
  struct Known {
    uint64_t size;
    uint32_t bps, spc, root, total, spf;
    uint8_t media;
  };
  static const Known known[] = {
      {1261568, 1024, 1, 192, 1232, 2, 0xFE},  // PC-98 2HD, 1.25 MB
      {1474560, 512, 1, 224, 2880, 9, 0xF0},   // 1.44 MB
      {1228800, 512, 1, 224, 2400, 7, 0xF9},   // 1.21 MB
      {737280, 512, 2, 112, 1440, 3, 0xF9},    // 720 KB
      {655360, 512, 2, 112, 1280, 2, 0xFB},    // PC-98 2DD, 640 KB
  };
  for (const Known& k : known) {
    if (k.size != image_size) continue;
    b = Bpb{};
    b.bytes_per_sector = k.bps;
    b.sectors_per_cluster = k.spc;
    b.reserved_sectors = 1;
    b.fat_count = 2;
    b.root_entries = k.root;
    b.total_sectors = k.total;
    b.sectors_per_fat = k.spf;
    b.media = k.media;
    std::string unused;
    return finish_bpb(b, unused);
  }
  return false;
}

std::unique_ptr<FatVolume> FatVolume::mount(std::unique_ptr<SectorDevice> dev, const Bpb& bpb,
                                            std::string& reason) {
  if (dev->sector_size() != bpb.bytes_per_sector) {
    reason = "sector size mismatch";
    return nullptr;
  }
  if (dev->sector_count() < bpb.total_sectors) {
    reason = "image is shorter than its volume (truncated?)";
    return nullptr;
  }
  std::unique_ptr<FatVolume> v(new FatVolume(std::move(dev), bpb));
  if (v->reload_fat() != 0) {
    reason = "cannot read the FAT";
    return nullptr;
  }
  return v;
}

IoStatus FatVolume::read(uint64_t sector, uint32_t count, void* buf) {
  if (sector >= bpb_.total_sectors || count > bpb_.total_sectors - sector) return DOSERR_SECTOR_NOT_FOUND;
  return dev_->read(sector, count, buf);
}

IoStatus FatVolume::write(uint64_t sector, uint32_t count, const void* buf) {
  if (latched_) return latched_;
  if (sector >= bpb_.total_sectors || count > bpb_.total_sectors - sector) return DOSERR_SECTOR_NOT_FOUND;
  unsynced_ = true;
  IoStatus s = dev_->write(sector, count, buf);
  if (s == 0 && verify_) {
    std::vector<uint8_t> back(static_cast<size_t>(count) * bpb_.bytes_per_sector);
    s = dev_->read(sector, count, back.data());
    if (s == 0 && std::memcmp(back.data(), buf, back.size()) != 0) s = DOSERR_WRITE_FAULT;
  }
  if (s != 0) {
    latch(s, "");
    return s;
  }
  write_through(sector, count, buf);
  return 0;
}

IoStatus FatVolume::write_data(uint64_t sector, uint32_t count, const void* buf) {
  if (latched_) return latched_;
  if (sector >= bpb_.total_sectors || count > bpb_.total_sectors - sector) return DOSERR_SECTOR_NOT_FOUND;
  unsynced_ = true;
  const size_t len = static_cast<size_t>(count) * bpb_.bytes_per_sector;
  if (IoStatus s = dev_->write(sector, count, buf)) {
    latch(s, "");
    return s;
  }
  if (verify_) {
    written_data_.push_back(
        {sector, count, std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(buf), len))});
  }
  write_through(sector, count, buf);
  return 0;
}

uint32_t FatVolume::entry(uint32_t c) const {
  if (bpb_.fat_bits == 32) {
    size_t o = static_cast<size_t>(c) * 4;
    if (o + 3 >= fat_.size()) return 0x0FFFFFF7;
    return le_get32(&fat_[o]) & 0x0FFFFFFF;  // the top 4 bits are reserved
  }
  if (bpb_.fat_bits == 16) {
    size_t o = static_cast<size_t>(c) * 2;
    if (o + 1 >= fat_.size()) return 0xFFF7;
    return le_get16(&fat_[o]);
  }
  size_t o = static_cast<size_t>(c) * 3 / 2;
  if (o + 1 >= fat_.size()) return 0xFF7;
  uint32_t v = le_get16(&fat_[o]);
  return (c & 1) ? (v >> 4) : (v & 0xFFF);
}

void FatVolume::mark_dirty(uint32_t c) {
  const size_t width = bpb_.fat_bits == 32 ? 4 : 2;
  size_t first = bpb_.fat_bits == 12 ? static_cast<size_t>(c) * 3 / 2 : static_cast<size_t>(c) * width;
  size_t last = first + width - 1;
  dirty_[first / bpb_.bytes_per_sector] = true;
  if (last / bpb_.bytes_per_sector < dirty_.size()) dirty_[last / bpb_.bytes_per_sector] = true;
}

void FatVolume::set_entry(uint32_t c, uint32_t value) {
  if (c > max_cluster()) return;
  uint32_t old = entry(c);
  if (c >= 2) {
    if (old == 0 && value != 0) --free_;
    if (old != 0 && value == 0) ++free_;
  }
  if (bpb_.fat_bits == 32) {
    size_t o = static_cast<size_t>(c) * 4;
    le_put32(&fat_[o], (le_get32(&fat_[o]) & 0xF0000000u) | (value & 0x0FFFFFFFu));
  } else if (bpb_.fat_bits == 16) {
    size_t o = static_cast<size_t>(c) * 2;
    fat_[o] = static_cast<uint8_t>(value);
    fat_[o + 1] = static_cast<uint8_t>(value >> 8);
  } else {
    size_t o = static_cast<size_t>(c) * 3 / 2;
    value &= 0xFFF;
    if (c & 1) {
      fat_[o] = static_cast<uint8_t>((fat_[o] & 0x0F) | ((value << 4) & 0xF0));
      fat_[o + 1] = static_cast<uint8_t>(value >> 4);
    } else {
      fat_[o] = static_cast<uint8_t>(value);
      fat_[o + 1] = static_cast<uint8_t>((fat_[o + 1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  }
  mark_dirty(c);
}

DosError FatVolume::chain(uint32_t first, std::vector<uint32_t>& out) const {
  out.clear();
  uint32_t c = first;
  while (true) {
    if (!valid_cluster(c)) return DOSERR_GENERAL_FAILURE;
    // More links than clusters on the volume can only be a loop.
    if (out.size() >= bpb_.cluster_count) return DOSERR_GENERAL_FAILURE;
    out.push_back(c);
    uint32_t n = entry(c);
    if (is_end(n)) return 0;
    c = n;
  }
}

void FatVolume::allocate(uint32_t n, uint32_t tail, std::vector<uint32_t>& got) {
  got.clear();
  uint32_t c = next_free_;
  if (!valid_cluster(c)) c = 2;
  for (uint32_t scanned = 0; got.size() < n && scanned < bpb_.cluster_count; ++scanned) {
    if (entry(c) == 0) {
      set_entry(c, end_mark());
      if (tail != 0) set_entry(tail, c);
      tail = c;
      got.push_back(c);
      next_free_ = c + 1;
    }
    c = (c == max_cluster()) ? 2 : c + 1;
  }
  if (!valid_cluster(next_free_)) next_free_ = 2;
}

void FatVolume::release(const std::vector<uint32_t>& clusters) {
  for (uint32_t c : clusters) {
    if (valid_cluster(c)) set_entry(c, 0);
  }
}

bool FatVolume::fat_dirty() const {
  for (bool d : dirty_) {
    if (d) return true;
  }
  return false;
}

DosError FatVolume::reload_fat() {
  forget_dir_sectors();
  staged_order_.clear();
  free_after_.clear();
  written_data_.clear();
  if (latched_) {
    // The copies may differ where the failed write stopped.
    latched_ = 0;
    latch_line_.clear();
    reload_all_dirty_ = true;
  }
  std::vector<uint8_t> read(static_cast<size_t>(bpb_.sectors_per_fat) * bpb_.bytes_per_sector, 0);
  dirty_.assign(bpb_.sectors_per_fat, false);
  IoStatus s = dev_->read(bpb_.reserved_sectors, bpb_.sectors_per_fat, read.data());
  if (s != 0 || read != fat_) ++fat_generation_;
  fat_ = std::move(read);
  if (reload_all_dirty_) {
    mark_all_dirty();
    reload_all_dirty_ = false;
  }
  count_free();
  std::vector<std::pair<uint64_t, size_t>> held;
  for (const auto& [sector, slots] : held_) {
    for (const auto& slot : slots) held.emplace_back(sector, slot.first);
  }
  for (const auto& [sector, offset] : held) keep_end_past_held(sector, offset);
  if (reload_hook_) reload_hook_();
  return s;
}

void FatVolume::count_free() {
  free_ = 0;
  for (uint32_t c = 2; c <= max_cluster(); ++c) {
    if (entry(c) == 0) ++free_;
  }
}

namespace {
constexpr uint32_t kFsInfoLead = 0x41615252, kFsInfoStruct = 0x61417272, kFsInfoTrail = 0xAA550000;
}  // namespace

DosError FatVolume::put_fs_info(uint32_t free, uint32_t next) {
  const uint32_t at = bpb_.fs_info_sector;
  if (at == 0 || at == 0xFFFF || at >= bpb_.reserved_sectors) return 0;  // none
  std::vector<uint8_t> sec(bpb_.bytes_per_sector);
  if (IoStatus s = read(at, 1, sec.data())) return s;
  // Only a sector that is an FSInfo sector is written.
  if (le_get32(&sec[0]) != kFsInfoLead || le_get32(&sec[0x1E4]) != kFsInfoStruct ||
      le_get32(&sec[0x1FC]) != kFsInfoTrail)
    return 0;
  if (le_get32(&sec[0x1E8]) == free && le_get32(&sec[0x1EC]) == next) return 0;
  le_put32(&sec[0x1E8], free);
  le_put32(&sec[0x1EC], next);
  return write(at, 1, sec.data());
}

DosError FatVolume::write_fs_info() {
  if (!fat32() || !fs_info_unknown_ || holds_writes()) return 0;
  if (DosError e = put_fs_info(free_, next_free_)) return e;
  fs_info_unknown_ = false;
  return 0;
}

}  // namespace veldo::platform::fat
