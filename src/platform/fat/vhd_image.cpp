// Virtual PC and Hyper-V disks. A fixed VHD is the raw disk followed by a
// 512-byte footer (511 bytes as early Virtual PC wrote it): "conectix" at
// 0, the disk type at 3Ch (2 fixed, 3 dynamic, 4 differencing), the current
// size at 30h, the checksum at 40h (the ones' complement of the sum of every
// other footer byte), all fields big-endian. Dynamic and differencing disks
// keep a copy of the footer at byte 0 and their sectors in blocks; a VHDX
// starts with "vhdxfile". Only the fixed kind is read; the footer is never
// part of the disk, so no write reaches it.
#include <cstring>

#include "platform/fat/image_formats.h"

namespace veldo::platform::fat {

namespace {

constexpr uint32_t kFooter = 512, kTypeAt = 0x3C, kSizeAt = 0x30, kChecksumAt = 0x40;
constexpr uint32_t kFixed = 2, kDynamic = 3, kDifferencing = 4;
const char kConvert[] = " is not supported; convert it with qemu-img convert -O raw";

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) { return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4); }

bool checksum_right(const uint8_t* f, uint32_t len) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < len; ++i) {
    if (i >= kChecksumAt && i < kChecksumAt + 4) continue;
    sum += f[i];
  }
  return ~sum == be32(f + kChecksumAt);
}

// Whether the footer at byte at of len bytes is one; reason set when it
// is, but damaged or of a kind not read.
bool footer_at(ImageStore& store, uint64_t at, uint32_t len, uint32_t& type, uint64_t& current,
               std::string& reason) {
  uint8_t f[kFooter] = {};
  if (store.read_at(at, f, len) != 0 || std::memcmp(f, "conectix", 8) != 0) return false;
  if (!checksum_right(f, len)) {
    reason = "VHD footer with a wrong checksum";
    return true;
  }
  type = be32(f + kTypeAt);
  current = be64(f + kSizeAt);
  if (type == kDynamic) {
    reason = std::string("dynamic VHD") + kConvert;
  } else if (type == kDifferencing) {
    reason = std::string("differencing VHD") + kConvert;
  } else if (type != kFixed) {
    reason = "VHD of an unknown disk type " + std::to_string(type);
  }
  return true;
}

}  // namespace

bool read_vhd_footer(ImageStore& store, uint64_t& disk_length, std::string& reason) {
  const uint64_t size = store.size();
  uint8_t head[8] = {};
  if (size >= sizeof head && store.read_at(0, head, sizeof head) == 0 && std::memcmp(head, "vhdxfile", 8) == 0) {
    reason = std::string("VHDX") + kConvert;
    return false;
  }
  uint32_t type = 0;
  uint64_t current = 0;
  // A dynamic disk's copy of its footer at byte 0 tells it even when the
  // end of the file is damaged.
  if (size > kFooter && footer_at(store, 0, kFooter, type, current, reason) &&
      (type == kDynamic || type == kDifferencing))
    return false;
  reason.clear();
  for (uint32_t len : {kFooter, kFooter - 1}) {
    if (size <= len) continue;
    if (!footer_at(store, size - len, len, type, current, reason)) continue;
    if (!reason.empty()) return false;
    disk_length = size - len;
    if (current > disk_length) {
      reason = "VHD is shorter than its footer says (truncated?)";
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace veldo::platform::fat
