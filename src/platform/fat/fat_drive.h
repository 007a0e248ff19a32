// A drive that is a FAT12/FAT16/FAT32 volume in an image file, with MS-DOS's
// semantics and error codes on every service, and the sector-level services
// (parameter block, absolute read and write, volume lock) that MS-DOS gives
// for a real disk.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/fat/fat_directory.h"
#include "platform/fat/fat_volume.h"
#include "platform/fat/image_formats.h"
#include "platform/fat/sector_device.h"

namespace veldo::platform::fat {

// The clock for new stamps: the MS-DOS time and date words of now.
using StampClock = std::function<void(uint16_t& time, uint16_t& date)>;
// Lets tests put a double between the volume and the image.
using DeviceWrapper = std::function<std::unique_ptr<SectorDevice>(std::unique_ptr<SectorDevice>)>;

class FatFile;

class FatDrive : public Drive {
 public:
  // Mounts the volume the image holds (see locate_volume). nullptr with the
  // reason when it is of another kind or damaged.
  static std::unique_ptr<FatDrive> open(std::unique_ptr<ImageStore> store, int partition,
                                        std::string& reason, DeviceWrapper wrap = nullptr);
  ~FatDrive() override;

  DosError find(const DosPath& dir, const char* pattern, std::vector<DirEntry>& out) override;
  DosError stat(const DosPath& path, DirEntry& out) override;
  bool is_directory(const DosPath& path) override;
  DosError open(const DosPath& path, int mode, std::unique_ptr<DriveFile>& out) override;
  DosError create(const DosPath& path, uint8_t attr, std::unique_ptr<DriveFile>& out) override;
  DosError remove(const DosPath& path) override;
  DosError rename(const DosPath& from, const DosPath& to) override;
  // The new file's entry is copied into the old one's slot in one sector
  // write (the old chain freed after it): the name never goes missing.
  DosError replace(const DosPath& from, const DosPath& to) override;
  DosError make_dir(const DosPath& path) override;
  DosError remove_dir(const DosPath& path) override;

  // Long names (fat_long_names.cpp): VFAT parts for a name that needs
  // them, the NT case bits for one that fits 8.3 in one case.
  bool keeps_long_names() const override { return true; }
  DosError find_named(const DosPath& dir, const std::string& wanted, const std::string& alias, DirEntry& out) override;
  DosError name_for(const DosPath& dir, const std::string& wanted, const std::string& alias,
                    std::string& dos_name) override;
  DosError create_named(const DosPath& dir, const std::string& wanted, uint8_t attr, std::unique_ptr<DriveFile>& out,
                        std::string& dos_name) override;
  DosError make_dir_named(const DosPath& dir, const std::string& wanted, std::string& dos_name) override;
  DosError rename_named(const DosPath& from, const DosPath& to_dir, const std::string& wanted,
                        std::string& dos_name) override;
  DosError set_attributes(const DosPath& path, uint8_t attr) override;
  DosError set_dir_time(const DosPath& path, uint16_t time, uint16_t date) override;
  DosError free_space(FreeSpace& out) override;
  void reset() override;
  DosError flush() override;
  void set_write_behind(bool on) override;
  DosError commit_due(bool& still_held) override;

  DosError get_dpb(std::array<uint8_t, 64>& dpb) override;
  DosError read_sectors(uint32_t first, uint32_t count, void* buf) override;
  DosError write_sectors(uint32_t first, uint32_t count, const void* buf) override;
  DosError lock(int level) override;
  DosError unlock() override;
  void set_verify(bool on) override;

  void set_clock(StampClock clock) { clock_ = std::move(clock); }
  const VolumeLocation& location() const { return location_; }
  // The checks the first change runs (every chain walked once after the FAT
  // was read): 0 when the volume may be written, else general failure with
  // damage() saying which check failed.
  DosError check_before_writing() { return writable(); }
  // What the last check of the chains found ("" sound or not yet checked).
  const std::string& damage() const { return damage_; }
  FatVolume* volume() { return volume_.get(); }
  ImageStore& store() { return *store_; }

