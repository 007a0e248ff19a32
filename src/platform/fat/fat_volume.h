// One FAT12/FAT16/FAT32 volume on a sector device: its BPB, the file
// allocation table (held in memory, written to every copy), cluster chains
// checked for range and loops, cluster allocation, and FAT32's FSInfo free
// count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/fat/sector_device.h"

namespace veldo::platform::fat {

struct Bpb {
  uint32_t bytes_per_sector = 0;
  uint32_t sectors_per_cluster = 0;
  uint32_t reserved_sectors = 0;
  uint32_t fat_count = 0;
  uint32_t root_entries = 0;
  uint32_t total_sectors = 0;
  uint32_t sectors_per_fat = 0;
  uint8_t media = 0;
  // FAT32 (sectors per FAT at 24h, the 16-bit field 0): the root
  // directory's first cluster, the FSInfo and backup boot sectors.
  uint32_t root_cluster = 0;
  uint32_t fs_info_sector = 0;
  uint32_t backup_boot_sector = 0;
  // Derived.
  uint32_t root_sectors = 0;  // 0 on FAT32: the root is a cluster chain
  uint32_t first_root_sector = 0;
  uint32_t first_data_sector = 0;
  uint32_t cluster_count = 0;  // clusters 2 .. cluster_count + 1
  int fat_bits = 0;            // 12, 16 or 32 (32 set by parse_bpb for the FAT32 layout)
  uint32_t cluster_shift = 0;
  bool operator==(const Bpb&) const = default;
};

// Reads and checks the BPB of a boot sector (len bytes, at least 64). Fills
// reason and returns false for an impossible or unsupported one.
bool parse_bpb(const uint8_t* boot, size_t len, Bpb& out, std::string& reason);
// Whether the bytes look like a FAT boot sector at all (for format probing).
bool looks_like_bpb(const uint8_t* boot, size_t len);
// The BPB of a floppy known by its image size, for disks formatted without
// one (older PC-98 floppies). False when the size is not a known floppy.
bool known_floppy_bpb(uint64_t image_size, Bpb& out);
// Fills the derived fields and checks them.
bool finish_bpb(Bpb& b, std::string& reason);

class FatVolume {
 public:
  // Reads the first FAT. Fails (reason set) when the device is shorter than
  // the volume or the FAT cannot be read.
  static std::unique_ptr<FatVolume> mount(std::unique_ptr<SectorDevice> dev, const Bpb& bpb,
                                          std::string& reason);

  const Bpb& bpb() const { return bpb_; }
  uint32_t cluster_bytes() const { return bpb_.bytes_per_sector * bpb_.sectors_per_cluster; }
  uint32_t max_cluster() const { return bpb_.cluster_count + 1; }
  bool valid_cluster(uint32_t c) const { return c >= 2 && c <= max_cluster(); }
  uint64_t cluster_sector(uint32_t c) const {
    return bpb_.first_data_sector + (static_cast<uint64_t>(c - 2) << bpb_.cluster_shift);
  }

  // Sector I/O through the device; writes are read back and compared while
  // the verify switch is on.
  IoStatus read(uint64_t sector, uint32_t count, void* buf);
  IoStatus write(uint64_t sector, uint32_t count, const void* buf);
  // Directory sectors, kept from earlier reads and written through
  // (fat_dir_cache.cpp): a directory read again on every call costs no I/O
  // until the FAT is read again (a disk reset, a change by another program,
  // a failed write).
  IoStatus read_dir_sectors(uint64_t sector, uint32_t count, void* buf);
  void set_verify(bool on) { verify_ = on; }
  // A directory sector changed in memory only (the entry of a file just
  // created, written with its size and first cluster when the file is
  // closed): every directory read and raw sector read sees it, the first
  // write of the sector takes it to the disk. A kill before that leaves no
  // entry, only lost clusters.
  void hold_dir_sector(uint64_t sector, const uint8_t* bytes);
  // Whether a write has gone through since the volume was mounted (so the
  // image takes writes: a write-protected one fails its first).
  bool took_a_write() const { return took_a_write_; }
  // Lays the held sectors over count sectors read from sector on.
  void overlay_held(uint64_t sector, uint32_t count, void* buf) const;
  // Counts the times kept directory sectors were dropped (the FAT read
  // again, a failed write): what was learnt from directories before is
  // stale once it moved.
  uint64_t dir_generation() const { return dir_generation_; }
  // Counts the times the FAT was read with other contents than the ones
  // held (or the volume's chains must be checked again for another reason).
  uint64_t fat_generation() const { return fat_generation_; }
  void new_fat_generation() { ++fat_generation_; }
  SectorDevice& device() { return *dev_; }

