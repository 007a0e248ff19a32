#include "platform/fat/image_formats.h"

#include <algorithm>
#include <cstring>

#include "platform/common/little_endian.h"

namespace veldo::platform::fat {

namespace {


bool sector_size_ok(uint32_t s) { return s == 256 || s == 512 || s == 1024 || s == 2048; }

// A disk inside the image file: where it starts, how long it is, and its
// geometry when a header tells it.
struct Disk {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool has_geometry = false;
  DiskGeometry geometry;
  std::string format;
};

bool read_header(ImageStore& store, Disk& disk, std::string& reason) {
  const uint64_t size = store.size();
  uint8_t h[0x200] = {};
  size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof h, size));
  if (n < 64 || store.read_at(0, h, n) != 0) {
    reason = "file too short for a disk image";
    return false;
  }
  disk = Disk{};
  disk.length = size;
  disk.format = "raw";
  uint64_t vhd_length = 0;
  if (read_vhd_footer(store, vhd_length, reason)) {
    disk.length = vhd_length;
    disk.format = "VHD";
    return true;
  }
  if (!reason.empty()) return false;  // a VHD of a kind not read, or a damaged one
  DiskGeometry dim;
  if (read_dim_geometry(store, disk.offset, disk.length, dim, reason)) {
    disk.geometry = dim;
    disk.has_geometry = true;
    disk.format = "DIM";
    return true;
  }
  if (!reason.empty()) return false;  // a DIM image, but a broken one
  static const char nhd_sig[] = "T98HDDIMAGE.R0";
  if (std::memcmp(h, nhd_sig, sizeof nhd_sig) == 0) {  // the NUL included
    if (n < 0x120) {
      reason = "NHD header cut short";
      return false;
    }
    uint32_t hs = le_get32(h + 0x110);
    DiskGeometry g{le_get16(h + 0x11C), le_get16(h + 0x11A), le_get16(h + 0x118), le_get32(h + 0x114)};
    if (hs < 0x200 || hs >= size || !sector_size_ok(g.sector_size) || g.sectors == 0 || g.heads == 0) {
      reason = "NHD header with impossible values";
      return false;
    }
    disk.offset = hs;
    disk.length = size - hs;
    disk.geometry = g;
    disk.has_geometry = true;
    disk.format = "NHD";
    return true;
  }
  if (le_get32(h) == 0) {
    uint32_t type = le_get32(h + 4), hs = le_get32(h + 8), ds = le_get32(h + 0x0C);
    DiskGeometry g{le_get32(h + 0x10), le_get32(h + 0x14), le_get32(h + 0x18), le_get32(h + 0x1C)};
    bool plausible = hs >= 32 && hs < size && sector_size_ok(g.sector_size) && g.sectors > 0 &&
                     g.sectors <= 255 && g.heads > 0 && g.heads <= 255 && g.cylinders > 0 &&
                     g.cylinders <= 65535;
    if (plausible) {
      if (ds == 0 || ds > size - hs) {
        reason = "image is shorter than its header says (truncated?)";
        return false;
      }
      disk.offset = hs;
      disk.length = ds;
      disk.geometry = g;
      disk.has_geometry = true;
      static const uint8_t fdi_types[] = {0x90, 0x30, 0xB0, 0x10, 0x70, 0xF0, 0x50, 0xD0};
      bool fdi = g.heads == 2 && g.cylinders < 128 &&
                 std::find(std::begin(fdi_types), std::end(fdi_types), type) != std::end(fdi_types);
      disk.format = fdi ? "FDI" : "HDI";
      return true;
    }
  }
  return true;  // no header: a raw image
}

bool jump_first(const uint8_t* boot) { return boot[0] == 0xE9 || (boot[0] == 0xEB && boot[2] == 0x90); }

// A BPB's two most telling fields: the bytes per sector a power of two from
// 256 to 4096 and a media byte (F0h, F8h-FFh). Where both hold, the bytes
// are a BPB even without a jump before them, and an impossible one is
// damage to refuse, not boot code.
bool shaped_like_bpb(const uint8_t* boot) {
  const uint32_t bps = le_get16(boot + 0x0B);
  const uint8_t media = boot[0x15];
  return bps >= 256 && bps <= 4096 && (bps & (bps - 1)) == 0 && (media == 0xF0 || media >= 0xF8);
}

bool volume_at(ImageStore& store, uint64_t offset, Bpb& bpb, std::string& reason) {
  uint8_t boot[512];
  if (offset >= store.size() || store.size() - offset < sizeof boot) {
    reason = "no boot sector";
    return false;
  }
  if (store.read_at(offset, boot, sizeof boot) != 0) {
    reason = "cannot read the boot sector";
    return false;
  }
  // A jump instruction first marks a boot sector even when its BPB is
  // damaged; that case deserves its own message, and so does a BPB plainly
  // there but impossible.
  if (!looks_like_bpb(boot, sizeof boot) && !jump_first(boot) && !shaped_like_bpb(boot)) {
    reason = "no FAT boot sector";
    return false;
  }
  return parse_bpb(boot, sizeof boot, bpb, reason);
}

