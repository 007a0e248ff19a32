// D88 floppy images: a 2B0h-byte header (name, write protection at 1Ah,
// media at 1Bh, file size at 1Ch, track offsets from 20h) and, in each
// track, sectors that each carry a 16-byte header (C, H, R, N, sectors in
// the track at 4, data size at 0Eh) before their data.
#include <algorithm>

#include "platform/common/little_endian.h"
#include "platform/fat/image_formats.h"

namespace veldo::platform::fat {

namespace {
constexpr uint32_t kTableStart = 0x20, kMaxTracks = 164, kProtectAt = 0x1A;
}  // namespace

bool read_d88_map(ImageStore& store, std::vector<uint64_t>& map, uint32_t& sector_size, bool& marked,
                  std::string& reason) {
  map.clear();
  marked = false;
  const uint64_t size = store.size();
  uint8_t h[kTableStart + kMaxTracks * 4];
  if (size < sizeof h || store.read_at(0, h, sizeof h) != 0) return false;
  if (le_get32(h + 0x1C) != size) return false;
  const uint32_t first = le_get32(h + kTableStart);
  // The table ends where the first track begins (2A0h in some images).
  if (first < kTableStart + 4 || first > sizeof h || first >= size) return false;
  const uint32_t tracks = (first - kTableStart) / 4;
  // 10h marks the disk protected; any other value than 00h is taken so too,
  // since writing a disk the header may mean to protect is the worse guess.
  marked = h[kProtectAt] != 0;
  sector_size = 0;
  uint32_t per_track = 0;
  for (uint32_t t = 0; t < tracks; ++t) {
    uint64_t at = le_get32(h + kTableStart + 4 * t);
    if (at == 0) break;  // the disk ends with its last recorded track
    if (at >= size) {
      reason = "D88 track beyond the end of the file";
      return false;
    }
    struct Sector {
      uint8_t r;
      uint64_t data;
    };
    std::vector<Sector> found;
    uint32_t count = 1;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t sh[16];
      if (at + 16 > size || store.read_at(at, sh, 16) != 0) {
        reason = "D88 sector header beyond the end of the file";
        return false;
      }
      if (i == 0) count = le_get16(sh + 4);
      uint32_t data = le_get16(sh + 0x0E);
      if (count == 0 || count > 64 || data == 0 || at + 16 + data > size) {
        reason = "D88 sector header with impossible values";
        return false;
      }
      if (sector_size == 0) sector_size = data;
      if (data != sector_size || (128u << (sh[3] & 7)) != data) {
        reason = "D88 image with sectors of different sizes";
        return false;
      }
      found.push_back({sh[2], at + 16});
      at += 16 + data;
    }
    std::sort(found.begin(), found.end(), [](const Sector& a, const Sector& b) { return a.r < b.r; });
    for (size_t i = 0; i < found.size(); ++i) {
      if (found[i].r != i + 1) {
        reason = "D88 track without consecutive sector numbers";
        return false;
      }
    }
    if (per_track == 0) per_track = count;
    if (count != per_track) {
      reason = "D88 tracks of different lengths";
      return false;
    }
    for (const Sector& s : found) map.push_back(s.data);
  }
  if (map.empty()) {
    reason = "D88 image without sectors";
    return false;
  }
  return true;
}

}  // namespace veldo::platform::fat
