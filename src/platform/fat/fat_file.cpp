#include "platform/fat/fat_file.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/fat/fat_directory.h"
#include "platform/fat/fat_drive.h"

namespace veldo::platform::fat {

namespace {

// The most zeros written in one call when a write past the end fills the gap.
constexpr size_t kZeroRunBytes = 256 * 1024;

// How many whole clusters from index ci on lie one after another on the
// disk and fit in len bytes; at least one (len holds a whole cluster).
size_t whole_run(const std::vector<uint32_t>& clusters, size_t ci, uint32_t cb, uint64_t len) {
  size_t k = 1;
  while (ci + k < clusters.size() && (k + 1) * static_cast<uint64_t>(cb) <= len &&
         clusters[ci + k] == clusters[ci + k - 1] + 1)
    ++k;
  return k;
}

}  // namespace

FatFile::FatFile(FatDrive& d, uint64_t esec, size_t eoff, const uint8_t* e, std::vector<uint32_t> clusters,
                 int mode)
    : d_(d), esec_(esec), eoff_(eoff), clusters_(std::move(clusters)), mode_(mode) {
  init(e);
  d_.open_files_.push_back(this);
}

FatFile::~FatFile() { std::erase(d_.open_files_, this); }

FatVolume& FatFile::vol() { return *d_.volume_; }

DosError FatFile::set_time(uint16_t time, uint16_t date) {
  Settle settle{*d_.store_};
  if (closed_) return DOSERR_INVALID_HANDLE;
  time_ = time;
  date_ = date;
  time_set_ = true;
  // The entry takes the stamp at close, as MS-DOS writes it from the open
  // file's table: one write of the entry for the whole file.
  entry_due_ = true;
  return 0;
}

DosError FatFile::set_access_date(uint16_t date) {
  Settle settle{*d_.store_};
  if (closed_) return DOSERR_INVALID_HANDLE;
  adate_ = date;
  entry_due_ = true;
  return 0;
}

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
      const size_t k = whole_run(clusters_, ci, cb, left);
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
      size_t k = whole_run(clusters_, ci, cb, len);
      const uint8_t* src = data;
      if (!data) {
        // Zeros go out a bounded run at a time: a gap can be most of the
        // volume, its buffer must not be.
        k = std::min(k, std::max<size_t>(1, kZeroRunBytes / cb));
        if (zeros.size() < k * static_cast<size_t>(cb)) zeros.assign(k * static_cast<size_t>(cb), 0);
        src = zeros.data();
      }
      uint64_t n = k * static_cast<uint64_t>(cb);
      IoStatus s = vol().write_data(vol().cluster_sector(clusters_[ci]), static_cast<uint32_t>(k * spc), src);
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
    IoStatus s = vol().write_data(first, ns, tmp.data());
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
    // The write failed and latched the volume: nothing more is written
    // this batch, so what was allocated is never linked on the disk.
    clusters_.resize(had);
    return d_.fail_recover(e);
  };
  if (end < start) {
    // Not even room for the gap before the data: nothing changes.
    if (clusters_.size() != had) {
      std::vector<uint32_t> got(clusters_.begin() + static_cast<long>(had), clusters_.end());
      vol().release(got);
      if (had > 0) vol().set_entry(clusters_[had - 1], vol().end_mark());
      clusters_.resize(had);
    }
    return 0;
  }
  if (start > size_) {
    if (DosError e = put(size_, nullptr, start - size_)) return undo(e);
  }
  if (end > start) {
    if (DosError e = put(start, data, end - start)) return undo(e);
  }
  // The FAT reaches the disk with the group, before the entry: until then
  // the new clusters are at worst lost ones, and a file written in many
  // steps costs one FAT write per copy.
  if (clusters_.size() != had) fat_due_ = true;
  reached = end;
  if (end > size_) size_ = static_cast<uint32_t>(end);
  modified_ = true;
  // The new size and first cluster reach the entry at close (or at a
  // truncation), after the data and the FAT: cut off before, the file
  // keeps its old size and what it gained is at worst lost clusters.
  return 0;
}

