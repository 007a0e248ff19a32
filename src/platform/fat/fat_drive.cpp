#include "platform/fat/fat_drive.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/dos/dos.h"
#include "platform/fat/image_drive.h"

namespace veldo::platform {

std::unique_ptr<Drive> open_image_drive(const std::string& file, int partition, std::string& error) {
  return fat::open_fat_image(file, partition, error);
}

}  // namespace veldo::platform

namespace veldo::platform::fat {

namespace {

constexpr uint8_t kChangeable = DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE;

void local_now(uint16_t& time, uint16_t& date) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

// Placed first in every call that may write: when the call ends, its own
// writes count as seen, so only other programs' writes make ready() take
// the FAT in again.
struct Settle {
  ImageStore& store;
  ~Settle() { store.settle(); }
};

// An open file: its entry's place, its cluster list (checked when it was
// opened) and the position. Every write puts data, then the FAT, then the
// entry's size and first cluster on the disk; close adds the stamp.
class FatFile : public DriveFile {
 public:
  FatFile(FatDrive& d, uint64_t esec, size_t eoff, const uint8_t* e, std::vector<uint32_t> clusters, int mode)
      : d_(d), esec_(esec), eoff_(eoff), clusters_(std::move(clusters)), mode_(mode) {
    std::memcpy(name_, e, 11);
    attr_ = e[de::kAttr];
    size_ = get32(e + de::kSize);
    time_ = get16(e + de::kTime);
    date_ = get16(e + de::kDate);
    adate_ = get16(e + de::kAccessDate);
  }

  DosError read(void* buf, uint32_t count, uint32_t& done) override;
  DosError write(const void* buf, uint32_t count, uint32_t& done) override;
  DosError seek(int64_t offset, int origin, uint64_t& position) override;
  DosError get_time(uint16_t& time, uint16_t& date) override {
    time = time_;
    date = date_;
    return closed_ ? DOSERR_INVALID_HANDLE : 0;
  }
  DosError set_time(uint16_t time, uint16_t date) override {
    Settle settle{*d_.store_};
    if (closed_) return DOSERR_INVALID_HANDLE;
    time_ = time;
    date_ = date;
    time_set_ = true;
    return update_entry(true);
  }
  DosError get_access_date(uint16_t& date) override {
    date = adate_;
    return closed_ ? DOSERR_INVALID_HANDLE : 0;
  }
  DosError set_access_date(uint16_t date) override {
    Settle settle{*d_.store_};
    if (closed_) return DOSERR_INVALID_HANDLE;
    adate_ = date;
    return update_entry(true);
  }
  DosError close() override;

