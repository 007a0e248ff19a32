// The PC-98 hard-disk partition table: not a PC/AT MBR. Sector 0 holds the
// boot loader, the next sector up to 16 entries of 32 bytes, and each entry
// gives its start as cylinder, head and sector (counted from 0) in the
// disk's physical geometry.
#include <algorithm>

#include "platform/common/little_endian.h"
#include "platform/fat/image_formats.h"

namespace veldo::platform::fat {

std::vector<uint64_t> pc98_table_offsets(uint32_t sector_size) {
  // 512-byte and larger sectors: the second sector. Disks of 256-byte
  // sectors keep a 512-byte boot loader, so the table usually starts at
  // byte 512; the second physical sector is tried too.
  if (sector_size < 512) return {512, sector_size};
  return {sector_size};
}

std::vector<Pc98Partition> read_pc98_partitions(ImageStore& store, uint64_t disk_offset,
                                                uint64_t table_offset, const DiskGeometry& g) {
  std::vector<Pc98Partition> out;
  if (g.sector_size == 0 || g.sectors == 0 || g.heads == 0) return out;
  uint8_t table[16 * 32];
  uint64_t at = disk_offset + table_offset;
  if (at >= store.size()) return out;
  size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof table, store.size() - at));
  n -= n % 32;
  if (n == 0 || store.read_at(at, table, n) != 0) return out;
  for (size_t i = 0; i < n / 32; ++i) {
    const uint8_t* e = table + i * 32;
    if (std::all_of(e, e + 32, [](uint8_t b) { return b == 0; })) continue;
    if (e[0] == 0 && e[1] == 0) continue;  // no system: unused
    Pc98Partition p;
    p.slot = static_cast<int>(i) + 1;
    p.mid = e[0];
    p.sid = e[1];
    p.start = (static_cast<uint64_t>(le_get16(e + 0x0A)) * g.heads + e[0x09]) * g.sectors + e[0x08];
    p.end = (static_cast<uint64_t>(le_get16(e + 0x0E)) * g.heads + e[0x0D]) * g.sectors + e[0x0C];
    p.name.assign(reinterpret_cast<const char*>(e + 0x10), 16);
    while (!p.name.empty() && (p.name.back() == ' ' || p.name.back() == '\0')) p.name.pop_back();
    out.push_back(p);
  }
  return out;
}

}  // namespace veldo::platform::fat
