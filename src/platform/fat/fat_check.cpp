// The check a volume passes before the first write after its FAT was read:
// every chain reachable from the root walked once, each cluster given to
// the one entry whose chain holds it. A write on a volume that fails it
// could allocate a cluster a chain still uses (one marked free inside a
// chain) or free clusters another file keeps (two chains crossing), so the
// volume then refuses writes and stays readable. Our own writes keep a
// sound volume sound, so the check runs again only when the FAT is read
// again with other contents (a disk reset after another program wrote, a
// failed write) or a sector written directly changed an entry's chain.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat/fat_directory.h"
#include "platform/fat/fat_drive.h"

namespace veldo::platform::fat {

namespace {

// Which chain holds a cluster: an index into the names of the chains
// walked (0: none yet).
struct Owners {
  std::vector<uint32_t> by_cluster;
  std::vector<std::string> names{""};
};

struct Damage {
  std::string line;  // short, for the message line
  std::string full;  // with the entries it concerns
};

std::string at(uint32_t c) { return std::to_string(c); }

// Walks the chain of the entry named path from first, claiming its
// clusters. False with damage filled at the first fault.
bool claim_chain(const FatVolume& v, Owners& o, uint32_t first, const std::string& path, Damage& d) {
  const uint32_t id = static_cast<uint32_t>(o.names.size());
  o.names.push_back(path);
  uint32_t c = first;
  for (;;) {
    if (!v.valid_cluster(c)) {
      d = {"cluster " + at(c) + " out of range", path + ": cluster " + at(c) + " out of range"};
      return false;
    }
    if (o.by_cluster[c] == id) {
      d = {"loop in a cluster chain", path + ": the chain loops at cluster " + at(c)};
      return false;
    }
    if (o.by_cluster[c] != 0) {
      d = {"cluster " + at(c) + " in two chains",
           path + " and " + o.names[o.by_cluster[c]] + " share cluster " + at(c)};
      return false;
    }
    o.by_cluster[c] = id;
    const uint32_t next = v.entry(c);
    if (next == 0) {
      d = {"free cluster " + at(c) + " in a chain", path + ": cluster " + at(c) + " is marked free"};
      return false;
    }
    if (v.is_end(next)) return true;
    if (next == (v.end_mark() & ~8u)) {  // FF7h / FFF7h
      d = {"bad cluster " + at(c) + " in a chain", path + ": cluster " + at(c) + " is marked bad"};
      return false;
    }
    c = next;
  }
}

bool dot_entry(const uint8_t* e) { return e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' ')); }

}  // namespace

DosError FatDrive::check_chains() {
  Owners o;
  o.by_cluster.assign(static_cast<size_t>(volume_->max_cluster()) + 1, 0);
  Damage d;
  struct Pending {
    uint32_t cluster;
    std::string path;
  };
  std::vector<Pending> dirs{{0, ""}};
  bool sound = true;
  // A FAT32 root is a chain of its own.
  if (volume_->fat32()) sound = claim_chain(*volume_, o, volume_->bpb().root_cluster, "\\", d);
  while (sound && !dirs.empty()) {
    Pending p = std::move(dirs.back());
    dirs.pop_back();
    DirImage dir;
    if (DosError e = dir.load(*volume_, p.cluster)) {
      if (e != DOSERR_GENERAL_FAILURE) return e;  // could not be read: not checked
      d = {"directory chain broken", p.path + "\\: its chain is broken"};
      sound = false;
      break;
    }
    for (size_t i = 0; i < dir.slots() && sound; ++i) {
      const uint8_t* e = dir.slot(i);
      if (e[0] == 0) break;
      if (!is_live(e) || (e[de::kAttr] & DOS_ATTR_VOLUME) || dot_entry(e)) continue;
      const std::string path = p.path + "\\" + from_dir_name(e);
      const uint32_t first = entry_cluster(*volume_, e);
      const bool is_dir = e[de::kAttr] & DOS_ATTR_DIRECTORY;
      if (first == 0) {
        if (is_dir) {
          d = {"directory without a cluster", path + ": a directory without a cluster"};
          sound = false;
        }
        continue;
      }
      sound = claim_chain(*volume_, o, first, path, d);
      if (sound && is_dir) dirs.push_back({first, path});
    }
  }
  damaged_ = !sound;
  damage_line_ = sound ? std::string() : d.line;
  damage_ = sound ? std::string() : d.full;
  return 0;
}

DosError FatDrive::writable() {
  if (DosError e = ready()) return e;
  if (checked_generation_ != volume_->fat_generation()) {
    if (DosError e = check_chains()) return e;
    checked_generation_ = volume_->fat_generation();
  }
  if (damaged_) {
    note_failure_detail(damage_line_);
    return DOSERR_GENERAL_FAILURE;
  }
  // After a failed write, nothing more this batch: every write gets its
  // error, with the line saying why.
  if (DosError e = volume_->latched()) {
    note_failure_detail(volume_->latch_line());
    return e;
  }
  return begin_writes();
}

DosError FatDrive::begin_writes() {
  if (write_lock_) return 0;
  // The image takes writes (a write-protected one refuses here, before
  // anything is changed), and no other program of ours writes it while
  // this batch does.
  if (DosError e = store_->prepare_write()) return e;
  if (DosError e = store_->lock()) {
    note_failure_detail("image in use by another program");
    return e;
  }
  write_lock_ = true;
  group_files_ = 0;
  group_start_ns_ = clock_ns();
  return 0;
}

}  // namespace veldo::platform::fat