 private:
  friend class FatFile;
  FatDrive() = default;
  bool mount(std::string& reason);
  void now(uint16_t& time, uint16_t& date);
  // The first cluster of the directory path names (0: root).
  DosError resolve_dir(const DosPath& path, uint32_t& cluster);
  // Loads the parent directory of path and finds its last component.
  struct Place {
    DirImage dir;
    uint8_t name[11];
    long index = -1;
  };
  DosError locate(const DosPath& path, Place& place);
  // held: the entry is only in memory yet, and written at close whatever
  // the file gets.
  DosError open_entry(Place& place, int mode, std::unique_ptr<DriveFile>& out, bool held = false);
  // create and make_dir with the new entry's long name (none when empty)
  // and case bits.
  DosError create_entry(const DosPath& path, uint8_t attr, std::unique_ptr<DriveFile>& out,
                        const std::u16string& long_name, uint8_t case_bits);
  DosError make_directory(const DosPath& path, const std::u16string& long_name, uint8_t case_bits);
  // Moves the entry at slot ai of from into directory to under the short
  // name name with that long name and case bits: the new entry first, the
  // old one removed after it.
  DosError move_entry(DirImage& from, size_t ai, DirImage& to, const uint8_t* name, const std::u16string& long_name,
                      uint8_t case_bits);
  // Loads directory dir (a path of directories).
  DosError load_dir(const DosPath& dir, DirImage& out);
  // Frees a chain, after the entry that held it was written.
  DosError release_chain(uint32_t first);
  // A call's error, with the latch's line when a failed write stopped the
  // volume.
  DosError fail_recover(DosError e);
  // The end of a call that changed the volume: its group is committed now
  // outside a batch, in a batch when it is due (kGroupFiles calls or
  // kGroupTimeNs since the group began).
  DosError finish(DosError e);
  DosError commit_group();
  // The image's lock and writable descriptor, taken at the first write of
  // a batch (or of a call outside one) and let go when it is committed.
  DosError begin_writes();
  void let_go_of_image();
  DosError ready();
  // ready(), and for a call that writes: the volume's chains checked since
  // the FAT was last read (fat_check.cpp). A damaged volume gives general
  // failure with a line saying which check failed.
  DosError writable();
  DosError check_chains();
  // Forgets the directory paths resolved before (a directory made, removed
  // or renamed, sectors written directly, another volume mounted).
  void forget_dirs() { dir_clusters_.clear(); }
  // Forgets them when a call that changes directories ends, however.
  struct ForgetDirs {
    FatDrive& d;
    ~ForgetDirs() { d.forget_dirs(); }
  };

  static constexpr int kGroupFiles = 256;
  static constexpr int64_t kGroupTimeNs = 50'000'000;
  // The monotonic clock (a vDSO read, no system call).
  static int64_t clock_ns();

  std::unique_ptr<ImageStore> store_;
  std::unique_ptr<FatVolume> volume_;
  VolumeLocation location_;
  int partition_ = 0;
  DeviceWrapper wrap_;
  StampClock clock_;
  bool verify_ = false;
  bool broken_ = false;
  bool write_behind_ = false;
  bool write_lock_ = false;
  int group_files_ = 0;
  int64_t group_start_ns_ = 0;
  // The command whose first call looked for other programs' changes.
  uint64_t checked_epoch_ = 0;
  int lock_level_ = -1;
  // The first cluster of each directory path resolved (the path's parts
  // joined by '\'), while the volume's kept directory sectors stay: the
  // files of one directory are reached without reading every directory
  // above it again.
  std::unordered_map<std::string, uint32_t> dir_clusters_;
  uint64_t dir_clusters_generation_ = 0;
  // The files open on it, told when the FAT is read again.
  std::vector<FatFile*> open_files_;
  // The FAT generation whose chains were checked, and what was found.
  uint64_t checked_generation_ = UINT64_MAX;
  bool damaged_ = false;
  std::string damage_line_, damage_;
};

// Opens an image file on the host (open_image_drive's work).
std::unique_ptr<FatDrive> open_fat_image(const std::string& file, int partition, std::string& error,
                                         DeviceWrapper wrap = nullptr);

}  // namespace veldo::platform::fat
