// One FAT12/FAT16/FAT32 volume on a sector device: its BPB, the file
// allocation table (held in memory, written to every copy), cluster chains
// checked for range and loops, cluster allocation, and FAT32's FSInfo free
// count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/fat/sector_device.h"

namespace veldo::platform::fat {

// When a staged directory slot reaches the disk within its group.
enum class SlotStage {
  // After the group's data and FAT are on the disk: an entry that names
  // new clusters, or a change that takes nothing from an entry before it.
  New,
  // After the group's new entries are on the disk: an entry that existed
  // is removed or takes other clusters (a move's old entry, an
  // overwrite's old slot). A New change of a slot with an Old one pending
  // waits with it.
  Old,
};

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
  // the verify switch is on. A failed write stops the volume writing
  // (latched) until the FAT is read again at a disk reset: every later
  // write fails with its error.
  IoStatus read(uint64_t sector, uint32_t count, void* buf);
  IoStatus write(uint64_t sector, uint32_t count, const void* buf);
  // A file's data or a new directory cluster, written at once to clusters
  // no entry on the disk names yet; with the verify switch on it is read
  // back after the barrier that puts it on the disk (commit).
  IoStatus write_data(uint64_t sector, uint32_t count, const void* buf);
  void set_verify(bool on) { verify_ = on; }

  // ---- The group writer (fat_group_writer.cpp) ----
  // Directory sectors are kept from earlier reads; a change of a slot is
  // staged in memory (every read sees it) and reaches the disk at the next
  // commit, in the order that keeps a kill and a power cut from losing what
  // the disk held: data and FAT, barrier, new entries, barrier, old
  // entries, barrier, frees. A barrier is the hook set_barrier gives
  // (fdatasync of the image).
  IoStatus read_dir_sectors(uint64_t sector, uint32_t count, void* buf);
  void stage_slot(uint64_t sector, size_t offset, const uint8_t* slot, SlotStage stage);
  // Stages every slot of the sector (bytes as a directory image holds it)
  // that differs from what reads see now.
  void stage_sector(uint64_t sector, const uint8_t* bytes, SlotStage stage);
  // Holds every such slot instead, until the slot at key (a new file's
  // short entry) is staged: then they are staged with it.
  void hold_sector(uint64_t sector, const uint8_t* bytes, size_t key);
  // The entry of a file just created: seen by every read, written only when
  // it is staged (at close, with its size and first cluster). A kill or a
  // power cut before that leaves no entry, only lost clusters.
  void hold_slot(uint64_t sector, size_t offset, const uint8_t* slot);
  // Whether the slot is free on the disk as well as in memory: a slot
  // freed by an uncommitted change is not taken again before the commit.
  bool slot_free_on_disk(uint64_t sector, size_t offset) const;
  // Clusters no entry names any more once the staged old entries are on
  // the disk: freed after they are (until then not free for allocation).
  void free_after_commit(const std::vector<uint32_t>& clusters);
  // Writes what is staged, in order; 0, or the error of the write that
  // failed (the volume then latched).
  DosError commit();
  void set_barrier(std::function<IoStatus()> barrier) { barrier_ = std::move(barrier); }
  // The host's short reason for the last failed write ("ENOSPC"), for the
  // latch's line.
  void set_failure_reason(std::function<std::string()> reason) { failure_reason_ = std::move(reason); }
  // Whether anything is staged or written without a barrier after it.
  bool holds_writes() const;
  // A barrier now (when anything was written since the last).
  IoStatus sync();
  // The error every write gets after one failed (0: none), and its line.
  DosError latched() const { return latched_; }
  const std::string& latch_line() const { return latch_line_; }
  void latch(DosError e, const std::string& why);
  // Lays the held slots over count sectors read from sector on; the
  // staged ones too (a sector read directly sees what every call sees).
  void overlay_held(uint64_t sector, uint32_t count, void* buf) const;
  void overlay_unwritten(uint64_t sector, uint32_t count, void* buf) const;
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
  // Drops in-memory changes (staged slots, frees, a latch) and re-reads the
  // first FAT from the disk; then runs the hook (the drive's open files put
  // back what they hold).
  DosError reload_fat();
  void set_reload_hook(std::function<void()> hook) { reload_hook_ = std::move(hook); }
  bool fat_dirty() const;
  // After a failed write the copies may differ: the next commit writes all
  // of the first FAT to every copy.
  void mark_all_dirty() { std::fill(dirty_.begin(), dirty_.end(), true); }

  uint32_t free_clusters() const { return free_; }
  uint32_t next_search() const { return next_free_; }

 private:
  FatVolume(std::unique_ptr<SectorDevice> dev, const Bpb& bpb) : dev_(std::move(dev)), bpb_(bpb) {}
  void mark_dirty(uint32_t c);
  void count_free();

  // What a write did to the kept directory sectors: written data replaces
  // them (a sector written directly is no longer staged).
  void write_through(uint64_t sector, uint32_t count, const void* buf);
  void forget_dir_sectors();
  // A held slot at the end of its directory is staged deleted meanwhile.
  void keep_end_past_held(uint64_t sector, size_t offset);
  // Writes the dirty FAT sectors: the whole first copy, then each other.
  DosError write_fat();
    DosError verify_data();

  std::unique_ptr<SectorDevice> dev_;
  Bpb bpb_;
  // A directory sector kept: as on the disk, and while it has staged
  // changes, as the New stage writes it (mid) and as all of them leave it
  // (view).
  struct KeptSector {
    std::vector<uint8_t> disk, mid, view;
    bool staged() const { return !view.empty(); }
  };
  std::unordered_map<uint64_t, KeptSector> dir_sectors_;
  std::vector<uint64_t> staged_order_;  // sectors with staged slots, first staged first
  struct HeldSlot {
    std::vector<uint8_t> bytes;
    size_t key;  // the offset of the short entry it is staged with
  };
  std::unordered_map<uint64_t, std::map<size_t, HeldSlot>> held_;
  // The slot as reads see it now (held, staged or as on the disk).
  void seen_slot(uint64_t sector, size_t offset, uint8_t out[32]);
  std::vector<uint32_t> free_after_;
  // The group's data written with the verify switch on: read back after
  // the barrier.
  struct WrittenData {
    uint64_t sector;
    uint32_t count;
    size_t hash;
  };
  std::vector<WrittenData> written_data_;
  bool unsynced_ = false;  // written since the last barrier
  std::function<IoStatus()> barrier_;
  std::function<std::string()> failure_reason_;
  DosError latched_ = 0;
  std::string latch_line_;
  bool reload_all_dirty_ = false;
  std::vector<uint8_t> fat_;
  std::vector<bool> dirty_;  // per FAT sector
  uint32_t free_ = 0;
  uint32_t next_free_ = 2;
  bool verify_ = false;
  uint64_t dir_generation_ = 0;
  uint64_t fat_generation_ = 0;
  std::function<void()> reload_hook_;
  // FAT32: the FSInfo free count on the disk was marked unknown by us.
  bool fs_info_unknown_ = false;
  DosError put_fs_info(uint32_t free, uint32_t next);
};

}  // namespace veldo::platform::fat
