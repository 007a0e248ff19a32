// The free bytes of the view's drive, shown at the right end of row 21.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"
#include "shared/shared.h"

namespace {

// Ten columns hold every number up to 9,999,999,999; beyond that the number
// is scaled by 1024 until nine digits and a unit letter fit.
constexpr int64_t LARGEST_EXACT = 9999999999LL;
constexpr int64_t LARGEST_SCALED = 999999999LL;

}  // namespace

int64_t disk_free_bytes(const char* path) {
  int drive = path_drive_number(path);
  DosExtDiskFree ext{};
  // 7303h is asked about the path itself: on a host drive the directory
  // may lie on a file system of its own.
  if (drive >= 1 && dos_get_ext_disk_free(path, &ext) == 0) {
    return static_cast<int64_t>(ext.free_clusters) * ext.sectors_per_cluster * ext.bytes_per_sector;
  }
  DosDiskFree free{};
  dos_get_disk_free(drive < 0 ? 0 : drive, &free);
  if (drive < 1 || free.sectors_per_cluster == 0xFFFF) {
    bell();
    return 0;
  }
  return static_cast<int64_t>(free.free_clusters) * free.sectors_per_cluster * free.bytes_per_sector;
}

// The ten columns for a byte count.
void format_free_bytes(int64_t bytes, char* out) {
  char text[32];
  if (bytes <= LARGEST_EXACT) {
    std::snprintf(text, sizeof text, "%10" PRId64, bytes);
    std::memcpy(out, text, 11);
    return;
  }
  static const char units[] = "KMGTPE";
  int unit = 0;
  bytes /= 1024;
  while (bytes > LARGEST_SCALED && units[unit + 1] != '\0') {
    bytes /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%9" PRId64 "%c", bytes, units[unit]);
  std::memcpy(out, text, 11);
}

void show_free_space(const char* path) {
  char field[16];
  locate(62, FREE_SPACE_ROW);
  set_colour(COLOUR_UNDERLINE + COLOUR_WHITE);
  format_free_bytes(disk_free_bytes(path), field);
  con_puts(CON_OUT, field);
  set_colour(COLOUR_WHITE);
}
