// The PC/AT master boot record: four 16-byte entries at 1BEh (boot flag,
// CHS start, type, CHS end, 32-bit LBA start, 32-bit sector count) and the
// 55AAh mark at 1FEh. An extended partition (05h, 0Fh, 85h) holds a chain
// of extended boot records, each with one logical partition (its start
// relative to that record) and the link to the next record (relative to
// the extended partition's start). Partitions are numbered as Linux does:
// the primaries by their slot 1-4, the logical ones from 5 in chain order.
#include <algorithm>
#include <set>
#include <string>

#include "platform/common/little_endian.h"
#include "platform/fat/image_formats.h"

namespace veldo::platform::fat {

namespace {

constexpr uint32_t kTableAt = 0x1BE, kSlotSize = 16, kEntries = 4;
// Logical partitions followed at most: a chain longer than this is a loop
// or damage.
constexpr int kMaxLogical = 128;

struct RawEntry {
  uint8_t flag = 0, type = 0;
  uint32_t start = 0, sectors = 0;
};

// The four entries of the record at byte at; false when it cannot be read
// or carries no 55AAh mark.
bool read_record(ImageStore& store, uint64_t at, RawEntry (&e)[kEntries]) {
  uint8_t sec[512];
  if (at > store.size() || store.size() - at < sizeof sec || store.read_at(at, sec, sizeof sec) != 0) return false;
  if (sec[0x1FE] != 0x55 || sec[0x1FF] != 0xAA) return false;
  for (uint32_t i = 0; i < kEntries; ++i) {
    const uint8_t* p = sec + kTableAt + i * kSlotSize;
    e[i].flag = p[0];
    e[i].type = p[4];
    e[i].start = le_get32(p + 8);
    e[i].sectors = le_get32(p + 12);
  }
  return true;
}

}  // namespace

bool pcat_fat_type(uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0E:  // FAT12, FAT16 (CHS and LBA)
    case 0x0B: case 0x0C:                        // FAT32
    case 0x11: case 0x14: case 0x16: case 0x1E:  // their hidden forms
    case 0x1B: case 0x1C:
      return true;
    default:
      return false;
  }
}

bool pcat_extended_type(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::string pcat_overlap_line(ImageStore& store, uint64_t disk_offset) {
  RawEntry e[kEntries];
  if (!read_record(store, disk_offset, e)) return {};
  bool table = false;
  for (const RawEntry& x : e) {
    if (x.flag != 0x00 && x.flag != 0x80) return {};  // boot code, not a table
    if (pcat_fat_type(x.type) || pcat_extended_type(x.type)) table = true;
  }
  if (!table) return {};
  for (uint32_t a = 0; a < kEntries; ++a) {
    for (uint32_t b = a + 1; b < kEntries; ++b) {
      if (e[a].type == 0 || e[b].type == 0 || e[a].sectors == 0 || e[b].sectors == 0) continue;
      const uint64_t a_end = uint64_t{e[a].start} + e[a].sectors, b_end = uint64_t{e[b].start} + e[b].sectors;
      if (e[a].start < b_end && e[b].start < a_end)
        return "the PC/AT partition table is damaged (partitions " + std::to_string(a + 1) + " and " +
               std::to_string(b + 1) + " overlap)";
    }
  }
  return {};
}

bool read_pcat_partitions(ImageStore& store, uint64_t disk_offset, uint64_t disk_length, uint32_t unit,
                          std::vector<PcAtPartition>& out) {
  out.clear();
  RawEntry e[kEntries];
  if (unit == 0 || !read_record(store, disk_offset, e)) return false;
  const uint64_t disk_sectors = disk_length / unit;
  for (uint32_t i = 0; i < kEntries; ++i) {
    if (e[i].flag != 0x00 && e[i].flag != 0x80) return false;  // boot code, not a table
    if (e[i].type == 0) continue;
    PcAtPartition p;
    p.number = static_cast<int>(i) + 1;
    p.type = e[i].type;
    p.start = e[i].start;
    p.sectors = e[i].sectors;
    // A GPT's protective entry covers the disk, often claiming more than
    // it holds: kept without the checks, for its refusal by name.
    if (p.type != 0xEE && (p.start == 0 || p.sectors == 0)) return false;
    out.push_back(p);
  }
  // At least one partition starts inside the disk; one starting beyond its
  // end is kept, for a cut-off copy of a card to be told as such.
  if (std::none_of(out.begin(), out.end(), [&](const PcAtPartition& p) { return p.start < disk_sectors; }))
    return false;
  for (size_t a = 0; a < out.size(); ++a) {
    for (size_t b = a + 1; b < out.size(); ++b) {
      if (out[a].type == 0xEE || out[b].type == 0xEE) continue;
      if (out[a].start < out[b].start + out[b].sectors && out[b].start < out[a].start + out[a].sectors)
        return false;  // overlapping primaries
    }
  }
  // The logical partitions of each extended one, in chain order.
  int next_number = 5;
  const size_t primaries = out.size();
  for (size_t k = 0; k < primaries; ++k) {
    if (!pcat_extended_type(out[k].type)) continue;
    const uint64_t base = out[k].start, end = out[k].start + out[k].sectors;
    std::set<uint64_t> seen;
    uint64_t record = base;
    for (int n = 0; n < kMaxLogical && record < end && seen.insert(record).second; ++n) {
      RawEntry l[kEntries];
      if (!read_record(store, disk_offset + record * unit, l)) break;
      uint64_t link = 0;
      for (uint32_t i = 0; i < 2; ++i) {
        if (l[i].type == 0 || l[i].sectors == 0) continue;
        if (pcat_extended_type(l[i].type)) {
          link = base + l[i].start;
        } else if (i == 0) {
          PcAtPartition p;
          p.number = next_number++;
          p.type = l[i].type;
          p.start = record + l[i].start;
          p.sectors = l[i].sectors;
          p.logical = true;
          out.push_back(p);
        }
      }
      if (link == 0) break;
      record = link;
    }
  }
  return true;
}

}  // namespace veldo::platform::fat