// Whether a boot sector carries no BPB at all (older PC-98 floppies): its
// BPB area blank (all 00h or all FFh), or neither a jump instruction first
// nor anything shaped like a BPB. A BPB that is there but impossible (behind
// a jump, or with a sane sector size and media byte) is damage, not an
// older format.
bool lacks_bpb(const uint8_t* boot, size_t len) {
  const uint8_t* area = boot + 0x0B;
  const uint8_t* end = boot + 0x18;
  if (std::all_of(area, end, [](uint8_t b) { return b == 0; }) ||
      std::all_of(area, end, [](uint8_t b) { return b == 0xFF; }))
    return true;
  return !jump_first(boot) && !looks_like_bpb(boot, len) && !shaped_like_bpb(boot);
}

// A floppy without a BPB is taken by its size (bytes of volume), trusted
// only when its first FAT (read by read_fat, given a byte offset into the
// volume) starts with the media byte and two FFh.
template <typename ReadFat>
bool floppy_by_size(const uint8_t* boot, size_t len, uint64_t bytes, Bpb& bpb, ReadFat read_fat) {
  if (!lacks_bpb(boot, len) || !known_floppy_bpb(bytes, bpb)) return false;
  uint8_t id[3];
  return read_fat(static_cast<uint64_t>(bpb.reserved_sectors) * bpb.bytes_per_sector, id) && id[0] == bpb.media &&
         id[1] == 0xFF && id[2] == 0xFF;
}

// Fills out for the volume at offset if it fits in limit bytes.
bool accept(const Bpb& bpb, uint64_t offset, uint64_t limit, const std::string& format,
            VolumeLocation& out, std::string& reason) {
  uint64_t need = static_cast<uint64_t>(bpb.total_sectors) * bpb.bytes_per_sector;
  if (need > limit) {
    reason = "image is shorter than its volume (truncated?)";
    return false;
  }
  out.offset = offset;
  out.limit = need;
  out.bpb = bpb;
  out.format = format;
  return true;
}

const char kNothingFound[] = "no FAT volume, no PC/AT and no PC-98 partition table";

// Geometries tried for hard-disk images without a header.
const DiskGeometry kGuesses[] = {
    {512, 17, 8, 0}, {512, 25, 8, 0}, {512, 17, 15, 0}, {512, 63, 16, 0}, {512, 32, 8, 0},
    {256, 33, 8, 0}, {256, 33, 4, 0}, {256, 33, 6, 0},  {1024, 8, 8, 0},
};

bool from_table(ImageStore& store, const Disk& disk, int partition, VolumeLocation& out,
                std::string& reason) {
  std::vector<DiskGeometry> geometries;
  std::string why = kNothingFound;
  if (disk.has_geometry) {
    geometries.push_back(disk.geometry);
  } else {
    // Without a header, only a disk whose first sector carries the boot
    // loader's marks is taken for a partitioned one.
    uint8_t ipl[0x200];
    if (disk.length < sizeof ipl || store.read_at(disk.offset, ipl, sizeof ipl) != 0) {
      reason = why;
      return false;
    }
    bool marked = std::memcmp(ipl + 4, "IPL1", 4) == 0 || (ipl[0x1FE] == 0x55 && ipl[0x1FF] == 0xAA);
    if (!marked) {
      reason = why;
      return false;
    }
    geometries.assign(std::begin(kGuesses), std::end(kGuesses));
  }
  for (const DiskGeometry& g : geometries) {
    for (uint64_t table_at : pc98_table_offsets(g.sector_size)) {
      std::vector<Pc98Partition> parts = read_pc98_partitions(store, disk.offset, table_at, g);
      if (parts.empty()) continue;
      const uint64_t track = static_cast<uint64_t>(g.heads) * g.sectors;
      auto try_part = [&](const Pc98Partition& p, std::string& r) {
        uint64_t start = p.start * g.sector_size;
        if (start >= disk.length) {
          r = "partition " + std::to_string(p.slot) + " starts beyond the end of the image";
          return false;
        }
        Bpb bpb;
        if (!volume_at(store, disk.offset + start, bpb, r)) {
          r = "partition " + std::to_string(p.slot) + ": " + r;
          return false;
        }
        uint64_t limit = disk.length - start;
        // The end cylinder is the partition's last, taken whole.
        uint64_t end = (p.end / track + 1) * track * g.sector_size;
        if (end > start && end - start < limit) limit = end - start;
        std::string fmt = disk.format + "+partition " + std::to_string(p.slot);
        if (!accept(bpb, disk.offset + start, limit, fmt, out, r)) {
          r = "partition " + std::to_string(p.slot) + ": " + r;
          return false;
        }
        return true;
      };
      if (partition > 0) {
        if (static_cast<size_t>(partition) > parts.size()) {
          why = "the partition table has no partition " + std::to_string(partition);
          continue;
        }
        std::string r;
        if (try_part(parts[partition - 1], r)) return true;
        why = r;
        continue;
      }
      for (const Pc98Partition& p : parts) {
        std::string r;
        if (try_part(p, r)) return true;
        why = r;
      }
    }
  }
  reason = why;
  return false;
}