 private:
  FatVolume& vol() { return *d_.volume_; }
  // Writes len bytes of data (zeros when data is null) at pos, inside the
  // clusters the file already has.
  DosError put(uint64_t pos, const uint8_t* data, uint64_t len);
  DosError grow_to(uint64_t start, uint64_t end, const uint8_t* data, uint64_t& reached);
  DosError truncate(uint32_t len);
  // Rewrites the entry: size and first cluster; with stamps also time,
  // date, access date and attributes.
  DosError update_entry(bool stamps);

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
  bool closed_ = false;
};

DosError FatFile::read(void* buf, uint32_t count, uint32_t& done) {
  done = 0;
  if (closed_) return DOSERR_INVALID_HANDLE;
  if (mode_ == 1) return DOSERR_ACCESS_DENIED;
  if (DosError e = d_.ready()) return e;
  if (pos_ >= size_) return 0;
  uint64_t left = std::min<uint64_t>(count, size_ - pos_);
  auto* out = static_cast<uint8_t*>(buf);
  const uint32_t cb = vol().cluster_bytes(), bps = vol().bpb().bytes_per_sector;
  std::vector<uint8_t> tmp;
  while (left > 0) {
    size_t ci = static_cast<size_t>(pos_ / cb);
    uint32_t off = static_cast<uint32_t>(pos_ % cb);
    if (ci >= clusters_.size()) return DOSERR_GENERAL_FAILURE;
    if (off == 0 && left >= cb) {
      // Whole clusters, consecutive ones in one read.
      size_t k = 1;
      while (ci + k < clusters_.size() && (k + 1) * static_cast<uint64_t>(cb) <= left &&
             clusters_[ci + k] == clusters_[ci + k - 1] + 1)
        ++k;
      IoStatus s = vol().read(vol().cluster_sector(clusters_[ci]),
                              static_cast<uint32_t>(k * vol().bpb().sectors_per_cluster), out);
      if (s != 0) return s;
      uint64_t n = k * static_cast<uint64_t>(cb);
      out += n, pos_ += n, left -= n, done += static_cast<uint32_t>(n);
      continue;
    }
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(left, cb - off));
    uint32_t s0 = off / bps, s1 = (off + chunk - 1) / bps;
    tmp.resize(static_cast<size_t>(s1 - s0 + 1) * bps);
    IoStatus s = vol().read(vol().cluster_sector(clusters_[ci]) + s0, s1 - s0 + 1, tmp.data());
    if (s != 0) return s;
    std::memcpy(out, tmp.data() + (off - s0 * bps), chunk);
    out += chunk, pos_ += chunk, left -= chunk, done += chunk;
  }
  return 0;
}

DosError FatFile::put(uint64_t pos, const uint8_t* data, uint64_t len) {
  const uint32_t cb = vol().cluster_bytes(), bps = vol().bpb().bytes_per_sector;
  const uint32_t spc = vol().bpb().sectors_per_cluster;
  std::vector<uint8_t> tmp;
  std::vector<uint8_t> zeros;
  while (len > 0) {
    size_t ci = static_cast<size_t>(pos / cb);
    uint32_t off = static_cast<uint32_t>(pos % cb);
    if (ci >= clusters_.size()) return DOSERR_GENERAL_FAILURE;
    if (off == 0 && len >= cb) {
      size_t k = 1;
      while (ci + k < clusters_.size() && (k + 1) * static_cast<uint64_t>(cb) <= len &&
             clusters_[ci + k] == clusters_[ci + k - 1] + 1)
        ++k;
      uint64_t n = k * static_cast<uint64_t>(cb);
      const uint8_t* src = data;
      if (!data) {
        zeros.assign(static_cast<size_t>(n), 0);
        src = zeros.data();
      }
      IoStatus s = vol().write(vol().cluster_sector(clusters_[ci]), static_cast<uint32_t>(k * spc), src);
      if (s != 0) return s;
      if (data) data += n;
      pos += n, len -= n;
      continue;
    }
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(len, cb - off));
    uint32_t s0 = off / bps, s1 = (off + chunk - 1) / bps;
    uint32_t ns = s1 - s0 + 1;
    tmp.resize(static_cast<size_t>(ns) * bps);
    uint64_t first = vol().cluster_sector(clusters_[ci]) + s0;
    // Sectors only partly covered keep their other bytes.
    bool head_partial = off % bps != 0, tail_partial = (off + chunk) % bps != 0;
    if (head_partial || tail_partial) {
      IoStatus s = vol().read(first, ns, tmp.data());
      if (s != 0) return s;
    }
    if (data) {
      std::memcpy(tmp.data() + (off - s0 * bps), data, chunk);
      data += chunk;
    } else {
      std::memset(tmp.data() + (off - s0 * bps), 0, chunk);
    }
    IoStatus s = vol().write(first, ns, tmp.data());
    if (s != 0) return s;
    pos += chunk, len -= chunk;
  }
  return 0;
}

