// Where the FAT volume lies inside an image file: raw floppy and volume
// images, the PC-98 emulator containers (HDI, FDI, NHD; the floppy
// containers D88, NFD r0, DIM), fixed VHD disks, and hard-disk images with
// a PC/AT or a PC-98 partition table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fat/fat_volume.h"
#include "platform/fat/sector_device.h"

namespace veldo::platform::fat {

// Physical layout of a disk, as an image header or a guess gives it.
struct DiskGeometry {
  uint32_t sector_size = 0;
  uint32_t sectors = 0;  // per track
  uint32_t heads = 0;
  uint32_t cylinders = 0;
};

struct Pc98Partition {
  int slot = 0;  // 1-based position in the table
  uint8_t mid = 0;
  uint8_t sid = 0;
  uint64_t start = 0;  // in physical sectors from the start of the disk
  uint64_t end = 0;
  std::string name;
};

// The table in the sector after the boot loader of the disk starting at
// byte disk_offset. table_offset is where the 32-byte entries begin (from
// disk_offset). Empty entries are left out.
std::vector<Pc98Partition> read_pc98_partitions(ImageStore& store, uint64_t disk_offset,
                                                uint64_t table_offset, const DiskGeometry& g);
// Where the table may begin for a disk with this physical sector size,
// most likely first.
std::vector<uint64_t> pc98_table_offsets(uint32_t sector_size);

// One partition of a PC/AT master boot record (pcat_partitions.cpp).
struct PcAtPartition {
  int number = 0;  // as Linux numbers them: primaries 1-4 by slot, logical ones from 5
  uint8_t type = 0;
  uint64_t start = 0;  // in sectors of the table's unit from the start of the disk
  uint64_t sectors = 0;
  bool logical = false;
};

// The partitions of the PC/AT MBR at disk_offset, primaries in slot order,
// then the logical ones of each extended partition, counting sectors of
// unit bytes. False when sector 0 holds no plausible table: no 55AAh mark,
// a boot flag other than 00h and 80h, an entry used but empty or starting
// at sector 0, two primaries overlapping, no entry starting inside the disk
// (one starting beyond its end is kept: a copy cut short). A GPT
// protective entry (EEh) is kept as it is, unchecked.
bool read_pcat_partitions(ImageStore& store, uint64_t disk_offset, uint64_t disk_length, uint32_t unit,
                          std::vector<PcAtPartition>& out);
// FAT12/16 (01h, 04h, 06h, 0Eh), FAT32 (0Bh, 0Ch) and their hidden forms.
bool pcat_fat_type(uint8_t type);
// 05h, 0Fh, 85h.
bool pcat_extended_type(uint8_t type);
// The line for a sector 0 that reads as a PC/AT table (boot flags 00h and
// 80h, FAT or extended entries) but is no plausible one because two of its
// primaries overlap: "the PC/AT partition table is damaged (partitions 1
// and 2 overlap)". Empty for anything else.
std::string pcat_overlap_line(ImageStore& store, uint64_t disk_offset);

// A fixed VHD (vhd_image.cpp): true with the length of the disk before its
// footer. False with an empty reason when the file is no VHD, with the
// reason for a dynamic or differencing VHD, a VHDX or a damaged footer.
bool read_vhd_footer(ImageStore& store, uint64_t& disk_length, std::string& reason);

struct VolumeLocation {
  uint64_t offset = 0;  // byte offset of the volume's boot sector
  uint64_t limit = 0;   // bytes the volume may occupy from there
  Bpb bpb;
  std::string format;  // "raw", "HDI", "FDI", "NHD", "DIM", "D88", "NFD", with "+partition N"
  // D88, NFD: where each sector's data lies (empty for the linear formats).
  std::vector<uint64_t> sector_map;
  // The container's header marks the disk write-protected: the mark's
  // name for the reason line ("D88 mark", "NFD mark"), else "".
  std::string write_protect_mark;
};

// The sectors of a D88 floppy image in volume order (track by track, each
// track by sector number R), all of sector_size bytes. False when the
// file is no D88 image or its sectors are not uniform. marked: the header's
// write-protect byte (1Ah) is set.
bool read_d88_map(ImageStore& store, std::vector<uint64_t>& map, uint32_t& sector_size, bool& marked,
                  std::string& reason);
// The same for an NFD r0 floppy image (floppy_images.cpp). False with an
// empty reason when the file is no NFD image, with the reason for a broken
// one or another revision. marked: the header's write-protect byte (114h)
// is set.
bool read_nfd_map(ImageStore& store, std::vector<uint64_t>& map, uint32_t& sector_size, bool& marked,
                  std::string& reason);
// A DIM floppy image: where its tracks lie (linear, from the end of the
// 256-byte header) and its geometry from the media type. False with an
// empty reason when the file is no DIM image.
bool read_dim_geometry(ImageStore& store, uint64_t& data_offset, uint64_t& data_length, DiskGeometry& g,
                       std::string& reason);

// partition 0: the volume itself, or the first FAT partition; N > 0:
// partition N of the table (a PC/AT one numbered as Linux does, a PC-98
// one by its entries in use). False with a reason for an image of another
// kind, a damaged one, or a partition that is missing or holds no FAT
// volume. The order tried is the README's.
bool locate_volume(ImageStore& store, int partition, VolumeLocation& out, std::string& reason);

}  // namespace veldo::platform::fat
