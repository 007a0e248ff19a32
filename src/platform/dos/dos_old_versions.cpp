// The older MS-DOS versions: 30h / 3306h, the list of lists (52h), the
// disk buffer chains of MS-DOS 2, 3 and 4 to 6, kept in the emulated memory,
// and MS-DOS 2's order of the search state in a find record.
//
// MS-DOS 2: as MS-DOS 3 below, but the list of lists holds the pointer at
// 13h and a buffer its sector number at 8.
// MS-DOS 3: the list of lists holds at 12h a far pointer to the first
// buffer; each buffer: 0 far pointer to the next (offset FFFFh ends), 4
// drive (0 = A, FFh unused), 5 flags, 6 sector (16 bits), 8 FAT copies, 9
// sectors per FAT, 0Ah the parameter block, data from 10h. The most
// recently used buffer is first.
// MS-DOS 4 to 6: the list of lists points at 12h to the buffer-information
// record (0 far pointer to the most recently used buffer, 0Ch non-zero when
// the buffers are in the high memory area, 0Dh far pointer to a one-sector
// workspace in base memory); the buffers form a circle in one segment: 0
// previous, 2 next (offsets), 4 drive, 5 flags, 6 sector (32 bits), 0Ah FAT
// copies, 0Bh sectors per FAT, 0Dh the parameter block, data from 14h.
#include "platform/dos/dos_old_versions.h"

#include <cstring>
#include <vector>

#include "platform/common/little_endian.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/machine.h"