// Writes [start, end) (zeros before start from the old end of file), with
// new clusters as needed; reached tells how far it got (short: volume full).
DosError FatFile::grow_to(uint64_t start, uint64_t end, const uint8_t* data, uint64_t& reached) {
  reached = start;
  const uint32_t cb = vol().cluster_bytes();
  const size_t had = clusters_.size();
  const uint64_t need = (end + cb - 1) / cb;
  if (need > had) {
    std::vector<uint32_t> got;
    vol().allocate(static_cast<uint32_t>(need - had), had ? clusters_.back() : 0, got);
    clusters_.insert(clusters_.end(), got.begin(), got.end());
  }
  uint64_t capacity = clusters_.size() * static_cast<uint64_t>(cb);
  if (capacity < end) end = capacity;
  auto undo = [&](DosError e) {
    clusters_.resize(had);
    return d_.fail_recover(e);
  };
  if (end < start) {
    // Not even room for the gap before the data: nothing changes.
    if (clusters_.size() != had) undo(0);
    return 0;
  }
  if (start > size_) {
    if (DosError e = put(size_, nullptr, start - size_)) return undo(e);
  }
  if (end > start) {
    if (DosError e = put(start, data, end - start)) return undo(e);
  }
  if (clusters_.size() != had) {
    if (DosError e = vol().flush_fat()) return undo(e);
  }
  reached = end;
  uint32_t old_size = size_;
  if (end > size_) size_ = static_cast<uint32_t>(end);
  modified_ = true;
  if (size_ != old_size || clusters_.size() != had) return update_entry(false);
  return 0;
}

DosError FatFile::write(const void* buf, uint32_t count, uint32_t& done) {
  Settle settle{*d_.store_};
  done = 0;
  if (closed_) return DOSERR_INVALID_HANDLE;
  if (mode_ == 0) return DOSERR_ACCESS_DENIED;
  if (DosError e = d_.ready()) return e;
  if (count == 0) {
    modified_ = true;
    if (pos_ == size_) return 0;
    if (pos_ < size_) return truncate(static_cast<uint32_t>(pos_));
    uint64_t reached;
    return grow_to(pos_, pos_, nullptr, reached);
  }
  // A FAT file holds at most 4 GiB - 1 bytes.
  uint64_t end = std::min<uint64_t>(pos_ + count, 0xFFFFFFFFull);
  if (end <= pos_) return 0;
  uint64_t reached;
  DosError e = grow_to(pos_, end, static_cast<const uint8_t*>(buf), reached);
  if (e != 0) return e;
  if (reached > pos_) {
    done = static_cast<uint32_t>(reached - pos_);
    pos_ = reached;
  }
  return 0;
}

DosError FatFile::truncate(uint32_t len) {
  const uint32_t cb = vol().cluster_bytes();
  size_t keep = (static_cast<uint64_t>(len) + cb - 1) / cb;
  size_ = len;
  std::vector<uint32_t> drop(clusters_.begin() + static_cast<long>(std::min(keep, clusters_.size())),
                             clusters_.end());
  clusters_.resize(std::min(keep, clusters_.size()));
  // The entry first: no cluster is freed while an entry still claims it.
  if (DosError e = update_entry(false)) return e;
  if (drop.empty()) return 0;
  if (!clusters_.empty()) vol().set_entry(clusters_.back(), vol().end_mark());
  vol().release(drop);
  if (DosError e = vol().flush_fat()) return d_.fail_recover(e);
  return 0;
}

DosError FatFile::seek(int64_t offset, int origin, uint64_t& position) {
  if (closed_) return DOSERR_INVALID_HANDLE;
  int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : origin == 2 ? size_ : -1;
  if (base < 0) return DOSERR_INVALID_FUNCTION;
  int64_t np = base + offset;
  if (np < 0) return DOSERR_INVALID_FUNCTION;
  pos_ = static_cast<uint64_t>(np);
  position = pos_;
  return 0;
}