enum class Probe { none, found, refused };

std::string type_hex(uint8_t v) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string{digits[v >> 4], digits[v & 15], 'h'};
}

// A disk with a PC/AT MBR (a headerless one, or a fixed VHD). none: no
// plausible table; refused: a plausible table, and reason says why no
// volume was taken from it.
Probe from_pcat(ImageStore& store, const Disk& disk, int partition, VolumeLocation& out, std::string& reason) {
  std::vector<PcAtPartition> parts;
  if (!read_pcat_partitions(store, disk.offset, disk.length, 512, parts)) return Probe::none;
  for (const PcAtPartition& p : parts) {
    if (p.type == 0xEE) {
      reason = "GPT disk (protective MBR entry EEh): GPT partition tables are not supported";
      return Probe::refused;
    }
  }
  // The table counts in the disk's sectors: 512 bytes, or 4096 on a 4Kn
  // disk, whose FAT partitions then start with a BPB of 4096-byte sectors
  // at the starts counted so (512 is tried first).
  auto boot_at_starts = [&](const std::vector<PcAtPartition>& ps, uint32_t unit) {
    for (const PcAtPartition& p : ps) {
      Bpb b;
      std::string r;
      if (pcat_fat_type(p.type) && volume_at(store, disk.offset + p.start * unit, b, r) &&
          (unit == 512 || b.bytes_per_sector == unit))
        return true;
    }
    return false;
  };
  uint32_t unit = 512;
  if (!boot_at_starts(parts, 512)) {
    std::vector<PcAtPartition> wide;
    if (read_pcat_partitions(store, disk.offset, disk.length, 4096, wide) && boot_at_starts(wide, 4096)) {
      parts = std::move(wide);
      unit = 4096;
    }
  }
  auto try_part = [&](const PcAtPartition& p, std::string& r) {
    const std::string name = "partition " + std::to_string(p.number);
    const uint64_t start = p.start * unit;
    if (start >= disk.length) {
      r = name + " starts beyond the end of the image (truncated?)";
      return false;
    }
    Bpb bpb;
    if (!volume_at(store, disk.offset + start, bpb, r)) {
      r = name + ": " + r;
      return false;
    }
    const uint64_t span = p.sectors * unit;
    if (static_cast<uint64_t>(bpb.total_sectors) * bpb.bytes_per_sector > span) {
      r = name + ": the volume is larger than its partition";
      return false;
    }
    const uint64_t limit = std::min(span, disk.length - start);
    if (!accept(bpb, disk.offset + start, limit, disk.format + "+partition " + std::to_string(p.number), out, r)) {
      r = name + ": " + r;
      return false;
    }
    return true;
  };
  if (partition > 0) {
    auto it = std::find_if(parts.begin(), parts.end(), [&](const PcAtPartition& p) { return p.number == partition; });
    const std::string name = "partition " + std::to_string(partition);
    if (it == parts.end()) {
      reason = "the PC/AT partition table has no " + name;
    } else if (pcat_extended_type(it->type)) {
      reason = name + " is an extended partition; its logical partitions are numbered from 5";
    } else if (!pcat_fat_type(it->type)) {
      reason = name + " is not a FAT partition (type " + type_hex(it->type) + ")";
    } else if (try_part(*it, reason)) {
      return Probe::found;
    }
    return Probe::refused;
  }
  // The first FAT partition by number, and only it: a damaged one is
  // refused rather than another volume taken in its place.
  for (const PcAtPartition& p : parts) {
    if (!pcat_fat_type(p.type)) continue;
    return try_part(p, reason) ? Probe::found : Probe::refused;
  }
  reason = "no FAT partition in the PC/AT partition table";
  return Probe::refused;
}

