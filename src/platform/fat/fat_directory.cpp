#include "platform/fat/fat_directory.h"

#include <algorithm>
#include <cstring>

#include "platform/common/long_names.h"
#include "platform/common/sjis.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"

namespace veldo::platform::fat {

namespace {

bool forbidden(uint8_t c) { return c < 0x20 || std::strchr("\"*+,./:;<=>?[\\]| ", c) != nullptr; }

// Whether bytes [from, to) of s make one part of a name that fits in room
// bytes: no byte MS-DOS refuses, two-byte characters whole.
bool part_ok(const std::string& s, size_t from, size_t to, size_t room) {
  if (to - from > room) return false;
  for (size_t i = from; i < to; ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (veldo::sjis::is_lead(c)) {
      if (i + 1 >= to || !veldo::sjis::is_trail(static_cast<uint8_t>(s[i + 1]))) return false;
      ++i;
      continue;
    }
    if (forbidden(c)) return false;
  }
  return true;
}

// The stored name as it is shown and matched: a first byte 05h stands for
// E5h.
void shown_name(const uint8_t* e, char n[11]) {
  std::memcpy(n, e, 11);
  if (n[0] == 0x05) n[0] = static_cast<char>(kDeleted);
}

}  // namespace

bool to_dir_name(const std::string& name, uint8_t out[11]) {
  std::memset(out, ' ', 11);
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = std::string::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(name[i]);
    if (veldo::sjis::is_lead(c)) {
      ++i;
      continue;
    }
    if (c == '.') {
      if (dot != std::string::npos) return false;
      dot = i;
    }
  }
  size_t base_end = dot == std::string::npos ? name.size() : dot;
  if (base_end == 0) return false;
  if (!part_ok(name, 0, base_end, 8)) return false;
  if (dot != std::string::npos && !part_ok(name, dot + 1, name.size(), 3)) return false;
  to_dir_form(veldo::sjis::upper(name), reinterpret_cast<char*>(out));
  if (out[0] == kDeleted) out[0] = 0x05;
  return true;
}

bool is_device_name(const uint8_t* stored) {
  static const char* const kDevices[] = {"CON", "NUL", "AUX", "PRN", "CLOCK$"};
  std::string base(reinterpret_cast<const char*>(stored), 8);
  base.erase(base.find_last_not_of(' ') + 1);
  for (const char* d : kDevices) {
    if (base == d) return true;
  }
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

std::string from_dir_name(const uint8_t* e) {
  static const char kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static const char kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (std::memcmp(e, kDot, 11) == 0) return ".";
  if (std::memcmp(e, kDotDot, 11) == 0) return "..";
  char n[11];
  shown_name(e, n);
  // A label may hold blanks and any case; a name is listed so that no path
  // built from it can mean another entry.
  if (e[de::kAttr] & DOS_ATTR_VOLUME) return from_dir_form(n);
  return listed_name(n);
}

bool match_dir_pattern(const uint8_t* e, const char* pattern) {
  char n[11];
  shown_name(e, n);
  return match_dir_form(pattern, n);
}

uint8_t long_name_checksum(const uint8_t* n) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + n[i]);
  return sum;
}

bool is_live(const uint8_t* e) { return e[0] != 0 && e[0] != kDeleted && e[de::kAttr] != kAttrLongName; }

DirEntry make_dir_entry(const uint8_t* e, size_t index, uint32_t dir_cluster) {
  DirEntry d;
  d.name = from_dir_name(e);
  d.attr = e[de::kAttr];
  d.time = le_get16(e + de::kTime);
  d.date = le_get16(e + de::kDate);
  d.size = (d.attr & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME)) ? 0 : le_get32(e + de::kSize);
  d.index = static_cast<uint16_t>(index);
  d.dir_cluster = static_cast<uint16_t>(dir_cluster);
  if (!(d.attr & DOS_ATTR_VOLUME)) d.case_bits = e[de::kCase] & (kCaseLowerBase | kCaseLowerExt);
  return d;
}

