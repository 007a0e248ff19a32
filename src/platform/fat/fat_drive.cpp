#include "platform/fat/fat_drive.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/dos/copy_names.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/machine.h"
#include "platform/fat/fat_file.h"
#include "platform/fat/image_drive.h"

namespace veldo::platform {

std::unique_ptr<Drive> open_image_drive(const std::string& file, int partition, std::string& error) {
  return fat::open_fat_image(file, partition, error);
}

}  // namespace veldo::platform

namespace veldo::platform::fat {

namespace {

// Directory paths whose first cluster is kept at most.
constexpr size_t kKeptDirPaths = 256;

void local_now(uint16_t& time, uint16_t& date) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Fills a new entry: zeroed, then its stored name and attributes, created,
// last accessed and written at time t of date d.
void new_entry(uint8_t* e, const uint8_t* name, uint8_t attr, uint16_t t, uint16_t d) {
  std::memset(e, 0, kEntrySize);
  std::memcpy(e, name, 11);
  e[de::kAttr] = attr;
  le_put16(e + de::kCreateTime, t);
  le_put16(e + de::kCreateDate, d);
  le_put16(e + de::kAccessDate, d);
  le_put16(e + de::kTime, t);
  le_put16(e + de::kDate, d);
}

// Whether two runs of directory slots differ in nothing but the stamps an
// entry carries (created, accessed, written): what the directory stamp
// writer changes when it writes sectors directly.
bool only_stamps_differ(const uint8_t* a, const uint8_t* b, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (a[i] == b[i]) continue;
    size_t field = i % kEntrySize;
    bool stamp = (field >= de::kCreateTime - 1 && field < de::kAccessDate + 2) ||
                 (field >= de::kTime && field < de::kDate + 2);
    if (!stamp) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<FatDrive> open_fat_image(const std::string& file, int partition, std::string& error,
                                         DeviceWrapper wrap) {
  std::string reason;
  auto store = HostImageFile::open(file, reason);
  if (!store) {
    error = file + ": " + reason;
    return nullptr;
  }
  auto d = FatDrive::open(std::move(store), partition, reason, std::move(wrap));
  if (!d) error = file + ": " + reason;
  return d;
}

std::unique_ptr<FatDrive> FatDrive::open(std::unique_ptr<ImageStore> store, int partition, std::string& reason,
                                         DeviceWrapper wrap) {
  std::unique_ptr<FatDrive> d(new FatDrive());
  d->store_ = std::move(store);
  d->partition_ = partition;
  d->wrap_ = std::move(wrap);
  if (!d->mount(reason)) return nullptr;
  return d;
}

FatDrive::~FatDrive() {
  if (lock_level_ >= 0) store_->unlock();
}

bool FatDrive::mount(std::string& reason) {
  VolumeLocation loc;
  if (!locate_volume(*store_, partition_, loc, reason)) return false;
  if (!loc.write_protect_mark.empty()) store_->protect(loc.write_protect_mark);
  const uint32_t bps = loc.bpb.bytes_per_sector;
  std::unique_ptr<SectorDevice> dev;
  if (loc.sector_map.empty()) {
    dev = std::make_unique<RegionDevice>(*store_, loc.offset, bps, loc.limit / bps);
  } else {
    dev = std::make_unique<MappedDevice>(*store_, loc.sector_map, bps);
  }
  if (wrap_) dev = wrap_(std::move(dev));
  auto v = FatVolume::mount(std::move(dev), loc.bpb, reason);
  if (!v) return false;
  v->set_verify(verify_);
  v->set_barrier([this] { return store_->sync(); });
  v->set_failure_reason([this] { return store_->failure_reason(); });
  v->set_reload_hook([this] {
    for (FatFile* f : open_files_) f->after_fat_reload();
  });
  volume_ = std::move(v);
  checked_generation_ = UINT64_MAX;
  forget_dirs();
  location_ = loc;
  broken_ = false;
  return true;
}

void FatDrive::now(uint16_t& time, uint16_t& date) {
  if (clock_) {
    clock_(time, date);
  } else {
    local_now(time, date);
  }
}

DosError FatDrive::ready() {
  // Once a command (the first call after a key or a disk reset): another
  // program (mtools, an emulator) wrote the image since we last looked, so
  // its FAT is taken before ours can allocate over its clusters. Within a
  // command what the drive learnt stays trusted; its own writes keep it
  // current.
  const uint64_t epoch = dos_command_epoch();
  if (epoch == checked_epoch_) return (broken_ || !volume_) ? DOSERR_GENERAL_FAILURE : 0;
  checked_epoch_ = epoch;
  if (store_->changed_elsewhere()) {
    // Its changes may lie in directories alone: the chains are checked
    // again before our next write.
    checked_generation_ = UINT64_MAX;
    const bool held = volume_ && volume_->holds_writes();
    reset();
    // What we held back was meant for the image as it was: it is dropped,
    // and nothing more is written until the batch ends.
    if (held && volume_) volume_->latch(DOSERR_WRITE_FAULT, "image changed meanwhile");
  }
  return (broken_ || !volume_) ? DOSERR_GENERAL_FAILURE : 0;
}

DosError FatDrive::fail_recover(DosError e) {
  // A failed write latched the volume: nothing more is written (and
  // nothing freed) until a disk reset reads the FAT again.
  if (e != 0 && volume_ && volume_->latched()) {
    note_failure_detail(volume_->latch_line());
    if (!write_behind_) let_go_of_image();
  }
  return e;
}

DosError FatDrive::finish(DosError e) {
  if (e == 0 && volume_) {
    ++group_files_;
    if (!write_behind_ || group_files_ >= kGroupFiles || clock_ns() - group_start_ns_ >= kGroupTimeNs)
      e = commit_group();
  }
  return fail_recover(e);
}

int64_t FatDrive::clock_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

DosError FatDrive::commit_group() {
  DosError e = volume_->commit();
  // Outside a batch what a call wrote is on the disk when it returns.
  if (e == 0 && !write_behind_) e = volume_->sync();
  group_files_ = 0;
  group_start_ns_ = clock_ns();
  if (e == 0 && !write_behind_) let_go_of_image();
  return e;
}

void FatDrive::let_go_of_image() {
  if (!write_lock_) return;
  write_lock_ = false;
  store_->unlock();
}

void FatDrive::set_write_behind(bool on) {
  if (write_behind_ == on) return;
  write_behind_ = on;
  // In a batch the image's stamp is taken once, when it is committed.
  store_->defer_settle(on);
  if (!on && volume_ && !volume_->holds_writes()) let_go_of_image();
}

DosError FatDrive::commit_due(bool& still_held) {
  still_held = false;
  if (!volume_) return 0;
  if (DosError e = volume_->latched()) {
    note_failure_detail(volume_->latch_line());
    return e;
  }
  DosError e = 0;
  if (volume_->holds_writes() &&
      (group_files_ >= kGroupFiles || clock_ns() - group_start_ns_ >= kGroupTimeNs))
    e = fail_recover(commit_group());
  still_held = volume_->holds_writes();
  return e;
}

void FatDrive::reset() {
  // Everything is written through, so only what others changed matters:
  // the boot sector (a new format) and the FAT. Directories are read anew
  // on every call.
  store_->refresh();
  uint8_t boot[512];
  Bpb bpb;
  std::string reason;
  if (store_->read_at(location_.offset, boot, sizeof boot) == 0 && parse_bpb(boot, sizeof boot, bpb, reason) &&
      volume_ && bpb == volume_->bpb() &&
      (location_.sector_map.empty() ? store_->size() >= location_.offset + location_.limit
                                    : store_->size() >= location_.sector_map.back() + bpb.bytes_per_sector)) {
    broken_ = volume_->reload_fat() != 0;
    return;
  }
  broken_ = !mount(reason);
}

DosError FatDrive::resolve_dir(const DosPath& path, uint32_t& cluster) {
  if (DosError e = ready()) return e;
  cluster = 0;
  if (path.empty()) return 0;
  if (dir_clusters_generation_ != volume_->dir_generation()) {
    forget_dirs();
    dir_clusters_generation_ = volume_->dir_generation();
  }
  std::string key;
  for (const std::string& part : path) {
    key += part;
    key += '\\';
  }
  auto known = dir_clusters_.find(key);
  if (known != dir_clusters_.end()) {
    cluster = known->second;
    return 0;
  }
  DirImage d;
  for (const std::string& part : path) {
    uint8_t name[11];
    if (!to_dir_name(part, name)) return DOSERR_PATH_NOT_FOUND;
    if (DosError e = d.load(*volume_, cluster)) return e;
    long i = d.find(name);
    if (i < 0) return DOSERR_PATH_NOT_FOUND;
    const uint8_t* e = d.slot(static_cast<size_t>(i));
    if (!(e[de::kAttr] & DOS_ATTR_DIRECTORY)) return DOSERR_PATH_NOT_FOUND;
    uint32_t c = entry_cluster(*volume_, e);
    if (!volume_->valid_cluster(c)) return DOSERR_GENERAL_FAILURE;
    cluster = c;
  }
  if (dir_clusters_.size() >= kKeptDirPaths) forget_dirs();
  dir_clusters_.emplace(std::move(key), cluster);
  return 0;
}

DosError FatDrive::locate(const DosPath& path, Place& place) {
  if (path.empty()) return DOSERR_ACCESS_DENIED;  // the root has no entry
  uint32_t parent;
  DosPath up(path.begin(), path.end() - 1);
  if (DosError e = resolve_dir(up, parent)) return e;
  if (DosError e = place.dir.load(*volume_, parent)) return e;
  if (!to_dir_name(path.back(), place.name)) {
    place.index = -1;
    return 0;
  }
  place.index = place.dir.find(place.name);
  if (place.index >= 0) {
    // The name a copy of this entry takes on another drive: its long
    // name, or its 8.3 name in the case its case bits give.
    const size_t i = static_cast<size_t>(place.index);
    std::string real = place.dir.long_name(i);
    if (real.empty()) real = lower_case_name(place.dir.slot(i));
    if (!real.empty()) remember_name(path.back(), real);
  }
  return 0;
}

DosError FatDrive::find(const DosPath& dir, const char* pattern, std::vector<DirEntry>& out) {
  out.clear();
  uint32_t cluster;
  if (DosError e = resolve_dir(dir, cluster)) return e;
  DirImage d;
  if (DosError e = d.load(*volume_, cluster)) return e;
  // Entries listed under a stand-in name (DirImage::stand_in_names), found
  // once the first entry that may need one is met.
  bool looked = false;
  std::vector<std::pair<size_t, std::string>> stand_ins;
  for (size_t i = 0; i < d.slots(); ++i) {
    const uint8_t* e = d.slot(i);
    if (e[0] == 0) break;
    if (!is_live(e)) continue;
    if (!(e[de::kAttr] & DOS_ATTR_VOLUME) && d.may_stand_in(i)) {
      if (!looked) stand_ins = d.stand_in_names();
      looked = true;
      auto it = std::find_if(stand_ins.begin(), stand_ins.end(), [&](const auto& s) { return s.first == i; });
      if (it != stand_ins.end()) {
        char form[11];
        to_dir_form(it->second, form);
        if (!match_dir_form(pattern, form)) continue;
        out.push_back(make_dir_entry(e, i, cluster));
        out.back().name = it->second;
        out.back().long_name = d.long_name(i);
        continue;
      }
    }
    if (!match_dir_pattern(e, pattern)) continue;
    out.push_back(make_dir_entry(e, i, cluster));
    out.back().long_name = d.long_name(i);
  }
  return 0;
}

DosError FatDrive::stat(const DosPath& path, DirEntry& out) {
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_FILE_NOT_FOUND : e;
  if (p.index < 0) return DOSERR_FILE_NOT_FOUND;
  out = make_dir_entry(p.dir.slot(static_cast<size_t>(p.index)), static_cast<size_t>(p.index), p.dir.cluster());
  out.long_name = p.dir.long_name(static_cast<size_t>(p.index));
  // Found by its stand-in name: listed as that.
  if (out.name.find(static_cast<char>(DOS_NAME_REFUSED_BYTE)) != std::string::npos) out.name = path.back();
  return 0;
}

bool FatDrive::is_directory(const DosPath& path) {
  uint32_t c;
  return resolve_dir(path, c) == 0;
}

DosError FatDrive::open_entry(Place& p, int mode, std::unique_ptr<DriveFile>& out, bool held) {
  const size_t i = static_cast<size_t>(p.index);
  const uint8_t* e = p.dir.slot(i);
  uint32_t first = entry_cluster(*volume_, e);
  uint32_t size = le_get32(e + de::kSize);
  std::vector<uint32_t> clusters;
  if (first != 0) {
    if (DosError r = volume_->chain(first, clusters)) return r;
  }
  // A chain too short for the size is a damaged file.
  if (static_cast<uint64_t>(clusters.size()) * volume_->cluster_bytes() < size) return DOSERR_GENERAL_FAILURE;
  auto f = std::make_unique<FatFile>(*this, p.dir.slot_sector(i), p.dir.slot_offset(i), e, std::move(clusters), mode);
  if (held) f->entry_held();
  out = std::move(f);
  return 0;
}

DosError FatDrive::open(const DosPath& path, int mode, std::unique_ptr<DriveFile>& out) {
  if (mode < 0 || mode > 2) return DOSERR_INVALID_ACCESS;
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_FILE_NOT_FOUND : e;
  if (p.index < 0) return DOSERR_FILE_NOT_FOUND;
  uint8_t attr = p.dir.slot(static_cast<size_t>(p.index))[de::kAttr];
  if (attr & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME)) return DOSERR_ACCESS_DENIED;
  if (mode != 0 && (attr & DOS_ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
  return open_entry(p, mode, out);
}

DosError FatDrive::release_chain(uint32_t first) {
  if (first == 0) return 0;
  std::vector<uint32_t> clusters;
  if (volume_->chain(first, clusters) != 0) return 0;  // checked before; leave lost clusters
  // Freed once the change of the entry that named it is on the disk.
  volume_->free_after_commit(clusters);
  return 0;
}

DosError FatDrive::create(const DosPath& path, uint8_t attr, std::unique_ptr<DriveFile>& out) {
  return create_entry(path, attr, out, {}, 0);
}

DosError FatDrive::create_entry(const DosPath& path, uint8_t attr, std::unique_ptr<DriveFile>& out,
                                const std::u16string& long_name, uint8_t case_bits) {
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  if (attr & (DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY)) return DOSERR_ACCESS_DENIED;
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_PATH_NOT_FOUND : e;
  uint8_t check[11];
  if (!to_dir_name(path.back(), check)) return DOSERR_PATH_NOT_FOUND;
  if (p.index < 0 && is_device_name(check)) return DOSERR_ACCESS_DENIED;
  uint16_t t, d;
  now(t, d);
  attr = static_cast<uint8_t>((attr & kChangeable) | DOS_ATTR_ARCHIVE);
  if (p.index >= 0) {
    // Empty the existing file: the entry first, then its clusters.
    size_t i = static_cast<size_t>(p.index);
    uint8_t* e = p.dir.slot(i);
    if (e[de::kAttr] & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME | DOS_ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
    uint32_t first = entry_cluster(*volume_, e);
    std::vector<uint32_t> clusters;
    if (first != 0) {
      if (DosError r = volume_->chain(first, clusters)) return r;
    }
    e[de::kAttr] = attr;
    le_put16(e + de::kTime, t);
    le_put16(e + de::kDate, d);
    set_entry_cluster(*volume_, e, 0);
    le_put32(e + de::kSize, 0);
    if (DosError r = p.dir.write_slot(*volume_, i, SlotStage::Old)) return fail_recover(r);
    if (DosError r = release_chain(first)) return r;
    if (DosError r = finish(0)) return r;
    return open_entry(p, 2, out);
  }
  size_t first = 0;
  if (DosError r = p.dir.make_run(*volume_, long_name_slots(long_name.size()) + 1, first)) return fail_recover(r);
  uint8_t e[kEntrySize];
  new_entry(e, p.name, attr, t, d);
  e[de::kCase] = case_bits;
  // The entry reaches the disk at close, after the file's data and FAT, in
  // one write with its size and first cluster (its long-name parts in other
  // sectors go with the group; a write-protected image refused the
  // writable descriptor in writable() already).
  size_t i = 0;
  if (DosError r = p.dir.put_entry(*volume_, first, long_name, e, true, i)) return fail_recover(r);
  p.index = static_cast<long>(i);
  return open_entry(p, 2, out, true);
}

DosError FatDrive::remove(const DosPath& path) {
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_FILE_NOT_FOUND : e;
  if (p.index < 0) return DOSERR_FILE_NOT_FOUND;
  size_t i = static_cast<size_t>(p.index);
  const uint8_t* e = p.dir.slot(i);
  if (e[de::kAttr] & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME | DOS_ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
  uint32_t first = entry_cluster(*volume_, e);
  std::vector<uint32_t> clusters;
  if (first != 0) {
    if (DosError r = volume_->chain(first, clusters)) return r;  // never free a damaged chain
  }
  if (DosError r = p.dir.remove(*volume_, i)) return fail_recover(r);
  if (DosError r = release_chain(first)) return r;
  return finish(0);
}

DosError FatDrive::rename(const DosPath& from, const DosPath& to) {
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  ForgetDirs forget{*this};
  Place a;
  if (DosError e = locate(from, a)) return e == DOSERR_ACCESS_DENIED ? DOSERR_FILE_NOT_FOUND : e;
  if (a.index < 0) return DOSERR_FILE_NOT_FOUND;
  Place b;
  if (DosError e = locate(to, b)) return e == DOSERR_ACCESS_DENIED ? DOSERR_PATH_NOT_FOUND : e;
  uint8_t name[11];
  if (!to_dir_name(to.back(), name)) return DOSERR_PATH_NOT_FOUND;
  if (b.index >= 0 || is_device_name(name)) return DOSERR_ACCESS_DENIED;
  const size_t ai = static_cast<size_t>(a.index);
  uint8_t entry[kEntrySize];
  std::memcpy(entry, a.dir.slot(ai), kEntrySize);
  if (a.dir.cluster() == b.dir.cluster()) {
    // In place: the name as typed, the old long name (and case) dropped,
    // as it no longer fits the new short one.
    return finish(a.dir.set_short_name(*volume_, ai, name, 0));
  }
  // MS-DOS renames directories but does not move them.
  if (entry[de::kAttr] & DOS_ATTR_DIRECTORY) return DOSERR_ACCESS_DENIED;
  // Moved under its own short name, the entry takes its long name and
  // case along; under another one, neither.
  const bool same_name = std::memcmp(entry, name, 11) == 0;
  return finish(move_entry(a.dir, ai, b.dir, name, same_name ? a.dir.long_name_units(ai) : std::u16string(),
                           same_name ? entry[de::kCase] : 0));
}

DosError FatDrive::replace(const DosPath& from, const DosPath& to) {
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  ForgetDirs forget{*this};
  Place b;
  if (DosError e = locate(to, b)) return e == DOSERR_ACCESS_DENIED ? DOSERR_PATH_NOT_FOUND : e;
  if (b.index < 0) return rename(from, to);
  Place a;
  if (DosError e = locate(from, a)) return e == DOSERR_ACCESS_DENIED ? DOSERR_FILE_NOT_FOUND : e;
  if (a.index < 0) return DOSERR_FILE_NOT_FOUND;
  const size_t bi = static_cast<size_t>(b.index);
  const uint8_t* old = b.dir.slot(bi);
  if (old[de::kAttr] & (DOS_ATTR_DIRECTORY | DOS_ATTR_READONLY | DOS_ATTR_VOLUME)) return DOSERR_ACCESS_DENIED;
  const size_t ai = static_cast<size_t>(a.index);
  if (a.dir.slot(ai)[de::kAttr] & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME)) return DOSERR_ACCESS_DENIED;
  const bool one_dir = a.dir.cluster() == b.dir.cluster();
  if (one_dir && ai == bi) return 0;
  // Both chains are checked before anything is written: a damaged one is
  // neither taken over nor freed.
  const uint32_t old_first = entry_cluster(*volume_, old);
  std::vector<uint32_t> clusters;
  if (old_first != 0) {
    if (DosError r = volume_->chain(old_first, clusters)) return r;
  }
  uint8_t entry[kEntrySize];
  std::memcpy(entry, a.dir.slot(ai), kEntrySize);
  std::memcpy(entry, old, 11);
  entry[de::kCase] = old[de::kCase];  // the name keeps its case
  DirImage& dir = one_dir ? a.dir : b.dir;
  // The temporary entry (on the disk since its file was closed, with its
  // chain before it) is removed and the old name takes its chain, both in
  // the old stage, the removal first: a kill between leaves the old file
  // and the new data as lost clusters; a power cut, at worst the new file
  // under both names. The old chain is freed once that is on the disk.
  if (DosError r = a.dir.remove(*volume_, ai)) return fail_recover(r);
  std::memcpy(dir.slot(bi), entry, kEntrySize);
  if (DosError r = dir.write_slot(*volume_, bi, SlotStage::Old)) return fail_recover(r);
  if (DosError r = release_chain(old_first)) return r;
  return finish(0);
}

DosError FatDrive::make_dir(const DosPath& path) { return make_directory(path, {}, 0); }

DosError FatDrive::make_directory(const DosPath& path, const std::u16string& long_name, uint8_t case_bits) {
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  ForgetDirs forget{*this};
  Place p;
  if (DosError e = locate(path, p)) return e;  // the root itself: ACCESS_DENIED as it stands
  if (!to_dir_name(path.back(), p.name)) return DOSERR_PATH_NOT_FOUND;
  if (p.index >= 0 || is_device_name(p.name)) return DOSERR_ACCESS_DENIED;
  size_t first = 0;
  if (DosError r = p.dir.make_run(*volume_, long_name_slots(long_name.size()) + 1, first)) return fail_recover(r);
  std::vector<uint32_t> got;
  volume_->allocate(1, 0, got);
  if (got.empty()) return DOSERR_ACCESS_DENIED;
  const uint32_t c = got[0];
  uint16_t t, d;
  now(t, d);
  auto fill = [&](uint8_t* e, const uint8_t* name, uint32_t cluster) {
    new_entry(e, name, DOS_ATTR_DIRECTORY, t, d);
    set_entry_cluster(*volume_, e, cluster);
  };
  uint8_t dot[11], dotdot[11];
  to_dir_form(".", reinterpret_cast<char*>(dot));
  to_dir_form("..", reinterpret_cast<char*>(dotdot));
  std::vector<uint8_t> data(volume_->cluster_bytes(), 0);
  // A cluster is at least one sector of 128 bytes or more: "." and ".."
  // fit (said here, as the compiler cannot know it).
  if (data.size() < 2 * kEntrySize) return DOSERR_GENERAL_FAILURE;
  fill(&data[0], dot, c);
  fill(&data[32], dotdot, p.dir.cluster());
  // Data now, the FAT in the group, then the entry that makes it reachable.
  if (DosError r = volume_->write_data(volume_->cluster_sector(c), volume_->bpb().sectors_per_cluster, data.data()))
    return fail_recover(r);
  uint8_t e[kEntrySize];
  fill(e, p.name, c);
  e[de::kCase] = case_bits;
  size_t i = 0;
  return finish(p.dir.put_entry(*volume_, first, long_name, e, false, i));
}

DosError FatDrive::remove_dir(const DosPath& path) {
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  ForgetDirs forget{*this};
  Place p;
  if (DosError e = locate(path, p)) return e;  // the root itself: ACCESS_DENIED as it stands
  if (p.index < 0) return DOSERR_PATH_NOT_FOUND;
  const size_t i = static_cast<size_t>(p.index);
  const uint8_t* e = p.dir.slot(i);
  if (!(e[de::kAttr] & DOS_ATTR_DIRECTORY)) return DOSERR_PATH_NOT_FOUND;
  if (e[de::kAttr] & DOS_ATTR_READONLY) return DOSERR_ACCESS_DENIED;
  uint32_t c = entry_cluster(*volume_, e);
  if (!volume_->valid_cluster(c)) return DOSERR_GENERAL_FAILURE;
  DirImage child;
  if (DosError r = child.load(*volume_, c)) return r;
  if (!child.empty_dir()) return DOSERR_ACCESS_DENIED;
  if (DosError r = p.dir.remove(*volume_, i)) return fail_recover(r);
  if (DosError r = release_chain(c)) return r;
  return finish(0);
}

DosError FatDrive::set_attributes(const DosPath& path, uint8_t attr) {
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_FILE_NOT_FOUND : e;
  if (p.index < 0) return DOSERR_FILE_NOT_FOUND;
  const size_t i = static_cast<size_t>(p.index);
  uint8_t* e = p.dir.slot(i);
  if (attr & DOS_ATTR_VOLUME) return DOSERR_ACCESS_DENIED;
  if ((attr & DOS_ATTR_DIRECTORY) && !(e[de::kAttr] & DOS_ATTR_DIRECTORY)) return DOSERR_ACCESS_DENIED;
  uint8_t next = static_cast<uint8_t>((e[de::kAttr] & ~kChangeable) | (attr & kChangeable));
  if (next == e[de::kAttr]) return 0;  // nothing to write
  e[de::kAttr] = next;
  return finish(p.dir.write_slot(*volume_, i));
}

DosError FatDrive::set_dir_time(const DosPath& path, uint16_t time, uint16_t date) {
  // Where the program cannot stamp a directory through its sectors (FAT32
  // has no 16-bit parameter block): its entry, then its "." and ".."
  // entries, as the program writes them on FAT12 and FAT16.
  Settle settle{*store_};
  if (DosError e = writable()) return e;
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_PATH_NOT_FOUND : e;
  if (p.index < 0) return DOSERR_PATH_NOT_FOUND;
  const size_t i = static_cast<size_t>(p.index);
  uint8_t* e = p.dir.slot(i);
  if (!(e[de::kAttr] & DOS_ATTR_DIRECTORY)) return DOSERR_PATH_NOT_FOUND;
  const uint32_t c = entry_cluster(*volume_, e);
  if (!volume_->valid_cluster(c)) return DOSERR_GENERAL_FAILURE;
  le_put16(e + de::kTime, time);
  le_put16(e + de::kDate, date);
  if (DosError r = p.dir.write_slot(*volume_, i)) return fail_recover(r);
  DirImage child;
  if (DosError r = child.load(*volume_, c)) return r;
  for (size_t k = 0; k < 2 && k < child.slots(); ++k) {
    uint8_t* dot = child.slot(k);
    if (dot[0] != '.' || !(dot[de::kAttr] & DOS_ATTR_DIRECTORY)) break;
    le_put16(dot + de::kTime, time);
    le_put16(dot + de::kDate, date);
    if (DosError r = child.write_slot(*volume_, k)) return fail_recover(r);
  }
  return finish(0);
}

DosError FatDrive::free_space(FreeSpace& out) {
  if (DosError e = ready()) return e;
  const Bpb& b = volume_->bpb();
  out.bytes_per_sector = b.bytes_per_sector;
  out.sectors_per_cluster = b.sectors_per_cluster;
  out.free_clusters = volume_->free_clusters();
  out.total_clusters = b.cluster_count;
  return 0;
}

DosError FatDrive::get_dpb(std::array<uint8_t, 64>& dpb) {
  if (DosError e = ready()) return e;
  // MS-DOS 7 gives no 16-bit parameter block for a FAT32 drive.
  if (volume_->fat32()) return DOSERR_INVALID_DRIVE;
  const Bpb& b = volume_->bpb();
  dpb.fill(0);
  le_put16(&dpb[0x02], static_cast<uint16_t>(b.bytes_per_sector));
  dpb[0x04] = static_cast<uint8_t>(b.sectors_per_cluster - 1);
  dpb[0x05] = static_cast<uint8_t>(b.cluster_shift);
  le_put16(&dpb[0x06], static_cast<uint16_t>(b.reserved_sectors));
  dpb[0x08] = static_cast<uint8_t>(b.fat_count);
  le_put16(&dpb[0x09], static_cast<uint16_t>(b.root_entries));
  le_put16(&dpb[0x0B], static_cast<uint16_t>(b.first_data_sector));
  le_put16(&dpb[0x0D], static_cast<uint16_t>(volume_->max_cluster()));
  le_put16(&dpb[0x0F], static_cast<uint16_t>(b.sectors_per_fat));
  le_put16(&dpb[0x11], static_cast<uint16_t>(b.first_root_sector));
  // The media byte sits at 17h in MS-DOS 4 and later (16h is the top of a
  // driver pointer that an image drive has not got); both carry it.
  dpb[0x16] = b.media;
  dpb[0x17] = b.media;
  dpb[0x18] = 0;  // accessed
  le_put16(&dpb[0x1D], static_cast<uint16_t>(volume_->next_search()));
  le_put16(&dpb[0x1F], static_cast<uint16_t>(volume_->free_clusters()));
  return 0;
}

DosError FatDrive::read_sectors(uint32_t first, uint32_t count, void* buf) {
  if (DosError e = ready()) return e;
  if (count == 0) return 0;
  DosError e = volume_->read(first, count, buf);
  if (e == 0) volume_->overlay_unwritten(first, count, buf);
  return e;
}

DosError FatDrive::write_sectors(uint32_t first, uint32_t count, const void* buf) {
  Settle settle{*store_};
  if (DosError e = ready()) return e;
  if (count == 0) return 0;
  if (DosError e = volume_->latched()) return fail_recover(e);
  if (DosError e = begin_writes()) return e;
  // What the group holds goes out first, in its order: a sector written
  // directly lands after it, as the writer read it.
  if (DosError e = volume_->commit()) return fail_recover(e);
  const Bpb& b = volume_->bpb();
  // Whether an entry here may now name other clusters than before: then
  // the chains are checked again before the next write.
  bool chains_changed = false;
  if (first + static_cast<uint64_t>(count) > b.first_root_sector && first < b.total_sectors) {
    const uint64_t from = std::max<uint64_t>(first, b.first_root_sector);
    const uint64_t end = std::min<uint64_t>(first + static_cast<uint64_t>(count), b.total_sectors);
    std::vector<uint8_t> old(static_cast<size_t>(end - from) * b.bytes_per_sector);
    const auto* now = static_cast<const uint8_t*>(buf) + (from - first) * b.bytes_per_sector;
    chains_changed = volume_->read(from, static_cast<uint32_t>(end - from), old.data()) != 0 ||
                     !only_stamps_differ(old.data(), now, old.size());
  }
  DosError e = volume_->write(first, count, buf);
  forget_dirs();  // an entry written here may name another cluster
  if (chains_changed || e != 0) checked_generation_ = UINT64_MAX;
  if (e != 0) return fail_recover(e);
  // A write into the FATs changes what the allocator must see.
  if (first < b.first_root_sector && first + static_cast<uint64_t>(count) > b.reserved_sectors &&
      volume_->reload_fat() != 0)
    broken_ = true;
  return finish(0);
}

DosError FatDrive::lock(int level) {
  if (level < 0 || level > 3) return DOSERR_INVALID_FUNCTION;
  if (DosError e = store_->lock()) return e;
  if (lock_level_ >= 0) store_->unlock();  // a new level replaces the old one
  lock_level_ = level;
  return 0;
}

DosError FatDrive::unlock() {
  if (lock_level_ < 0) return DOSERR_INVALID_FUNCTION;
  lock_level_ = -1;
  return store_->unlock();
}

void FatDrive::set_verify(bool on) {
  verify_ = on;
  if (volume_) volume_->set_verify(on);
}

}  // namespace veldo::platform::fat
