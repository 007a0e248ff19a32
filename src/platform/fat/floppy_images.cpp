// The PC-98 floppy containers besides D88:
// - NFD r0: "T98FDDIMAGE.R0" and a NUL, a comment, the header size at 110h,
//   write protection at 114h, heads at 115h, then a fixed table of 163
//   tracks of 26 sector IDs of 16 bytes each from 120h (C, H, R, N, ...; C
//   FFh for no sector). The sectors' data follows the header in table
//   order, each 128 << N bytes.
// - DIM: a 256-byte header (the media type at 0, one "track recorded" byte
//   per track from 1, "DIFC HEADER" at ABh), then the tracks in order.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/common/little_endian.h"
#include "platform/fat/image_formats.h"

namespace veldo::platform::fat {

namespace {

constexpr uint32_t kNfdTracks = 163, kNfdSlots = 26, kNfdIdSize = 16, kNfdTable = 0x120;
constexpr uint32_t kNfdProtect = 0x114;
constexpr uint32_t kNfdHeaderMin = kNfdTable + kNfdTracks * kNfdSlots * kNfdIdSize;

constexpr uint32_t kDimHeader = 0x100, kDimTrackFlags = 1, kDimMaxTracks = 170, kDimSignature = 0xAB;

std::string hex_byte(uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02Xh", v);
  return b;
}

}  // namespace

bool read_nfd_map(ImageStore& store, std::vector<uint64_t>& map, uint32_t& sector_size, bool& marked,
                  std::string& reason) {
  map.clear();
  marked = false;
  const uint64_t size = store.size();
  uint8_t id[16];
  if (size < sizeof id || store.read_at(0, id, sizeof id) != 0) return false;
  if (std::memcmp(id, "T98FDDIMAGE.", 12) != 0) return false;
  if (std::memcmp(id, "T98FDDIMAGE.R0", 15) != 0) {
    // r1 keeps per-track records with copy-protection data (special
    // reads, deleted marks): not a plain sector image.
    reason = std::memcmp(id, "T98FDDIMAGE.R1", 14) == 0
                 ? "NFD r1 image (copy-protection format) is not supported; convert it to NFD r0, D88 or raw"
                 : "NFD image of an unknown revision";
    return false;
  }
  std::vector<uint8_t> h(kNfdHeaderMin);
  if (size < kNfdHeaderMin || store.read_at(0, h.data(), h.size()) != 0) {
    reason = "NFD header cut short";
    return false;
  }
  const uint32_t header_size = le_get32(&h[0x110]);
  const uint8_t heads = h[0x115];
  marked = h[kNfdProtect] != 0;
  if (header_size < kNfdHeaderMin || header_size > size || heads < 1 || heads > 2) {
    reason = "NFD header with impossible values";
    return false;
  }
  sector_size = 0;
  uint64_t at = header_size;  // where the next recorded sector's data lies
  uint32_t per_track = 0;
  uint32_t ended_at = 0;  // the first track without sectors (0: none yet)
  struct Sector {
    uint8_t r;
    uint64_t data;
  };
  std::vector<Sector> found;
  for (uint32_t t = 0; t < kNfdTracks; ++t) {
    found.clear();
    for (uint32_t s = 0; s < kNfdSlots; ++s) {
      const uint8_t* e = &h[kNfdTable + (t * kNfdSlots + s) * kNfdIdSize];
      if (e[0] == 0xFF) continue;  // no sector in this slot
      if (e[3] > 7) {
        reason = "NFD sector ID with impossible values";
        return false;
      }
      const uint32_t bytes = 128u << e[3];
      if (sector_size == 0) sector_size = bytes;
      if (bytes != sector_size) {
        reason = "NFD image with sectors of different sizes (copy-protected disk?)";
        return false;
      }
      found.push_back({e[2], at});
      at += bytes;
    }
    if (found.empty()) {
      if (ended_at == 0) ended_at = t + 1;
      continue;
    }
    if (ended_at != 0) {
      reason = "NFD image with an empty track inside the disk";
      return false;
    }
    std::sort(found.begin(), found.end(), [](const Sector& a, const Sector& b) { return a.r < b.r; });
    for (size_t i = 0; i < found.size(); ++i) {
      if (found[i].r != i + 1) {
        reason = "NFD track without consecutive sector numbers";
        return false;
      }
    }
    if (per_track == 0) per_track = static_cast<uint32_t>(found.size());
    if (found.size() != per_track) {
      reason = "NFD tracks of different lengths";
      return false;
    }
    for (const Sector& s : found) map.push_back(s.data);
  }
  if (map.empty()) {
    reason = "NFD image without sectors";
    return false;
  }
  if (at > size) {
    reason = "NFD image is shorter than its sector table says (truncated?)";
    map.clear();
    return false;
  }
  return true;
}

bool read_dim_geometry(ImageStore& store, uint64_t& data_offset, uint64_t& data_length, DiskGeometry& g,
                       std::string& reason) {
  const uint64_t size = store.size();
  uint8_t h[kDimHeader];
  if (size < sizeof h || store.read_at(0, h, sizeof h) != 0) return false;
  if (std::memcmp(h + kDimSignature, "DIFC HEADER", 11) != 0) return false;
  struct Media {
    uint8_t type;
    uint32_t sectors, sector_size, cylinders;
  };
  static const Media kMedia[] = {
      {0x00, 8, 1024, 77},   // 2HD, 1.25 MB
      {0x01, 9, 1024, 80},   // 2HS
      {0x02, 15, 512, 80},   // 2HC, 1.21 MB
      {0x03, 9, 1024, 80},   // 2HDE
      {0x09, 18, 512, 80},   // 2HQ, 1.44 MB
  };
  const Media* m = nullptr;
  for (const Media& k : kMedia) {
    if (k.type == h[0]) m = &k;
  }
  if (!m) {
    reason = h[0] == 0x11 ? "DIM image of an N88-BASIC disk (no FAT volume)"
                          : "DIM header with an unknown media type " + hex_byte(h[0]);
    return false;
  }
  const uint32_t tracks = std::min(m->cylinders * 2, kDimMaxTracks);
  const uint64_t track_bytes = static_cast<uint64_t>(m->sectors) * m->sector_size;
  // Tracks the header marks as recorded, which must come first: a disk
  // copier leaves out unformatted tracks at the end only.
  uint32_t recorded = 0;
  for (uint32_t t = 0; t < tracks; ++t) {
    if (h[kDimTrackFlags + t] == 0) continue;
    if (recorded != t) {
      reason = "DIM image with tracks missing inside the disk";
      return false;
    }
    ++recorded;
  }
  const uint64_t data = size - kDimHeader;
  // Some copiers mark no tracks at all and store every one.
  if (recorded == 0) recorded = tracks;
  if (data < recorded * track_bytes) {
    reason = "DIM image is shorter than its header says (truncated?)";
    return false;
  }
  data_offset = kDimHeader;
  data_length = recorded * track_bytes;
  g = DiskGeometry{m->sector_size, m->sectors, 2, (recorded + 1) / 2};
  return true;
}

}  // namespace veldo::platform::fat
