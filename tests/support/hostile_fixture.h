// What a hostile user brings: an image whose directory entries hold names
// MS-DOS forbids (control bytes that act on a console, separators,
// wildcards, a drive, "..\.."), beside the files and directories those
// names would reach if a path took their bytes as they stand; a host
// directory with more entries than a listing holds; a directory that
// vanishes while it is listed.
#pragma once

#include <string>

namespace veldo::testing {

// One crafted entry of the hostile image: its 11-byte directory form.
struct HostileEntry {
  const char* form;  // 8 name bytes, 3 extension bytes
  bool dir;
  const char* what;  // for failure messages
};
extern const HostileEntry kHostileEntries[];
extern const int kHostileEntryCount;

// Files and directories the hostile names would reach: the root holds the
// files AB.TXT and ABC.TXT and the directory ETC (holding KEEP.TXT); the
// hostile entries' own directories are empty.
extern const char* const kHostileVictims[];
extern const int kHostileVictimCount;

// Builds the hostile image (FAT12, 1.44 MB) at path with mkfs.fat and
// mtools, then writes the crafted names into its root directory. Returns
// false with the reason when the tools are missing or a step fails.
bool make_hostile_image(const std::string& path, std::string& why);

// Fills host directory dir with count empty files F00000.TXT, F00001.TXT...
void make_many_files(const std::string& dir, int count);

}  // namespace veldo::testing
