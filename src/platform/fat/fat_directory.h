// FAT directories: the fixed root and cluster-chained subdirectories, their
// 32-byte entries, 8.3 names in Shift_JIS (a first byte E5h is stored as
// 05h), deleted entries, and VFAT long-name entries, which are kept as they
// are and removed together with the short entry they belong to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/little_endian.h"
#include "platform/dos/drive.h"
#include "platform/fat/fat_volume.h"

namespace veldo::platform::fat {

constexpr size_t kEntrySize = 32;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kDeleted = 0xE5;
// MS-DOS keeps at most this many entries in one directory (16-bit index).
constexpr size_t kMaxSlots = 65536;

// Entry fields by offset.
namespace de {
constexpr size_t kName = 0x00, kAttr = 0x0B, kCase = 0x0C, kCreateTime = 0x0E, kCreateDate = 0x10, kAccessDate = 0x12,
                 kClusterHigh = 0x14, kTime = 0x16, kDate = 0x18, kCluster = 0x1A, kSize = 0x1C;
}  // namespace de

// "NAME.EXT" (upper case, Shift_JIS) to the 11 stored bytes; false when it
// is not a valid MS-DOS name.
bool to_dir_name(const std::string& name, uint8_t out[11]);
// Whether the stored name (11 bytes) is one MS-DOS gives to a character
// device (CON, NUL, AUX, PRN, CLOCK$, COM1-9, LPT1-9, with any extension):
// MS-DOS opens the device for such a name, so an entry of that name could
// never be reached.
bool is_device_name(const uint8_t* stored);
// The 11 stored bytes to "NAME.EXT" (05h shown as E5h again).
std::string from_dir_name(const uint8_t* stored);
// A pattern in directory form ('?' any byte) against the stored name.
bool match_dir_pattern(const uint8_t* stored, const char* pattern);
uint8_t long_name_checksum(const uint8_t* stored);
bool is_live(const uint8_t* e);  // neither deleted, nor the end, nor a long-name part
// An entry's first cluster: 1Ah, and on FAT32 the high word at 14h too.
inline uint32_t entry_cluster(const FatVolume& v, const uint8_t* e) {
  uint32_t c = le_get16(e + de::kCluster);
  if (v.fat32()) c |= static_cast<uint32_t>(le_get16(e + de::kClusterHigh)) << 16;
  return c;
}
inline void set_entry_cluster(const FatVolume& v, uint8_t* e, uint32_t c) {
  le_put16(e + de::kCluster, static_cast<uint16_t>(c));
  if (v.fat32()) le_put16(e + de::kClusterHigh, static_cast<uint16_t>(c >> 16));
}
// The name of an entry without a long name as Windows NT and mtools show
// it when its case bits ask for lower case (UTF-8); empty when they do not.
std::string lower_case_name(const uint8_t* e);
DirEntry make_dir_entry(const uint8_t* e, size_t index, uint32_t dir_cluster);
// The slots a long name of that many UTF-16 units takes (13 a part).
inline size_t long_name_slots(size_t units) { return (units + 12) / 13; }

// The slots of one directory, read into memory.
class DirImage {
 public:
  // cluster 0 is the root (on FAT32 the chain from the BPB's root
  // cluster). Fails with GENERAL_FAILURE for a broken chain.
  DosError load(FatVolume& v, uint32_t cluster);
  uint32_t cluster() const { return cluster_; }
  size_t slots() const { return bytes_.size() / kEntrySize; }
  uint8_t* slot(size_t i) { return &bytes_[i * kEntrySize]; }
  const uint8_t* slot(size_t i) const { return &bytes_[i * kEntrySize]; }
  uint64_t slot_sector(size_t i) const { return sectors_[i * kEntrySize / sector_size_]; }
  size_t slot_offset(size_t i) const { return i * kEntrySize % sector_size_; }
  // Writes the sector that holds slot i: the slots of it this image
  // changed are staged in the volume's group writer and reach the disk at
  // their stage of the next commit (fat_group_writer.cpp).
  DosError write_slot(FatVolume& v, size_t i, SlotStage stage = SlotStage::New);
  // Holds the changed slots of that sector in memory instead, until slot i
  // (a new file's short entry) is written at close.
  void hold_slot(FatVolume& v, size_t i);
  // The live short entry with this stored name, never a volume label, or
  // the one whose stand-in name (stand_in_names) it is; -1.
  long find(const uint8_t* name) const;
  // Stand-in 8.3 names (slot, "NAME.EXT") for the entries whose stored
  // name MS-DOS could not address (bytes of another code page, as mtools
  // writes an accented name in code page 850: CAFÉ.TXT with 90h) and that
  // have a long name: an alias of the long name, made as for a new entry
  // and unique in the directory, in slot order. The entry is listed and
  // reached by it; its stored name stays.
  std::vector<std::pair<size_t, std::string>> stand_in_names() const;
  // Whether slot i (a live entry) may need a stand-in: a long name before
  // it and a stored byte of 80h or more or a lower-case letter.
  bool may_stand_in(size_t i) const;
  // The first slot free for a new entry (deleted or past the end, on the
  // disk too: not one the group's uncommitted changes freed); -1.
  long free_slot(const FatVolume& v) const;
  bool slot_takeable(const FatVolume& v, size_t i) const;
  // Whether slots freed by uncommitted changes stand here (a commit makes
  // them takeable).
  bool commit_for_freed_slots(const FatVolume& v) const;
  // Subdirectories and a FAT32 root: appends a zeroed cluster (data
  // first, then FAT).
  DosError grow(FatVolume& v);
  // The first free slot as free_slot finds it, after growing a subdirectory
  // when it has none; ACCESS_DENIED when the directory is full.
  DosError make_room(FatVolume& v, size_t& out);
  // Marks slot i deleted with the long-name parts before it that belong to
  // it; the short entry's sector is written first, so that an interruption
  // leaves at worst parts without their entry (which every reader passes
  // over and fsck.fat -a removes), never an entry that lost its name.
  DosError remove(FatVolume& v, size_t i);
  // Marks deleted (and writes) only the long-name parts of slot i, for an
  // entry that gets a new short name: call it after the new short name is
  // written, so that the parts no longer fit it when cut off between.
  DosError drop_long_name(FatVolume& v, size_t i);
  // Gives slot i the short name (11 stored bytes) and case bits, its old
  // long-name parts dropped: the short entry's sector first, so that cut
  // off between, the parts no longer fit it.
  DosError set_short_name(FatVolume& v, size_t i, const uint8_t* name, uint8_t case_bits);
  // A rename within the directory that keeps the short entry in its
  // sector: y gets the slot the new entry can take (its parts before it in
  // slots free or held by the old entry); false when there is none.
  bool in_place_slot(const FatVolume& v, size_t i, size_t parts, size_t& y) const;
  // Renames slot i's entry to the short name, case bits and long name at
  // slot y (from in_place_slot). One sector: one write. Across sectors: the
  // old parts are dropped first, the new parts of other sectors written,
  // and the short entry's sector, new entry and parts, last, so that cut
  // off anywhere the directory holds the old entry or the new one with at
  // worst parts without an entry after them.
  DosError rename_in_place(FatVolume& v, size_t i, size_t y, const uint8_t* name, uint8_t case_bits,
                           const std::u16string& long_name);
  // How many long-name parts before slot i belong to it (its checksum, the
  // numbers counting up towards it), whole or not.
  size_t long_parts(size_t i) const;
  // A run of count free slots (deleted, or at and past the end), after
  // growing a subdirectory as often as it needs; ACCESS_DENIED when the
  // directory cannot hold it.
  DosError make_run(FatVolume& v, size_t count, size_t& first);
  // Puts a new entry (32 bytes, its short name in place) with its long
  // name (UTF-16, none when empty) at the run from make_run: the end moved
  // past the run first, then the parts' sectors, the short entry's sector
  // last, so that an interruption leaves at worst parts without an entry.
  // With hold, the short entry's sector is held (hold_slot) instead of
  // written. index gets the short entry's slot.
  DosError put_entry(FatVolume& v, size_t first, const std::u16string& long_name, const uint8_t* entry, bool hold,
                     size_t& index);
  // The long name of slot i as UTF-16 (long_name's, undecoded); empty when
  // it has none whole.
  std::u16string long_name_units(size_t i) const;
  // Prepares slot i (from free_slot) to take a new entry: when it is the
  // end of the directory, the slot after it is made the new end first.
  DosError claim(FatVolume& v, size_t i);
  // The long name (UTF-8) of the short entry at slot i: its long-name
  // parts whole, in order, with the short name's checksum; empty when it
  // has none or they do not fit it.
  std::string long_name(size_t i) const;
  // The 8.3 names in use in the directory as a new entry must avoid them:
  // whether the "NAME.EXT" name (Shift_JIS) is not valid, a device, or
  // held by a live entry.
  bool name_taken(const std::string& dos_name) const;
  // Whether the directory holds anything but "." and "..".
  bool empty_dir() const;

 private:
  long find_stored(const uint8_t* name) const;
  // Writes long-name parts of name (checksum sum) into the slots before i.
  void fill_parts(size_t i, const std::u16string& name, uint8_t sum);
  // Writes the sector of slot i, then those of slots first to i-1 that lie
  // in other sectors.
  DosError write_around(FatVolume& v, size_t first, size_t i, SlotStage stage = SlotStage::New);

  uint32_t cluster_ = 0;
  uint32_t sector_size_ = 512;
  std::vector<uint64_t> sectors_;
  std::vector<uint32_t> clusters_;
  std::vector<uint8_t> bytes_;
};

}  // namespace veldo::platform::fat