DosError FatFile::write(const void* buf, uint32_t count, uint32_t& done) {
  Settle settle{*d_.store_};
  done = 0;
  if (closed_) return DOSERR_INVALID_HANDLE;
  if (mode_ == 0) return DOSERR_ACCESS_DENIED;
  if (DosError e = d_.writable()) return e;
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
  // The entry first, on the disk: no cluster is freed (and no chain cut
  // short) while an entry still claims it.
  if (DosError e = update_entry(false, SlotStage::Old)) return d_.fail_recover(e);
  if (drop.empty()) return d_.finish(0);
  if (DosError e = vol().commit()) return d_.fail_recover(e);
  if (!clusters_.empty()) vol().set_entry(clusters_.back(), vol().end_mark());
  vol().release(drop);
  return d_.finish(0);
}

DosError FatFile::seek(int64_t offset, int origin, uint64_t& position) {
  if (closed_) return DOSERR_INVALID_HANDLE;
  int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : origin == 2 ? size_ : -1;
  if (base < 0) return DOSERR_INVALID_FUNCTION;
  // Before the start, or past what a file position can hold.
  int64_t np;
  if (__builtin_add_overflow(base, offset, &np) || np < 0) return DOSERR_INVALID_FUNCTION;
  pos_ = static_cast<uint64_t>(np);
  position = pos_;
  return 0;
}

void FatFile::after_fat_reload() {
  // The FAT was read again from the disk: the links of clusters not yet
  // written out are put back. A cluster free there, or the end of the chain
  // as it was written last, takes its link again; one that links elsewhere
  // was taken by another program meanwhile, and the file ends before it.
  FatVolume& v = vol();
  for (size_t i = 0; i < clusters_.size(); ++i) {
    const uint32_t c = clusters_[i];
    const bool last = i + 1 == clusters_.size();
    const uint32_t link = last ? v.end_mark() : clusters_[i + 1];
    const uint32_t now = v.entry(c);
    if (now == link || (last && v.is_end(now))) continue;
    if (now == 0 || v.is_end(now)) {
      v.set_entry(c, link);
      fat_due_ = true;
      continue;
    }
    clusters_.resize(i);
    if (i > 0) v.set_entry(clusters_[i - 1], v.end_mark());
    size_ = static_cast<uint32_t>(std::min<uint64_t>(size_, i * static_cast<uint64_t>(v.cluster_bytes())));
    fat_due_ = true;
    return;
  }
}

DosError FatFile::update_entry(bool stamps, SlotStage stage) {
  // The callers (write, close) made the drive ready. The FAT changes of
  // the file go out with the group, before the entry.
  fat_due_ = false;
  std::vector<uint8_t> sec(vol().bpb().bytes_per_sector);
  if (IoStatus s = vol().read_dir_sectors(esec_, 1, sec.data())) return s;
  uint8_t* e = &sec[eoff_];
  // Deleted or renamed meanwhile: its slot is no longer this file's.
  if (std::memcmp(e, name_, 11) != 0) return 0;
  set_entry_cluster(vol(), e, clusters_.empty() ? 0 : clusters_[0]);
  le_put32(e + de::kSize, size_);
  if (stamps) {
    le_put16(e + de::kTime, time_);
    le_put16(e + de::kDate, date_);
    le_put16(e + de::kAccessDate, adate_);
    e[de::kAttr] = static_cast<uint8_t>((e[de::kAttr] & ~kChangeable) | (attr_ & kChangeable));
  }
  if (DosError l = vol().latched()) return l;
  vol().stage_slot(esec_, eoff_, e, stage);
  return 0;
}

DosError FatFile::close() {
  Settle settle{*d_.store_};
  if (closed_) return 0;
  closed_ = true;
  if (!modified_ && !entry_due_) return 0;
  if (modified_ && !time_set_) d_.now(time_, date_);
  // Read the attributes again: they may have been changed while open.
  std::vector<uint8_t> sec(vol().bpb().bytes_per_sector);
  if (DosError e = d_.writable()) return e;
  if (vol().read_dir_sectors(esec_, 1, sec.data()) == 0 && std::memcmp(&sec[eoff_], name_, 11) == 0)
    attr_ = sec[eoff_ + de::kAttr];
  if (modified_) attr_ |= DOS_ATTR_ARCHIVE;
  return d_.finish(update_entry(true, SlotStage::New));
}

}  // namespace veldo::platform::fat