DosError DirImage::load(FatVolume& v, uint32_t cluster) {
  const Bpb& b = v.bpb();
  cluster_ = cluster;
  sector_size_ = b.bytes_per_sector;
  sectors_.clear();
  clusters_.clear();
  if (cluster == 0 && !v.fat32()) {
    for (uint32_t s = 0; s < b.root_sectors; ++s) sectors_.push_back(b.first_root_sector + s);
  } else {
    DosError e = v.chain(cluster == 0 ? b.root_cluster : cluster, clusters_);
    if (e != 0) return e;
    for (uint32_t c : clusters_) {
      for (uint32_t s = 0; s < b.sectors_per_cluster; ++s) sectors_.push_back(v.cluster_sector(c) + s);
      if (sectors_.size() * sector_size_ / kEntrySize >= kMaxSlots) break;
    }
  }
  bytes_.assign(sectors_.size() * sector_size_, 0);
  // Read runs of consecutive sectors in one call each.
  for (size_t i = 0; i < sectors_.size();) {
    size_t j = i + 1;
    while (j < sectors_.size() && sectors_[j] == sectors_[j - 1] + 1) ++j;
    IoStatus s = v.read_dir_sectors(sectors_[i], static_cast<uint32_t>(j - i), &bytes_[i * sector_size_]);
    if (s != 0) return s;
    i = j;
  }
  if (bytes_.size() > kMaxSlots * kEntrySize) bytes_.resize(kMaxSlots * kEntrySize);
  return 0;
}

DosError DirImage::write_slot(FatVolume& v, size_t i, SlotStage stage) {
  if (DosError e = v.latched()) return e;
  size_t s = i * kEntrySize / sector_size_;
  v.stage_sector(sectors_[s], &bytes_[s * sector_size_], stage);
  return 0;
}

void DirImage::hold_slot(FatVolume& v, size_t i) {
  size_t s = i * kEntrySize / sector_size_;
  v.hold_sector(sectors_[s], &bytes_[s * sector_size_], slot_offset(i));
}

long DirImage::find_stored(const uint8_t* name) const {
  for (size_t i = 0; i < slots(); ++i) {
    const uint8_t* e = slot(i);
    if (e[0] == 0) break;
    if (!is_live(e) || (e[de::kAttr] & DOS_ATTR_VOLUME)) continue;
    if (std::memcmp(e, name, 11) == 0) return static_cast<long>(i);
  }
  return -1;
}

long DirImage::find(const uint8_t* name) const {
  long i = find_stored(name);
  if (i >= 0) return i;
  for (const auto& [at, stand_in] : stand_in_names()) {
    uint8_t stored[11];
    if (to_dir_name(stand_in, stored) && std::memcmp(stored, name, 11) == 0) return static_cast<long>(at);
  }
  return -1;
}

bool DirImage::may_stand_in(size_t i) const {
  if (i == 0 || slot(i - 1)[de::kAttr] != kAttrLongName) return false;
  const uint8_t* e = slot(i);
  for (int k = 0; k < 11; ++k) {
    if (e[k] >= 0x80 || (e[k] >= 'a' && e[k] <= 'z') || e[k] < 0x20) return true;
  }
  return false;
}

std::vector<std::pair<size_t, std::string>> DirImage::stand_in_names() const {
  std::vector<std::pair<size_t, std::string>> out;
  std::vector<size_t> need;
  for (size_t i = 0; i < slots(); ++i) {
    const uint8_t* e = slot(i);
    if (e[0] == 0) break;
    if (!is_live(e) || (e[de::kAttr] & DOS_ATTR_VOLUME) || !may_stand_in(i)) continue;
    if (from_dir_name(e).find(static_cast<char>(DOS_NAME_REFUSED_BYTE)) == std::string::npos) continue;
    if (!long_name(i).empty()) need.push_back(i);
  }
  for (size_t i : need) {
    std::string alias = make_alias(long_name(i), [&](const std::string& n) {
      uint8_t stored[11];
      if (!to_dir_name(n, stored) || is_device_name(stored) || find_stored(stored) >= 0) return true;
      for (const auto& taken : out) {
        if (taken.second == n) return true;
      }
      return false;
    });
    if (!alias.empty()) out.emplace_back(i, std::move(alias));
  }
  return out;
}

long DirImage::free_slot(const FatVolume& v) const {
  for (size_t i = 0; i < slots(); ++i) {
    if (slot_takeable(v, i)) return static_cast<long>(i);
  }
  return -1;
}

bool DirImage::slot_takeable(const FatVolume& v, size_t i) const {
  const uint8_t* e = slot(i);
  return (e[0] == 0 || e[0] == kDeleted) && v.slot_free_on_disk(slot_sector(i), slot_offset(i));
}

DosError DirImage::grow(FatVolume& v) {
  if (clusters_.empty()) return DOSERR_ACCESS_DENIED;  // a FAT12/FAT16 root is fixed
  if (slots() >= kMaxSlots) return DOSERR_ACCESS_DENIED;
  std::vector<uint32_t> got;
  v.allocate(1, 0, got);  // linked below, after its data is on the disk
  if (got.empty()) return DOSERR_ACCESS_DENIED;
  uint32_t c = got[0];
  std::vector<uint8_t> zero(v.cluster_bytes(), 0);
  // The zeros go out now; the link is in the group's FAT, on the disk
  // before any entry the new cluster takes.
  if (DosError e = v.write_data(v.cluster_sector(c), v.bpb().sectors_per_cluster, zero.data())) return e;
  v.set_entry(clusters_.back(), c);
  return load(v, cluster_);
}

