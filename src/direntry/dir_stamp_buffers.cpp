// MS-DOS 2 to 6: the sectors are patched in MS-DOS's own chain of disk
// buffers, which the directory search has just filled, and written back
// with the absolute disk write, so that the buffers and the disk stay alike.
#include <cerrno>
#include <cstring>

#include "direntry/dir_stamp_internal.h"
#include "direntry/direntry.h"

namespace {

// The list of lists: the far pointer to the disk buffers (MS-DOS 2, 3) or
// to the buffer-information record (MS-DOS 4 and later).
enum : int {
  LOL_BUFFERS_DOS2 = 0x13,
  LOL_BUFFERS = 0x12,
  BUFINFO_FIRST = 0x00,
  BUFINFO_IN_HMA = 0x0C,
  BUFINFO_WORKSPACE = 0x0D,
};

// Disk buffer headers.
enum : int {
  BUF_NEXT_DOS3 = 0x00,  // far pointer; offset FFFFh ends the chain
  BUF_NEXT_DOS4 = 0x02,  // offset in the same segment; the chain is a circle
  BUF_DRIVE = 0x04,      // 0 = A
  BUF_SECTOR_DOS2 = 0x08,
  BUF_SECTOR_DOS3 = 0x06,
  BUF_SECTOR_DOS4 = 0x06,  // 32 bits
  BUF_DATA_DOS3 = 0x10,
  BUF_DATA_DOS4 = 0x14,
};

constexpr uint16_t kChainEnd = 0xFFFF;
// More buffers than MS-DOS ever keeps: a chain this long is damaged.
constexpr int kMaxBuffers = 512;

struct Buffer {
  uint16_t segment = 0;
  uint16_t offset = 0;
  uint8_t* header = nullptr;
};

uint32_t get32(const uint8_t* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }

// The walk over the chain: first() starts it, next() goes on; both false
// at the end.
struct BufferWalk {
  Buffer first_buffer;
  Buffer at;
  int count = 0;

  bool load(uint16_t segment, uint16_t offset) {
    if (dir_stamp.dos_major < 4 && offset == kChainEnd) return false;
    uint8_t* p = dos_far_pointer(segment, offset);
    if (!p || ++count > kMaxBuffers) return false;
    at = {segment, offset, p};
    return true;
  }

  bool first() {
    uint16_t seg = 0, off = 0;
    dos_get_list_of_lists(&seg, &off);
    const uint8_t* lol = dos_far_pointer(seg, off);
    if (!lol) return false;
    const uint8_t* ptr = lol + (dir_stamp.dos_major == 2 ? LOL_BUFFERS_DOS2 : LOL_BUFFERS);
    uint16_t first_off = get16(ptr), first_seg = get16(ptr + 2);
    if (dir_stamp.dos_major >= 4) {
      const uint8_t* info = dos_far_pointer(first_seg, first_off);
      if (!info) return false;
      dir_stamp.buffers_in_hma = info[BUFINFO_IN_HMA];
      dir_stamp.workspace = dos_far_pointer(get16(info + BUFINFO_WORKSPACE + 2), get16(info + BUFINFO_WORKSPACE));
      first_off = get16(info + BUFINFO_FIRST);
      first_seg = get16(info + BUFINFO_FIRST + 2);
    }
    count = 0;
    if (!load(first_seg, first_off)) return false;
    first_buffer = at;
    return true;
  }

  bool next() {
    if (dir_stamp.dos_major >= 4) {
      uint16_t off = get16(at.header + BUF_NEXT_DOS4);
      if (off == first_buffer.offset) return false;
      return load(at.segment, off);
    }
    return load(get16(at.header + BUF_NEXT_DOS3 + 2), get16(at.header + BUF_NEXT_DOS3));
  }
};

uint8_t buffer_drive(const Buffer& b) { return b.header[BUF_DRIVE]; }

uint32_t buffer_sector(const Buffer& b) {
  if (dir_stamp.dos_major == 2) return get16(b.header + BUF_SECTOR_DOS2);
  if (dir_stamp.dos_major == 3) return get16(b.header + BUF_SECTOR_DOS3);
  return get32(b.header + BUF_SECTOR_DOS4);
}

uint8_t* buffer_data(const Buffer& b) { return b.header + (dir_stamp.dos_major >= 4 ? BUF_DATA_DOS4 : BUF_DATA_DOS3); }

// The buffer's sector written to the disk; the buffer keeps its content in
// the chain. Buffers in the high memory area go through the workspace in
// base memory, which the disk driver can reach.
int write_buffer_back(const Buffer& b) {
  const uint8_t* data = buffer_data(b);
  if (dir_stamp.dos_major >= 4 && dir_stamp.buffers_in_hma) {
    if (!dir_stamp.workspace) return -1;
    std::memcpy(dir_stamp.workspace, data, dir_stamp.sector_size);
    data = dir_stamp.workspace;
  }
  // Up to MS-DOS 3 the sector number has 16 bits.
  uint32_t sector = dir_stamp.dos_major <= 3 ? static_cast<uint16_t>(buffer_sector(b)) : buffer_sector(b);
  if (dos_abs_write(buffer_drive(b), sector, 1, data) == 0) return 0;
  errno = dos_last_error();
  return -1;
}

bool same_sector(const Buffer& b, uint32_t sector) {
  if (dir_stamp.dos_major <= 3) return static_cast<uint16_t>(buffer_sector(b)) == static_cast<uint16_t>(sector);
  return buffer_sector(b) == sector;
}

}  // namespace

int stamp_own_entry_buffers(uint16_t time, uint16_t date, const DosFindRecord* record) {
  // 16-bit position arithmetic as MS-DOS keeps it; the offset within a
  // sector comes out the same for every index.
  dir_stamp.entry_offset = static_cast<uint16_t>(static_cast<uint16_t>(dir_stamp.entry_index * DIRENT_SIZE) % dir_stamp.sector_size);
  BufferWalk walk;
  for (bool more = walk.first(); more; more = walk.next()) {
    if (buffer_drive(walk.at) != dir_stamp.drive - 1) continue;
    uint8_t* entry = buffer_data(walk.at) + dir_stamp.entry_offset;
    if (!match_entry(entry, record)) continue;
    put16(entry + DIRENT_TIME, time);
    put16(entry + DIRENT_DATE, date);
    dir_stamp.entry_sector = cluster_to_sector(dir_stamp.drive, get16(entry + DIRENT_CLUSTER));
    return write_buffer_back(walk.at);
  }
  return -1;
}

int stamp_dot_entries_buffers(uint16_t time, uint16_t date) {
  BufferWalk walk;
  for (bool more = walk.first(); more; more = walk.next()) {
    if (buffer_drive(walk.at) != dir_stamp.drive - 1 || !same_sector(walk.at, dir_stamp.entry_sector)) continue;
    uint8_t* data = buffer_data(walk.at);
    if (!starts_with_dot_entries(data)) continue;
    stamp_dot_entries(data, time, date);
    return write_buffer_back(walk.at);
  }
  return -1;
}