namespace veldo::platform {
namespace {

constexpr uint16_t kSystemSegment = 0x0100;
constexpr uint16_t kListOfLists = 0x0026;
constexpr uint16_t kBufferInfo = 0x0100;
constexpr uint16_t kBufferSegment = 0x0200;
constexpr uint16_t kWorkspaceSegment = 0x0700;
constexpr uint16_t kHmaBuffers = 0x0010;

constexpr uint16_t kChainEnd = 0xFFFF;
constexpr uint8_t kUnused = 0xFF;

struct Layout {
  unsigned header;       // data starts here
  unsigned sector_at;    // sector number
  unsigned sector_bytes; // 2 or 4
};
constexpr Layout kDos2{0x10, 0x08, 2};
constexpr Layout kDos3{0x10, 0x06, 2};
constexpr Layout kDos5{0x14, 0x06, 4};

struct OldVersion {
  int major = 0;
  // Buffers by place in memory; the chain order lives in their links.
  std::vector<uint16_t> offsets;
  uint16_t segment = 0;
};

OldVersion& state() {
  static OldVersion v;
  return v;
}

bool linked_list() { return state().major <= 3; }
const Layout& layout() { return state().major == 2 ? kDos2 : state().major == 3 ? kDos3 : kDos5; }
// Where the list of lists keeps the pointer to the buffers.
unsigned lol_buffers() { return state().major == 2 ? 0x13 : 0x12; }
uint8_t* at(uint16_t segment, uint16_t offset) { return memory_at(segment, offset); }
uint8_t* list_of_lists() { return at(kSystemSegment, kListOfLists); }

// ---- MS-DOS 2, 3: a singly linked chain, its head in the list of lists ----

uint16_t dos3_head() { return le_get16(list_of_lists() + lol_buffers()); }
void dos3_set_head(uint16_t off) {
  le_put16(list_of_lists() + lol_buffers(), off);
  le_put16(list_of_lists() + lol_buffers() + 2, state().segment);
}
uint16_t dos3_next(uint16_t off) { return le_get16(at(state().segment, off)); }
void dos3_set_next(uint16_t off, uint16_t next) {
  le_put16(at(state().segment, off), next);
  le_put16(at(state().segment, off) + 2, next == kChainEnd ? 0xFFFF : state().segment);
}

// The buffers from the head to the end.
std::vector<uint16_t> dos3_order() {
  std::vector<uint16_t> order;
  for (uint16_t b = dos3_head(); b != kChainEnd && order.size() < state().offsets.size(); b = dos3_next(b))
    order.push_back(b);
  return order;
}

void dos3_make_head(uint16_t b) {
  std::vector<uint16_t> order = dos3_order();
  std::vector<uint16_t> next{b};
  for (uint16_t o : order)
    if (o != b) next.push_back(o);
  for (size_t i = 0; i < next.size(); ++i) dos3_set_next(next[i], i + 1 < next.size() ? next[i + 1] : kChainEnd);
  dos3_set_head(b);
}

// ---- MS-DOS 4 to 6: a circle, its most recent buffer in the info record --

uint8_t* buffer_info() { return at(kSystemSegment, kBufferInfo); }
uint16_t dos5_head() { return le_get16(buffer_info()); }
uint16_t dos5_prev(uint16_t off) { return le_get16(at(state().segment, off)); }
uint16_t dos5_next(uint16_t off) { return le_get16(at(state().segment, off) + 2); }
void dos5_link(uint16_t a, uint16_t b) {  // a -> b
  le_put16(at(state().segment, a) + 2, b);
  le_put16(at(state().segment, b), a);
}

void dos5_make_head(uint16_t b) {
  uint16_t head = dos5_head();
  if (b != head) {
    // Out of its place, in before the old head.
    dos5_link(dos5_prev(b), dos5_next(b));
    uint16_t last = dos5_prev(head);
    dos5_link(last, b);
    dos5_link(b, head);
  }
  le_put16(buffer_info(), b);
}

std::vector<uint16_t> chain_order() {
  if (linked_list()) return dos3_order();
  std::vector<uint16_t> order;
  uint16_t b = dos5_head();
  do {
    order.push_back(b);
    b = dos5_next(b);
  } while (b != dos5_head() && order.size() < state().offsets.size());
  return order;
}

void make_head(uint16_t b) {
  if (linked_list()) {
    dos3_make_head(b);
  } else {
    dos5_make_head(b);
  }
}

uint8_t* header(uint16_t b) { return at(state().segment, b); }
uint8_t* data(uint16_t b) { return header(b) + layout().header; }
uint32_t sector_of(uint16_t b) {
  const uint8_t* h = header(b);
  return layout().sector_bytes == 2 ? le_get16(h + layout().sector_at) : le_get32(h + layout().sector_at);
}
void set_sector(uint16_t b, uint32_t sector) {
  uint8_t* h = header(b);
  if (layout().sector_bytes == 2) {
    le_put16(h + layout().sector_at, static_cast<uint16_t>(sector));
  } else {
    le_put32(h + layout().sector_at, sector);
  }
}

// Lays the list of lists and the empty buffers out for the version.
void build(int major, bool in_hma) {
  OldVersion& v = state();
  v.major = major;
  v.segment = in_hma ? kHmaSegment : kBufferSegment;
  uint16_t first = in_hma ? kHmaBuffers : 0;
  unsigned size = layout().header + kBufferedSectorSize;
  v.offsets.clear();
  for (int i = 0; i < kDiskBuffers; ++i) v.offsets.push_back(static_cast<uint16_t>(first + i * size));
  for (uint16_t b : v.offsets) {
    std::memset(header(b), 0, size);
    header(b)[4] = kUnused;
  }
  std::memset(list_of_lists(), 0, 0x40);
  if (linked_list()) {
    for (size_t i = 0; i < v.offsets.size(); ++i)
      dos3_set_next(v.offsets[i], i + 1 < v.offsets.size() ? v.offsets[i + 1] : kChainEnd);
    dos3_set_head(v.offsets[0]);
    return;
  }
  for (size_t i = 0; i < v.offsets.size(); ++i) dos5_link(v.offsets[i], v.offsets[(i + 1) % v.offsets.size()]);
  std::memset(buffer_info(), 0, 0x20);
  le_put16(buffer_info(), v.offsets[0]);
  le_put16(buffer_info() + 2, v.segment);
  buffer_info()[0x0C] = in_hma ? 1 : 0;
  le_put16(buffer_info() + 0x0D, 0);
  le_put16(buffer_info() + 0x0F, kWorkspaceSegment);
  le_put16(list_of_lists() + 0x12, kBufferInfo);
  le_put16(list_of_lists() + 0x14, kSystemSegment);
}

// ---- Where a search's entry lies ------------------------------------------

// The drive's parameter block as the drive gives it (MS-DOS 4 layout).
struct Geometry {
  uint32_t sector_size = 0, cluster_shift = 0, fat_start = 0, first_data = 0, root = 0, max_cluster = 0;
};

bool geometry(Drive& d, Geometry& g) {
  std::array<uint8_t, 64> dpb{};
  if (d.get_dpb(dpb) != 0) return false;
  g.sector_size = le_get16(&dpb[0x02]);
  g.cluster_shift = dpb[0x05];
  g.fat_start = le_get16(&dpb[0x06]);
  g.first_data = le_get16(&dpb[0x0B]);
  g.max_cluster = le_get16(&dpb[0x0D]);
  g.root = le_get16(&dpb[0x11]);
  return g.sector_size != 0 && g.sector_size <= kBufferedSectorSize;
}

bool next_cluster(Drive& d, const Geometry& g, uint32_t c, uint32_t& next) {
  bool fat12 = g.max_cluster - 1 < 4085;
  uint32_t byte = fat12 ? c + c / 2 : c * 2;
  std::vector<uint8_t> two(2 * g.sector_size);
  uint32_t within = byte % g.sector_size;
  uint32_t count = within + 1 < g.sector_size ? 1 : 2;
  if (d.read_sectors(g.fat_start + byte / g.sector_size, count, two.data()) != 0) return false;
  uint32_t v = le_get16(two.data() + within);
  next = fat12 ? ((c & 1) ? v >> 4 : v & 0x0FFF) : v;
  return true;
}

// The sector of entry index in the directory whose first cluster is
// dir_cluster (0 = root), as MS-DOS finds it walking the chain.
bool entry_sector(Drive& d, const Geometry& g, uint32_t dir_cluster, uint32_t index, uint32_t& sector) {
  uint32_t offset = index * 32;
  if (dir_cluster == 0) {
    sector = g.root + offset / g.sector_size;
    return true;
  }
  uint32_t cluster_bytes = g.sector_size << g.cluster_shift;
  uint32_t c = dir_cluster;
  for (uint32_t k = offset / cluster_bytes; k > 0; --k) {
    if (!next_cluster(d, g, c, c) || c < 2 || c > g.max_cluster) return false;
  }
  sector = ((c - 2) << g.cluster_shift) + g.first_data + (offset % cluster_bytes) / g.sector_size;
  return true;
}

}  // namespace

bool dos_set_emulated_version(int major, bool buffers_in_hma) {
  if (major != 0 && major != 2 && major != 3 && major != 5) return false;
  if (buffers_in_hma && major != 5) return false;
  reset_old_versions();
  if (major != 0) build(major, buffers_in_hma);
  return true;
}

int dos_emulated_version() { return state().major; }

void note_search_read(const DosFindRecord* rec) {
  OldVersion& v = state();
  if (v.major == 0 || !rec) return;
  int drive = rec->reserved[0] - 1;
  Drive* d = dos_drive(drive);
  Geometry g;
  if (!d || !geometry(*d, g)) return;
  uint32_t sector = 0;
  if (!entry_sector(*d, g, le_get16(rec->reserved + 15), le_get16(rec->reserved + 13), sector)) return;
  if (linked_list() && sector > 0xFFFF) return;  // beyond what 16-bit sector numbers reach

  std::vector<uint16_t> order = chain_order();
  uint16_t use = order.back();  // the least recently used, unless the sector is held
  for (uint16_t b : order) {
    if (header(b)[4] != drive) continue;
    if (sector_of(b) == sector) use = b;
    // What the image holds now: writes since did not pass through here.
    if (d->read_sectors(sector_of(b), 1, data(b)) != 0) header(b)[4] = kUnused;
  }
  if (d->read_sectors(sector, 1, data(use)) != 0) {
    header(use)[4] = kUnused;
    return;
  }
  header(use)[4] = static_cast<uint8_t>(drive);
  header(use)[5] = 0;
  set_sector(use, sector);
  make_head(use);
}

void adapt_dpb(std::array<uint8_t, 64>& dpb) {
  if (state().major == 0 || state().major > 3) return;
  // MS-DOS 2 and 3: sectors per FAT in one byte at 0Fh, the root directory's
  // sector at 10h, the media byte at 16h.
  uint16_t root = le_get16(&dpb[0x11]);
  uint8_t media = dpb[0x17];
  dpb[0x10] = 0;
  le_put16(&dpb[0x10], root);
  std::memset(&dpb[0x12], 0, 4);
  dpb[0x16] = media;
  dpb[0x17] = 0;
}

// MS-DOS 2 keeps the search state as: 0 search attributes, 1 drive (0 = A),
// 2-12 the name, 13-14 the entry index, 19-20 the directory's cluster; the
// search number goes into the unused 15-18.
void record_to_caller(DosFindRecord* rec) {
  if (state().major != 2 || !rec) return;
  uint8_t r[21];
  std::memcpy(r, rec->reserved, sizeof r);
  uint8_t* o = rec->reserved;
  o[0] = r[12];
  o[1] = static_cast<uint8_t>(r[0] - 1);
  std::memcpy(o + 2, r + 1, 11);
  o[13] = r[13];
  o[14] = r[14];
  std::memcpy(o + 15, r + 17, 4);
  o[19] = r[15];
  o[20] = r[16];
}

void record_from_caller(DosFindRecord* rec) {
  if (state().major != 2 || !rec) return;
  uint8_t o[21];
  std::memcpy(o, rec->reserved, sizeof o);
  uint8_t* r = rec->reserved;
  r[0] = static_cast<uint8_t>(o[1] + 1);
  std::memcpy(r + 1, o + 2, 11);
  r[12] = o[0];
  r[13] = o[13];
  r[14] = o[14];
  r[15] = o[19];
  r[16] = o[20];
  std::memcpy(r + 17, o + 15, 4);
}

void reset_old_versions() { state() = OldVersion{}; }

}  // namespace veldo::platform

using namespace veldo::platform;

int dos_get_version() {
  switch (state().major) {
    case 2:
      return 0x0B02;  // 2.11
    case 3:
      return 0x1E03;  // 3.30
    case 5:
      return 0x0005;  // 5.00
    default:
      return 0x0A07;  // 7.10
  }
}

int dos_get_true_version() {
  // 3306h came with MS-DOS 5; before, function 33h answers an unknown
  // subfunction with AL = FFh.
  switch (state().major) {
    case 2:
    case 3:
      return 0x00FF;
    case 5:
      return 0x0005;
    default:
      return 0x0A07;
  }
}

void dos_get_list_of_lists(uint16_t* segment, uint16_t* offset) {
  if (segment) *segment = kSystemSegment;
  if (offset) *offset = kListOfLists;
}
