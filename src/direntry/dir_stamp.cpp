// The directory time-stamp writer. MS-DOS sets a file's stamp through a
// handle, but a directory cannot be opened; its stamp is written straight
// into its entry in the parent and into its "." and ".." entries, so that
// all three agree.
#include <cerrno>
#include <cstring>

#include "direntry/dir_stamp_internal.h"
#include "direntry/direntry.h"
#include "state/state.h"

// The stamp writer's working state, as reset_dir_stamp_state() starts it.
DirStampCall dir_stamp;

void reset_dir_stamp_state() { dir_stamp = DirStampCall{}; }

namespace {

enum : int {
  ATTR_FILES = 0x07,       // read-only, hidden, system: found whatever they carry
  ATTR_DIR_SEARCH = 0x17,  // the same and directories
};

void find_dos_major() {
  int true_version = dos_get_true_version();
  dir_stamp.dos_major = static_cast<uint8_t>((true_version & 0xFF) != 0xFF ? true_version : dos_get_version());
}

// MS-DOS 2 keeps the search state in another order: search attributes,
// drive (0 = A), name, the entry index at 13-14 and the cluster at 19-20.
// It is brought into the order later versions use.
void convert_dos2_record(DosFindRecord* record) {
  uint8_t old[sizeof record->reserved];
  std::memcpy(old, record->reserved, sizeof old);
  record->reserved[0] = static_cast<uint8_t>(old[1] + 1);
  std::memcpy(record->reserved + 1, old + 2, 11);
  record->reserved[12] = old[0];
  record->reserved[15] = old[19];
  record->reserved[16] = old[20];
  std::memset(record->reserved + 17, 0, 4);
}

int stamp_search(const char* path, int attr, DosFindRecord* record) {
  if (dos_find_first(path, attr, record) != 0) return -1;
  if (dir_stamp.dos_major == 2) convert_dos2_record(record);
  return 0;
}

int write_own_entry(uint16_t time, uint16_t date, const DosFindRecord* record) {
  return dir_stamp.dos_major >= 7 ? stamp_own_entry_dos7(time, date, record) : stamp_own_entry_buffers(time, date, record);
}

int write_dot_entries(uint16_t time, uint16_t date) {
  return dir_stamp.dos_major >= 7 ? stamp_dot_entries_dos7(time, date) : stamp_dot_entries_buffers(time, date);
}

}  // namespace

int write_dir_stamp(char* path, uint16_t time, uint16_t date, DosFindRecord* record, int required) {
  reset_dir_stamp_state();
  // The path buffers hold 128 bytes: a path too long to take "\*.*" for a
  // moment is refused before anything is written.
  if (std::strlen(path) + sizeof "\\*.*" > PATH_BUFFER_SIZE) return -1;
  find_dos_major();
  if (stamp_search(path, required | ATTR_FILES, record) != 0) return -1;
  if (!(record->attrib & required)) return 0;

  dir_stamp.drive = record->reserved[0];
  if (dir_stamp.drive >= 0x80) dir_stamp.drive = static_cast<uint8_t>(dir_stamp.drive - 0x80);
  const uint8_t* dpb = nullptr;
  int saved_errno = errno;
  if (dos_get_dpb(dir_stamp.drive, &dpb) != 0) {
    errno = saved_errno;
    // A drive without sectors (a host directory) keeps the stamp on the
    // directory itself; there are no "." and ".." entries to patch.
    if (!(record->attrib & DOS_ATTR_DIRECTORY)) return -1;
    return dos_set_dir_time(path, time, date) == 0 ? 0 : -1;
  }
  dir_stamp.sector_size = get16(dpb + 2);
  dir_stamp.entry_index = get16(record->reserved + 13);
  dir_stamp.parent_cluster = get16(record->reserved + 15);
  if (dir_stamp.sector_size < DIRENT_SIZE * 2) return -1;  // no parameter block of a FAT drive

  if (write_own_entry(time, date, record) != 0) return -1;

  if (required & DOS_ATTR_DIRECTORY) {
    // Searching the directory's contents makes MS-DOS read its first
    // sector (into its buffers, for the older versions); what is found
    // does not matter.
    size_t end = std::strlen(path);
    std::memcpy(path + end, "\\*.*", 5);
    stamp_search(path, ATTR_DIR_SEARCH, record);
    path[end] = '\0';
    if (write_dot_entries(time, date) != 0) return -1;
  }
  return 0;
}