// A floppy whose sectors are scattered through the file (D88, NFD): the
// volume in the sectors of map, in volume order.
bool mapped_volume(ImageStore& store, const char* format, std::vector<uint64_t> map, uint32_t sector_size,
                   int partition, VolumeLocation& out, std::string& reason) {
  const std::string name = format;
  if (partition > 0) {
    reason = "a floppy image has no partition " + std::to_string(partition);
    return false;
  }
  uint8_t boot[512];
  const uint32_t len = std::min<uint32_t>(sector_size, sizeof boot);
  Bpb bpb;
  if (sector_size < 256 || store.read_at(map[0], boot, len) != 0) {
    reason = name + ": no FAT boot sector";
    return false;
  }
  auto read_fat = [&](uint64_t at, uint8_t id[3]) {
    return at / sector_size < map.size() && store.read_at(map[at / sector_size] + at % sector_size, id, 3) == 0;
  };
  const uint64_t bytes = static_cast<uint64_t>(map.size()) * sector_size;
  std::string format_name = name;
  if (!parse_bpb(boot, len, bpb, reason)) {
    if (!floppy_by_size(boot, len, bytes, bpb, read_fat)) {
      if (reason.empty()) reason = "no FAT boot sector";
      reason = name + ": " + reason;
      return false;
    }
    format_name += " floppy";
  }
  if (bpb.bytes_per_sector != sector_size || bpb.total_sectors > map.size()) {
    reason = name + ": the boot sector does not fit the image's sectors";
    return false;
  }
  map.resize(bpb.total_sectors);
  out.offset = map[0];
  out.limit = static_cast<uint64_t>(bpb.total_sectors) * bpb.bytes_per_sector;
  out.bpb = bpb;
  out.format = format_name;
  out.sector_map = std::move(map);
  return true;
}

}  // namespace

bool locate_volume(ImageStore& store, int partition, VolumeLocation& out, std::string& reason) {
  using MapReader = bool (*)(ImageStore&, std::vector<uint64_t>&, uint32_t&, bool&, std::string&);
  static const struct {
    const char* name;
    MapReader read;
  } kMapped[] = {{"D88", read_d88_map}, {"NFD", read_nfd_map}};
  for (const auto& f : kMapped) {
    std::vector<uint64_t> map;
    uint32_t sector_size = 0;
    bool marked = false;
    std::string why;
    if (f.read(store, map, sector_size, marked, why)) {
      if (!mapped_volume(store, f.name, std::move(map), sector_size, partition, out, reason)) return false;
      if (marked) out.write_protect_mark = std::string(f.name) + " mark";
      return true;
    }
    if (!why.empty()) {
      reason = why;  // of this kind, but a broken one
      return false;
    }
  }
  Disk disk;
  if (!read_header(store, disk, reason)) return false;
  Bpb bpb;
  std::string why;
  if (volume_at(store, disk.offset, bpb, why)) {
    if (partition > 0) {
      reason = "a single volume without a partition table has no partition " + std::to_string(partition);
      return false;
    }
    return accept(bpb, disk.offset, disk.length, disk.format, out, reason);
  }
  const std::string boot_why = why;
  uint8_t boot[512];
  auto read_fat = [&](uint64_t at, uint8_t id[3]) { return store.read_at(disk.offset + at, id, 3) == 0; };
  if (partition == 0 && disk.length >= sizeof boot && store.read_at(disk.offset, boot, sizeof boot) == 0 &&
      floppy_by_size(boot, sizeof boot, disk.length, bpb, read_fat)) {
    return accept(bpb, disk.offset, disk.length, disk.format + " floppy", out, reason);
  }
  if (disk.format == "DIM") {  // a floppy: no partition table to look for
    reason = "DIM: " + (partition > 0 ? "a floppy image has no partition " + std::to_string(partition)
                                      : "boot sector: " + boot_why);
    return false;
  }
  // A headerless disk: a PC/AT MBR whose entries are plausible is taken
  // before a PC-98 table is guessed. Should none of its partitions hold a
  // volume, a PC-98 table read from the same sectors is still tried (its
  // boot loader may look like a table), but the MBR's reason is told.
  std::string pcat_why;
  if (!disk.has_geometry) {
    switch (from_pcat(store, disk, partition, out, pcat_why)) {
      case Probe::found:
        return true;
      case Probe::refused:
        if (pcat_why.rfind("GPT", 0) == 0) {
          reason = pcat_why;
          return false;
        }
        break;
      case Probe::none:
        break;
    }
  }
  if (from_table(store, disk, partition, out, reason)) return true;
  if (!pcat_why.empty()) {
    reason = pcat_why;
  } else if (std::string overlap = disk.has_geometry ? std::string() : pcat_overlap_line(store, disk.offset);
             !overlap.empty()) {
    // A damaged card: its table says more than a PC-98 table guessed from
    // the same bytes.
    reason = overlap;
  } else if (!disk.has_geometry && boot_why != "no FAT boot sector") {
    // Without a header, a boot sector that is there but impossible says
    // more than a table read from the same bytes.
    reason = "boot sector: " + boot_why;
  }
  return false;
}

}  // namespace veldo::platform::fat