DosError FatFile::update_entry(bool stamps) {
  if (DosError e = d_.ready()) return e;
  std::vector<uint8_t> sec(vol().bpb().bytes_per_sector);
  if (IoStatus s = vol().read(esec_, 1, sec.data())) return s;
  uint8_t* e = &sec[eoff_];
  // Deleted or renamed meanwhile: its slot is no longer this file's.
  if (std::memcmp(e, name_, 11) != 0) return 0;
  put16(e + de::kCluster, static_cast<uint16_t>(clusters_.empty() ? 0 : clusters_[0]));
  put32(e + de::kSize, size_);
  if (stamps) {
    put16(e + de::kTime, time_);
    put16(e + de::kDate, date_);
    put16(e + de::kAccessDate, adate_);
    e[de::kAttr] = static_cast<uint8_t>((e[de::kAttr] & ~kChangeable) | (attr_ & kChangeable));
  }
  return vol().write(esec_, 1, sec.data());
}

DosError FatFile::close() {
  Settle settle{*d_.store_};
  if (closed_) return 0;
  closed_ = true;
  if (!modified_) return 0;
  if (!time_set_) d_.now(time_, date_);
  // Read the attributes again: they may have been changed while open.
  std::vector<uint8_t> sec(vol().bpb().bytes_per_sector);
  if (d_.ready() == 0 && vol().read(esec_, 1, sec.data()) == 0 && std::memcmp(&sec[eoff_], name_, 11) == 0)
    attr_ = sec[eoff_ + de::kAttr];
  attr_ |= DOS_ATTR_ARCHIVE;
  return update_entry(true);
}

// ---------------------------------------------------------------------------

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
  volume_ = std::move(v);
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
  // Another program (mtools, an emulator) wrote the image since our last
  // call: take its FAT before ours can allocate over its clusters.
  if (store_->changed_elsewhere()) reset();
  return (broken_ || !volume_) ? DOSERR_GENERAL_FAILURE : 0;
}

DosError FatDrive::fail_recover(DosError e) {
  // The in-memory FAT may hold allocations that never reached the disk.
  if (volume_->reload_fat() != 0) broken_ = true;
  if (e != 0) volume_->mark_all_dirty();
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
  DirImage d;
  for (const std::string& part : path) {
    uint8_t name[11];
    if (!to_dir_name(part, name)) return DOSERR_PATH_NOT_FOUND;
    if (DosError e = d.load(*volume_, cluster)) return e;
    long i = d.find(name);
    if (i < 0) return DOSERR_PATH_NOT_FOUND;
    const uint8_t* e = d.slot(static_cast<size_t>(i));
    if (!(e[de::kAttr] & DOS_ATTR_DIRECTORY)) return DOSERR_PATH_NOT_FOUND;
    uint32_t c = get16(e + de::kCluster);
    if (!volume_->valid_cluster(c)) return DOSERR_GENERAL_FAILURE;
    cluster = c;
  }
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
  return 0;
}

DosError FatDrive::find(const DosPath& dir, const char* pattern, std::vector<DirEntry>& out) {
  out.clear();
  uint32_t cluster;
  if (DosError e = resolve_dir(dir, cluster)) return e;
  DirImage d;
  if (DosError e = d.load(*volume_, cluster)) return e;
  for (size_t i = 0; i < d.slots(); ++i) {
    const uint8_t* e = d.slot(i);
    if (e[0] == 0) break;
    if (!is_live(e)) continue;
    if (match_dir_pattern(e, pattern)) out.push_back(make_dir_entry(e, i, cluster));
  }
  return 0;
}

DosError FatDrive::stat(const DosPath& path, DirEntry& out) {
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_FILE_NOT_FOUND : e;
  if (p.index < 0) return DOSERR_FILE_NOT_FOUND;
  out = make_dir_entry(p.dir.slot(static_cast<size_t>(p.index)), static_cast<size_t>(p.index), p.dir.cluster());
  return 0;
}

bool FatDrive::is_directory(const DosPath& path) {
  uint32_t c;
  return resolve_dir(path, c) == 0;
}