DosError DirImage::make_room(FatVolume& v, size_t& out) {
  long s = free_slot(v);
  if (s < 0) {
    DosError grown = grow(v);
    if (grown != 0 && !commit_for_freed_slots(v)) return grown;
    if (grown != 0) {
      if (DosError r = v.commit()) return r;
    }
    s = free_slot(v);
    if (s < 0) return DOSERR_ACCESS_DENIED;
  }
  out = static_cast<size_t>(s);
  return 0;
}

size_t DirImage::long_parts(size_t i) const {
  const uint8_t sum = long_name_checksum(slot(i));
  // The long-name parts stand right before their short entry, the part
  // numbered 1 nearest to it.
  size_t count = 0;
  for (size_t j = i; j > 0; --j) {
    const uint8_t* p = slot(j - 1);
    if (p[de::kAttr] != kAttrLongName || p[0] == kDeleted || p[0] == 0 || p[13] != sum) break;
    if ((p[0] & 0x1F) != i - (j - 1)) break;
    ++count;
    if (p[0] & 0x40) break;  // the part written first: the whole name seen
  }
  return count;
}

DosError DirImage::drop_long_name(FatVolume& v, size_t i) {
  const size_t first = i - long_parts(i);
  size_t last_written = SIZE_MAX;
  for (size_t j = first; j < i; ++j) slot(j)[0] = kDeleted;
  for (size_t j = first; j < i; ++j) {
    size_t s = j * kEntrySize / sector_size_;
    if (s == last_written) continue;
    DosError r = write_slot(v, j);
    if (r != 0) return r;
    last_written = s;
  }
  return 0;
}

DosError DirImage::remove(FatVolume& v, size_t i) {
  // The short entry goes first, its parts (those in other sectors) after it.
  const size_t first = i - long_parts(i);
  for (size_t j = first; j <= i; ++j) slot(j)[0] = kDeleted;
  // The old stage: after the group's new entries (a move's new entry
  // first) are on the disk.
  return write_around(v, first, i, SlotStage::Old);
}

DosError DirImage::make_run(FatVolume& v, size_t count, size_t& first) {
  for (;;) {
    size_t run = 0;
    bool past_end = false;
    for (size_t i = 0; i < slots(); ++i) {
      const uint8_t* e = slot(i);
      if (e[0] == 0) past_end = true;
      if ((past_end || e[0] == kDeleted) && v.slot_free_on_disk(slot_sector(i), slot_offset(i))) {
        if (++run == count) {
          first = i + 1 - count;
          return 0;
        }
      } else {
        run = 0;
      }
    }
    // Slots the group freed are taken again only once that is on the
    // disk: a directory that cannot grow (a fixed root, a full volume)
    // commits first.
    DosError grown = grow(v);
    if (grown == 0) continue;
    if (!commit_for_freed_slots(v)) return grown;
    if (DosError r = v.commit()) return r;
  }
}

void DirImage::fill_parts(size_t i, const std::u16string& name, uint8_t sum) {
  static const int kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const size_t parts = long_name_slots(name.size());
  for (size_t k = 0; k < parts; ++k) {
    // Part k+1 (units 13k to 13k+12) stands k+1 slots before the entry.
    uint8_t* p = slot(i - 1 - k);
    std::memset(p, 0, kEntrySize);
    p[0] = static_cast<uint8_t>((k + 1) | (k + 1 == parts ? 0x40 : 0));
    p[de::kAttr] = kAttrLongName;
    p[13] = sum;
    for (size_t u = 0; u < 13; ++u) {
      const size_t at = 13 * k + u;
      // The name ends with one NUL unit, the rest of its part FFFFh.
      const uint16_t unit = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
      le_put16(p + kUnits[u], unit);
    }
  }
}

bool DirImage::commit_for_freed_slots(const FatVolume& v) const {
  if (!v.holds_writes()) return false;
  for (size_t i = 0; i < slots(); ++i) {
    const uint8_t b = slot(i)[0];
    if ((b == 0 || b == kDeleted) && !v.slot_free_on_disk(slot_sector(i), slot_offset(i))) return true;
  }
  return false;
}

