// An open file of an image drive: the place of its directory entry, its
// cluster list (checked when it was opened) and the position. Every write
// puts its data on the disk and links its clusters in the FAT in memory
// (written with the drive's group); close (or a truncation) then stages the
// entry's size and first cluster, close with the stamp and the archive
// bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/drive.h"
#include "platform/fat/fat_directory.h"
#include "platform/fat/fat_volume.h"
#include "platform/fat/sector_device.h"

namespace veldo::platform::fat {

class FatDrive;

// The attribute bits a program may change.
constexpr uint8_t kChangeable = DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE;

// Placed first in every call that may write: when the call ends, its own
// writes count as seen, so only other programs' writes make ready() take
// the FAT in again.
struct Settle {
  ImageStore& store;
  ~Settle() { store.settle(); }
};

class FatFile : public DriveFile {
 public:
  FatFile(FatDrive& d, uint64_t esec, size_t eoff, const uint8_t* e, std::vector<uint32_t> clusters, int mode);
  ~FatFile() override;

  DosError read(void* buf, uint32_t count, uint32_t& done) override;
  DosError write(const void* buf, uint32_t count, uint32_t& done) override;
  DosError seek(int64_t offset, int origin, uint64_t& position) override;
  DosError get_time(uint16_t& time, uint16_t& date) override {
    time = time_;
    date = date_;
    return closed_ ? DOSERR_INVALID_HANDLE : 0;
  }
  DosError set_time(uint16_t time, uint16_t date) override;
  DosError get_access_date(uint16_t& date) override {
    date = adate_;
    return closed_ ? DOSERR_INVALID_HANDLE : 0;
  }
  DosError set_access_date(uint16_t date) override;
  DosError close() override;
  // The entry is held in memory: close writes it even when nothing else
  // changed.
  void entry_held() { entry_due_ = true; }
  // Called by the drive when its FAT was read again from the disk.
  void after_fat_reload();

 private:
  void init(const uint8_t* e) {
    std::memcpy(name_, e, 11);
    attr_ = e[de::kAttr];
    size_ = le_get32(e + de::kSize);
    time_ = le_get16(e + de::kTime);
    date_ = le_get16(e + de::kDate);
    adate_ = le_get16(e + de::kAccessDate);
  }
  FatVolume& vol();
  // Writes len bytes of data (zeros when data is null) at pos, inside the
  // clusters the file already has.
  DosError put(uint64_t pos, const uint8_t* data, uint64_t len);
  DosError grow_to(uint64_t start, uint64_t end, const uint8_t* data, uint64_t& reached);
  DosError truncate(uint32_t len);
  // Rewrites the entry (staged at stage): size and first cluster; with
  // stamps also time, date, access date and attributes.
  DosError update_entry(bool stamps, SlotStage stage);

  FatDrive& d_;
  uint64_t esec_;
  size_t eoff_;
  uint8_t name_[11];
  std::vector<uint32_t> clusters_;
  int mode_;
  uint8_t attr_;
  uint32_t size_;
  uint16_t time_, date_, adate_;
  uint64_t pos_ = 0;
  bool modified_ = false;
  bool time_set_ = false;
  // A stamp set while open, for the entry at close.
  bool entry_due_ = false;
  // Clusters linked in memory only: the FAT is written before the entry.
  bool fat_due_ = false;
  bool closed_ = false;
};

}  // namespace veldo::platform::fat