DosError FatDrive::open_entry(Place& p, int mode, std::unique_ptr<DriveFile>& out) {
  const size_t i = static_cast<size_t>(p.index);
  const uint8_t* e = p.dir.slot(i);
  uint32_t first = get16(e + de::kCluster);
  uint32_t size = get32(e + de::kSize);
  std::vector<uint32_t> clusters;
  if (first != 0) {
    if (DosError r = volume_->chain(first, clusters)) return r;
  }
  // A chain too short for the size is a damaged file.
  if (static_cast<uint64_t>(clusters.size()) * volume_->cluster_bytes() < size) return DOSERR_GENERAL_FAILURE;
  out = std::make_unique<FatFile>(*this, p.dir.slot_sector(i), p.dir.slot_offset(i), e, std::move(clusters), mode);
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
  volume_->release(clusters);
  if (DosError e = volume_->flush_fat()) return fail_recover(e);
  return 0;
}

DosError FatDrive::create(const DosPath& path, uint8_t attr, std::unique_ptr<DriveFile>& out) {
  Settle settle{*store_};
  if (attr & (DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY)) return DOSERR_ACCESS_DENIED;
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_PATH_NOT_FOUND : e;
  uint8_t check[11];
  if (!to_dir_name(path.back(), check)) return DOSERR_PATH_NOT_FOUND;
  uint16_t t, d;
  now(t, d);
  attr = static_cast<uint8_t>((attr & kChangeable) | DOS_ATTR_ARCHIVE);
  if (p.index >= 0) {
    // Empty the existing file: the entry first, then its clusters.
    size_t i = static_cast<size_t>(p.index);
    uint8_t* e = p.dir.slot(i);
    if (e[de::kAttr] & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME | DOS_ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
    uint32_t first = get16(e + de::kCluster);
    std::vector<uint32_t> clusters;
    if (first != 0) {
      if (DosError r = volume_->chain(first, clusters)) return r;
    }
    e[de::kAttr] = attr;
    put16(e + de::kTime, t);
    put16(e + de::kDate, d);
    put16(e + de::kCluster, 0);
    put32(e + de::kSize, 0);
    if (DosError r = p.dir.write_slot(*volume_, i)) return r;
    if (DosError r = release_chain(first)) return r;
    return open_entry(p, 2, out);
  }
  long slot = p.dir.free_slot();
  if (slot < 0) {
    if (DosError r = p.dir.grow(*volume_)) return r;
    slot = p.dir.free_slot();
    if (slot < 0) return DOSERR_ACCESS_DENIED;
  }
  size_t i = static_cast<size_t>(slot);
  if (DosError r = p.dir.claim(*volume_, i)) return r;
  uint8_t* e = p.dir.slot(i);
  std::memset(e, 0, kEntrySize);
  std::memcpy(e, p.name, 11);
  e[de::kAttr] = attr;
  put16(e + de::kCreateTime, t);
  put16(e + de::kCreateDate, d);
  put16(e + de::kAccessDate, d);
  put16(e + de::kTime, t);
  put16(e + de::kDate, d);
  if (DosError r = p.dir.write_slot(*volume_, i)) return r;
  p.index = slot;
  return open_entry(p, 2, out);
}

DosError FatDrive::remove(const DosPath& path) {
  Settle settle{*store_};
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_FILE_NOT_FOUND : e;
  if (p.index < 0) return DOSERR_FILE_NOT_FOUND;
  size_t i = static_cast<size_t>(p.index);
  const uint8_t* e = p.dir.slot(i);
  if (e[de::kAttr] & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME | DOS_ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
  uint32_t first = get16(e + de::kCluster);
  std::vector<uint32_t> clusters;
  if (first != 0) {
    if (DosError r = volume_->chain(first, clusters)) return r;  // never free a damaged chain
  }
  if (DosError r = p.dir.remove(*volume_, i)) return r;
  return release_chain(first);
}

DosError FatDrive::rename(const DosPath& from, const DosPath& to) {
  Settle settle{*store_};
  Place a;
  if (DosError e = locate(from, a)) return e == DOSERR_ACCESS_DENIED ? DOSERR_FILE_NOT_FOUND : e;
  if (a.index < 0) return DOSERR_FILE_NOT_FOUND;
  Place b;
  if (DosError e = locate(to, b)) return e == DOSERR_ACCESS_DENIED ? DOSERR_PATH_NOT_FOUND : e;
  uint8_t name[11];
  if (!to_dir_name(to.back(), name)) return DOSERR_PATH_NOT_FOUND;
  if (b.index >= 0) return DOSERR_ACCESS_DENIED;
  const size_t ai = static_cast<size_t>(a.index);
  uint8_t entry[kEntrySize];
  std::memcpy(entry, a.dir.slot(ai), kEntrySize);
  if (a.dir.cluster() == b.dir.cluster()) {
    // In place: the old long name no longer fits the new short one.
    if (DosError r = a.dir.drop_long_name(*volume_, ai)) return r;
    std::memcpy(a.dir.slot(ai), name, 11);
    return a.dir.write_slot(*volume_, ai);
  }
  // MS-DOS renames directories but does not move them.
  if (entry[de::kAttr] & DOS_ATTR_DIRECTORY) return DOSERR_ACCESS_DENIED;
  long slot = b.dir.free_slot();
  if (slot < 0) {
    if (DosError r = b.dir.grow(*volume_)) return r;
    slot = b.dir.free_slot();
    if (slot < 0) return DOSERR_ACCESS_DENIED;
  }
  const size_t bi = static_cast<size_t>(slot);
  if (DosError r = b.dir.claim(*volume_, bi)) return r;
  // The old entry goes first: an interruption loses the file's clusters
  // at worst, and never leaves two entries sharing them.
  if (DosError r = a.dir.remove(*volume_, ai)) return r;
  std::memcpy(b.dir.slot(bi), entry, kEntrySize);
  std::memcpy(b.dir.slot(bi), name, 11);
  return b.dir.write_slot(*volume_, bi);
}

DosError FatDrive::make_dir(const DosPath& path) {
  Settle settle{*store_};
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_ACCESS_DENIED : e;
  if (!to_dir_name(path.back(), p.name)) return DOSERR_PATH_NOT_FOUND;
  if (p.index >= 0) return DOSERR_ACCESS_DENIED;
  long slot = p.dir.free_slot();
  if (slot < 0) {
    if (DosError r = p.dir.grow(*volume_)) return r;
    slot = p.dir.free_slot();
    if (slot < 0) return DOSERR_ACCESS_DENIED;
  }
  const size_t i = static_cast<size_t>(slot);
  std::vector<uint32_t> got;
  volume_->allocate(1, 0, got);
  if (got.empty()) return DOSERR_ACCESS_DENIED;
  const uint32_t c = got[0];
  uint16_t t, d;
  now(t, d);
  auto fill = [&](uint8_t* e, const char* n, uint32_t cluster) {
    std::memset(e, 0, kEntrySize);
    std::memset(e, ' ', 11);
    std::memcpy(e, n, std::strlen(n));
    e[de::kAttr] = DOS_ATTR_DIRECTORY;
    put16(e + de::kCreateTime, t);
    put16(e + de::kCreateDate, d);
    put16(e + de::kAccessDate, d);
    put16(e + de::kTime, t);
    put16(e + de::kDate, d);
    put16(e + de::kCluster, static_cast<uint16_t>(cluster));
  };
  std::vector<uint8_t> data(volume_->cluster_bytes(), 0);
  fill(&data[0], ".", c);
  fill(&data[32], "..", p.dir.cluster());
  // Data, then the FAT, then the entry that makes it reachable.
  DosError r = volume_->write(volume_->cluster_sector(c), volume_->bpb().sectors_per_cluster, data.data());
  if (r == 0) r = volume_->flush_fat();
  if (r != 0) return fail_recover(r);
  if (DosError r2 = p.dir.claim(*volume_, i)) return r2;
  uint8_t* e = p.dir.slot(i);
  fill(e, "", c);
  std::memcpy(e, p.name, 11);
  return p.dir.write_slot(*volume_, i);
}

DosError FatDrive::remove_dir(const DosPath& path) {
  Settle settle{*store_};
  Place p;
  if (DosError e = locate(path, p)) return e == DOSERR_ACCESS_DENIED ? DOSERR_ACCESS_DENIED : e;
  if (p.index < 0) return DOSERR_PATH_NOT_FOUND;
  const size_t i = static_cast<size_t>(p.index);
  const uint8_t* e = p.dir.slot(i);
  if (!(e[de::kAttr] & DOS_ATTR_DIRECTORY)) return DOSERR_PATH_NOT_FOUND;
  if (e[de::kAttr] & DOS_ATTR_READONLY) return DOSERR_ACCESS_DENIED;
  uint32_t c = get16(e + de::kCluster);
  if (!volume_->valid_cluster(c)) return DOSERR_GENERAL_FAILURE;
  DirImage child;
  if (DosError r = child.load(*volume_, c)) return r;
  if (!child.empty_dir()) return DOSERR_ACCESS_DENIED;
  if (DosError r = p.dir.remove(*volume_, i)) return r;
  return release_chain(c);
}

DosError FatDrive::set_attributes(const DosPath& path, uint8_t attr) {
  Settle settle{*store_};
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
  return p.dir.write_slot(*volume_, i);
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
  const Bpb& b = volume_->bpb();
  dpb.fill(0);
  put16(&dpb[0x02], static_cast<uint16_t>(b.bytes_per_sector));
  dpb[0x04] = static_cast<uint8_t>(b.sectors_per_cluster - 1);
  dpb[0x05] = static_cast<uint8_t>(b.cluster_shift);
  put16(&dpb[0x06], static_cast<uint16_t>(b.reserved_sectors));
  dpb[0x08] = static_cast<uint8_t>(b.fat_count);
  put16(&dpb[0x09], static_cast<uint16_t>(b.root_entries));
  put16(&dpb[0x0B], static_cast<uint16_t>(b.first_data_sector));
  put16(&dpb[0x0D], static_cast<uint16_t>(volume_->max_cluster()));
  put16(&dpb[0x0F], static_cast<uint16_t>(b.sectors_per_fat));
  put16(&dpb[0x11], static_cast<uint16_t>(b.first_root_sector));
  // The media byte sits at 17h in MS-DOS 4 and later (16h is the top of a
  // driver pointer that an image drive has not got); both carry it.
  dpb[0x16] = b.media;
  dpb[0x17] = b.media;
  dpb[0x18] = 0;  // accessed
  put16(&dpb[0x1D], static_cast<uint16_t>(volume_->next_search()));
  put16(&dpb[0x1F], static_cast<uint16_t>(volume_->free_clusters()));
  return 0;
}

DosError FatDrive::read_sectors(uint32_t first, uint32_t count, void* buf) {
  if (DosError e = ready()) return e;
  if (count == 0) return 0;
  return volume_->read(first, count, buf);
}

DosError FatDrive::write_sectors(uint32_t first, uint32_t count, const void* buf) {
  Settle settle{*store_};
  if (DosError e = ready()) return e;
  if (count == 0) return 0;
  DosError e = volume_->write(first, count, buf);
  const Bpb& b = volume_->bpb();
  // A write into the FATs changes what the allocator must see.
  if (first < b.first_root_sector && first + static_cast<uint64_t>(count) > b.reserved_sectors)
    fail_recover(0);
  return e;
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