DosError DirImage::write_around(FatVolume& v, size_t first, size_t i, SlotStage stage) {
  if (DosError r = write_slot(v, i, stage)) return r;
  const size_t short_sector = i * kEntrySize / sector_size_;
  size_t last_written = short_sector;
  for (size_t j = first; j < i; ++j) {
    size_t s = j * kEntrySize / sector_size_;
    if (s == short_sector || s == last_written) continue;
    if (DosError r = write_slot(v, j, stage)) return r;
    last_written = s;
  }
  return 0;
}

DosError DirImage::set_short_name(FatVolume& v, size_t i, const uint8_t* name, uint8_t case_bits) {
  const size_t first = i - long_parts(i);
  for (size_t j = first; j < i; ++j) slot(j)[0] = kDeleted;
  std::memcpy(slot(i), name, 11);
  slot(i)[de::kCase] = static_cast<uint8_t>((slot(i)[de::kCase] & ~(kCaseLowerBase | kCaseLowerExt)) | case_bits);
  return write_around(v, first, i);
}

bool DirImage::in_place_slot(const FatVolume& v, size_t i, size_t parts, size_t& y) const {
  const size_t old_first = i - long_parts(i);
  const size_t sector = i * kEntrySize / sector_size_;
  size_t end = slots();
  for (size_t k = 0; k < slots(); ++k) {
    if (slot(k)[0] == 0) {
      end = k;
      break;
    }
  }
  auto usable = [&](size_t k) {
    if (k >= old_first && k <= i) return true;
    return (k >= end || slot(k)[0] == kDeleted) && v.slot_free_on_disk(slot_sector(k), slot_offset(k));
  };
  // The short entry stays in its sector, so that one write puts the new
  // name in the place of the old one.
  for (size_t at = i; at <= i + parts && at < slots(); ++at) {
    if (at * kEntrySize / sector_size_ != sector) break;
    if (at < parts) continue;
    bool ok = true;
    for (size_t k = at - parts; k <= at && ok; ++k) ok = usable(k);
    if (ok) {
      y = at;
      return true;
    }
  }
  return false;
}

DosError DirImage::rename_in_place(FatVolume& v, size_t i, size_t y, const uint8_t* name, uint8_t case_bits,
                                   const std::u16string& long_name) {
  const size_t old_first = i - long_parts(i);
  const size_t parts = long_name_slots(long_name.size());
  const size_t first = std::min(old_first, y - parts);
  const size_t short_sector = i * kEntrySize / sector_size_;
  uint8_t entry[kEntrySize];
  std::memcpy(entry, slot(i), kEntrySize);
  std::memcpy(entry, name, 11);
  entry[de::kCase] = static_cast<uint8_t>((entry[de::kCase] & ~(kCaseLowerBase | kCaseLowerExt)) | case_bits);
  // Past the end marker, slots may hold anything: the slot after the new
  // entry becomes the end first.
  bool reaches_end = false;
  for (size_t k = i + 1; k <= y; ++k) reaches_end = reaches_end || slot(k)[0] == 0;
  if (reaches_end && y + 1 < slots() && slot(y + 1)[0] != 0) {
    slot(y + 1)[0] = 0;
    if (DosError r = write_slot(v, y + 1)) return r;
  }
  // The slots as the rename leaves them.
  std::vector<uint8_t> old_bytes(slot(first), slot(first) + (y + 1 - first) * kEntrySize);
  for (size_t k = first; k <= y; ++k) slot(k)[0] = kDeleted;
  fill_parts(y, long_name, long_name_checksum(entry));
  std::memcpy(slot(y), entry, kEntrySize);
  std::vector<uint8_t> final_bytes(slot(first), slot(first) + (y + 1 - first) * kEntrySize);
  const bool one_sector = first * kEntrySize / sector_size_ == short_sector;
  if (one_sector) return write_slot(v, y);  // one write: the old name or the new one
  // Several sectors: the old parts go first with the short entry as it was
  // (the parts left elsewhere then have no entry after them), then the new
  // parts of the other sectors, which have none yet either; last the short
  // entry's sector takes the new entry and its parts in one write (staged
  // after the others, with the group's old entries).
  std::memcpy(slot(first), old_bytes.data(), old_bytes.size());
  for (size_t k = old_first; k < i; ++k) slot(k)[0] = kDeleted;
  if (DosError r = write_slot(v, i)) return r;
  size_t last_written = SIZE_MAX;
  for (size_t k = first; k <= y; ++k) {
    const size_t s = k * kEntrySize / sector_size_;
    if (s == short_sector) continue;
    std::memcpy(slot(k), &final_bytes[(k - first) * kEntrySize], kEntrySize);
  }
  for (size_t k = first; k <= y; ++k) {
    const size_t s = k * kEntrySize / sector_size_;
    if (s == short_sector || s == last_written) continue;
    if (DosError r = write_slot(v, k)) return r;
    last_written = s;
  }
  std::memcpy(slot(first), final_bytes.data(), final_bytes.size());
  return write_slot(v, y, SlotStage::Old);
}