  // FAT entries as held in memory.
  uint32_t entry(uint32_t c) const;
  void set_entry(uint32_t c, uint32_t value);
  uint32_t end_mark() const { return bpb_.fat_bits == 12 ? 0xFFF : bpb_.fat_bits == 16 ? 0xFFFF : 0x0FFFFFFF; }
  bool is_end(uint32_t v) const { return v >= (end_mark() & ~7u); }
  bool fat32() const { return bpb_.fat_bits == 32; }

  // FAT32's FSInfo sector: the free count is marked unknown before the
  // first change of the FAT, and written right again by write_fs_info (at
  // a disk reset), so an interruption leaves it unknown, never wrong.
  DosError write_fs_info();

  // The clusters of the chain starting at first (first itself included).
  // GENERAL_FAILURE for a cluster out of range, a free or bad cluster inside
  // the chain, or a loop; never more than the volume's cluster count steps.
  DosError chain(uint32_t first, std::vector<uint32_t>& out) const;

  // Finds up to n free clusters (from where the last search stopped, as
  // MS-DOS does), links them behind tail (0: a new chain) and ends the chain.
  // Only the in-memory FAT changes; flush_fat() writes it. got < n when the
  // volume is full.
  void allocate(uint32_t n, uint32_t tail, std::vector<uint32_t>& got);
  // Marks the clusters free (in memory).
  void release(const std::vector<uint32_t>& clusters);
  // Writes changed FAT sectors: the whole first copy, then each other copy.
  DosError flush_fat();
  // Drops in-memory changes and re-reads the first FAT from the disk; then
  // runs the hook (the drive's open files put back what they hold).
  DosError reload_fat();
  void set_reload_hook(std::function<void()> hook) { reload_hook_ = std::move(hook); }
  bool fat_dirty() const;
  // After a failed flush the copies may differ: the next flush writes all
  // of the first FAT to every copy.
  void mark_all_dirty() { std::fill(dirty_.begin(), dirty_.end(), true); }

  uint32_t free_clusters() const { return free_; }
  uint32_t next_search() const { return next_free_; }

 private:
  FatVolume(std::unique_ptr<SectorDevice> dev, const Bpb& bpb) : dev_(std::move(dev)), bpb_(bpb) {}
  void mark_dirty(uint32_t c);
  void count_free();

  // What a write did to the kept directory sectors: written data replaces
  // them, a failed write drops them.
  void write_through(uint64_t sector, uint32_t count, const void* buf, bool written);
  void forget_dir_sectors();

  std::unique_ptr<SectorDevice> dev_;
  Bpb bpb_;
  std::unordered_map<uint64_t, std::vector<uint8_t>> dir_sectors_;
  std::unordered_map<uint64_t, std::vector<uint8_t>> held_;
  std::vector<uint8_t> fat_;
  std::vector<bool> dirty_;  // per FAT sector
  uint32_t free_ = 0;
  uint32_t next_free_ = 2;
  bool verify_ = false;
  uint64_t dir_generation_ = 0;
  uint64_t fat_generation_ = 0;
  bool took_a_write_ = false;
  std::function<void()> reload_hook_;
  // FAT32: the FSInfo free count on the disk was marked unknown by us.
  bool fs_info_unknown_ = false;
  DosError put_fs_info(uint32_t free, uint32_t next);
};

}  // namespace veldo::platform::fat
