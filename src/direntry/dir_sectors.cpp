// Where a directory's entries lie on the disk: clusters to sectors, the
// directory's cluster chain in the FAT, and the tests that make sure the
// bytes about to be patched are the entries meant.
#include <cerrno>
#include <cstring>

#include "direntry/dir_stamp_internal.h"
#include "direntry/direntry.h"

namespace {

// Drive parameter block offsets.
enum : int {
  DPB_SECTOR_SIZE = 0x02,
  DPB_CLUSTER_SHIFT = 0x05,
  DPB_RESERVED_SECTORS = 0x06,
  DPB_FIRST_DATA_SECTOR = 0x0B,
  DPB_MAX_CLUSTER = 0x0D,
  DPB_ROOT_SECTOR_DOS3 = 0x10,
  DPB_ROOT_SECTOR = 0x11,
};

// A FAT of 12-bit entries holds fewer than 4085 clusters.
constexpr unsigned kFat12Clusters = 4085;
// The largest sector a FAT read here takes.
constexpr unsigned kMaxSectorSize = 4096;

const uint8_t* stamp_dpb() {
  const uint8_t* dpb = nullptr;
  int saved_errno = errno;
  if (dos_get_dpb(dir_stamp.drive, &dpb) != 0) {
    errno = saved_errno;
    return nullptr;
  }
  return dpb;
}

// The FAT entry of cluster c: 0, or -1 when the FAT cannot be read.
int next_cluster(const uint8_t* dpb, uint16_t c, uint16_t* next) {
  uint8_t fat_bytes[2 * kMaxSectorSize];
  uint16_t max_cluster = get16(dpb + DPB_MAX_CLUSTER);
  bool fat12 = max_cluster - 1u < kFat12Clusters;
  uint32_t at = fat12 ? c + c / 2u : c * 2u;
  uint32_t sector = get16(dpb + DPB_RESERVED_SECTORS) + at / dir_stamp.sector_size;
  uint32_t within = at % dir_stamp.sector_size;
  unsigned count = within + 1 < dir_stamp.sector_size ? 1 : 2;  // a 12-bit entry may straddle two sectors
  if (dos_abs_read(dir_stamp.drive - 1, sector, count, fat_bytes) != 0) {
    errno = dos_last_error();
    return -1;
  }
  uint16_t v = get16(fat_bytes + within);
  if (fat12) v = (c & 1) ? static_cast<uint16_t>(v >> 4) : static_cast<uint16_t>(v & 0x0FFF);
  *next = v;
  return 0;
}

}  // namespace

uint32_t cluster_to_sector(int drive, uint16_t c) {
  const uint8_t* dpb = nullptr;
  int saved_errno = errno;
  if (dos_get_dpb(drive, &dpb) != 0) {
    errno = saved_errno;
    return 0xFFFFFFFFu;
  }
  if (c == 0) return get16(dpb + (dir_stamp.dos_major <= 3 ? DPB_ROOT_SECTOR_DOS3 : DPB_ROOT_SECTOR));
  return ((static_cast<uint32_t>(c) - 2) << dpb[DPB_CLUSTER_SHIFT]) + get16(dpb + DPB_FIRST_DATA_SECTOR);
}

int dir_offset_sector(uint16_t dir_cluster, uint32_t offset, uint32_t* sector) {
  const uint8_t* dpb = stamp_dpb();
  if (!dpb || dir_stamp.sector_size == 0 || dir_stamp.sector_size > kMaxSectorSize) return -1;
  if (dir_cluster == 0) {
    *sector = cluster_to_sector(dir_stamp.drive, 0) + offset / dir_stamp.sector_size;
    return 0;
  }
  // An entry beyond the first cluster is where the chain leads, which need
  // not be the clusters that follow the first.
  uint32_t cluster_bytes = static_cast<uint32_t>(dir_stamp.sector_size) << dpb[DPB_CLUSTER_SHIFT];
  uint16_t max_cluster = get16(dpb + DPB_MAX_CLUSTER);
  uint16_t c = dir_cluster;
  for (uint32_t k = offset / cluster_bytes; k > 0; --k) {
    if (next_cluster(dpb, c, &c) != 0) return -1;
    if (c < 2 || c > max_cluster) return -1;  // the end of the chain, or damage
  }
  *sector = cluster_to_sector(dir_stamp.drive, c) + (offset % cluster_bytes) / dir_stamp.sector_size;
  return 0;
}

bool match_entry(const uint8_t* entry, const DosFindRecord* record) {
  // A name whose first byte is E5h is stored with 05h, as E5h marks a
  // deleted entry.
  uint8_t first = entry[0] == 0x05 ? 0xE5 : entry[0];
  uint8_t wanted = record->reserved[1] == 0x05 ? 0xE5 : record->reserved[1];
  if (first != wanted) return false;
  if (std::memcmp(entry + 1, record->reserved + 2, 10) != 0) return false;
  return entry[DIRENT_ATTR] == record->attrib && get16(entry + DIRENT_TIME) == record->time &&
         get16(entry + DIRENT_DATE) == record->date;
}

bool starts_with_dot_entries(const uint8_t* data) {
  return data[0] == '.' && data[1] == ' ' && data[DIRENT_SIZE] == '.' && data[DIRENT_SIZE + 1] == '.';
}

void stamp_dot_entries(uint8_t* data, uint16_t time, uint16_t date) {
  put16(data + DIRENT_TIME, time);
  put16(data + DIRENT_DATE, date);
  put16(data + DIRENT_SIZE + DIRENT_TIME, time);
  put16(data + DIRENT_SIZE + DIRENT_DATE, date);
}