DosError DirImage::put_entry(FatVolume& v, size_t first, const std::u16string& name, const uint8_t* entry, bool hold,
                             size_t& index) {

  const size_t parts = long_name_slots(name.size());
  const size_t i = first + parts;
  // Past the end marker, slots may hold anything: the slot after the run
  // becomes the end before the run is filled.
  bool reaches_end = false;
  for (size_t j = first; j <= i; ++j) reaches_end = reaches_end || slot(j)[0] == 0;
  if (reaches_end && i + 1 < slots() && slot(i + 1)[0] != 0) {
    slot(i + 1)[0] = 0;
    if (DosError r = write_slot(v, i + 1)) return r;
  }
  fill_parts(i, name, long_name_checksum(entry));
  std::memcpy(slot(i), entry, kEntrySize);
  const size_t short_sector = i * kEntrySize / sector_size_;
  size_t last_written = SIZE_MAX;
  for (size_t j = first; j < i; ++j) {
    size_t s = j * kEntrySize / sector_size_;
    if (s == short_sector || s == last_written) continue;
    if (DosError r = write_slot(v, j)) return r;
    last_written = s;
  }
  index = i;
  if (hold) {
    hold_slot(v, i);
    return 0;
  }
  return write_slot(v, i);
}

bool DirImage::name_taken(const std::string& dos_name) const {
  uint8_t stored[11];
  if (!to_dir_name(dos_name, stored) || is_device_name(stored)) return true;
  return find(stored) >= 0;
}

DosError DirImage::claim(FatVolume& v, size_t i) {
  if (slot(i)[0] != 0 || i + 1 >= slots() || slot(i + 1)[0] == 0) return 0;
  // Whatever lies past the end marker must stay past it.
  slot(i + 1)[0] = 0;
  return write_slot(v, i + 1);
}

bool DirImage::empty_dir() const {
  for (size_t i = 0; i < slots(); ++i) {
    const uint8_t* e = slot(i);
    if (e[0] == 0) break;
    if (e[0] == kDeleted) continue;
    if (e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) continue;
    return false;  // a live entry, or a long-name part left behind
  }
  return true;
}

std::u16string DirImage::long_name_units(size_t i) const {
  // The parts stand right before their short entry, part 1 nearest, the
  // last one (40h) first; 13 UTF-16 units each at 1, 0Eh and 1Ch.
  static const int kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  if (i == 0 || slot(i - 1)[de::kAttr] != kAttrLongName) return {};
  const uint8_t sum = long_name_checksum(slot(i));
  std::u16string units;
  for (size_t j = i, part = 1; j > 0 && part <= 20; --j, ++part) {
    const uint8_t* p = slot(j - 1);
    if (p[de::kAttr] != kAttrLongName || p[0] == kDeleted || p[0] == 0 || p[13] != sum) return {};
    if ((p[0] & 0x1F) != part) return {};
    for (int o : kUnits) units.push_back(static_cast<char16_t>(le_get16(p + o)));
    if (!(p[0] & 0x40)) continue;
    size_t end = units.find(u'\0');
    if (end != std::u16string::npos) units.resize(end);
    return units;
  }
  return {};
}

std::string DirImage::long_name(size_t i) const {
  const std::u16string units = long_name_units(i);
  if (units.empty()) return {};
  auto name = utf8_of_utf16(units);
  // Never a name a host path could take for something else.
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) return {};
  return *name;
}

std::string lower_case_name(const uint8_t* e) {
  // The case bits (0Ch: 08h the name, 10h the extension in lower case),
  // as Windows NT and mtools write a lower-case 8.3 name without a long one.
  const uint8_t bits = e[0x0C] & 0x18;
  if (bits == 0 || (e[de::kAttr] & DOS_ATTR_VOLUME)) return {};
  std::string name = from_dir_name(e);
  const size_t dot = name.find('.');
  for (size_t k = 0; k < name.size(); ++k) {
    const uint8_t c = static_cast<uint8_t>(name[k]);
    if (veldo::sjis::is_lead(c)) {
      ++k;
      continue;
    }
    const bool in_ext = dot != std::string::npos && k > dot;
    if (c >= 'A' && c <= 'Z' && (bits & (in_ext ? 0x10 : 0x08))) name[k] = static_cast<char>(c + 32);
  }
  return veldo::sjis::to_utf8(name);
}

}  // namespace veldo::platform::fat
