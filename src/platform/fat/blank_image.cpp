// Blank formatted floppy images: a boot sector with the BPB of the kind
// (no boot code: a data disk), the FATs with the media byte, an empty root
// directory; as a raw image, or in an FDI, HDI or D88 container chosen by
// the file's extension. The file is made new (never over an existing one)
// and removed again when it cannot be written whole.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/common/little_endian.h"
#include "platform/fat/image_drive.h"

namespace veldo::platform {

namespace {

struct FloppyKind {
  const char* names[3];  // how KIND may be written (compared without case)
  uint32_t sector_size, sectors, heads, cylinders;
  uint32_t per_cluster, root_entries, per_fat;
  uint8_t media;
  uint8_t fdi_type;  // the FDI header's medium
  uint8_t d88_type;  // the D88 header's medium (10h 2DD, 20h 2HD)
};

const FloppyKind kKinds[] = {
    {{"2HD", "1.25M", "1232K"}, 1024, 8, 2, 77, 1, 192, 2, 0xFE, 0x90, 0x20},
    {{"1.44M", "2HD1.44", "1440K"}, 512, 18, 2, 80, 1, 224, 9, 0xF0, 0x30, 0x20},
    {{"720K", "2DD720", "2DD9"}, 512, 9, 2, 80, 2, 112, 3, 0xF9, 0x70, 0x10},
    {{"640K", "2DD", "2DD8"}, 512, 8, 2, 80, 2, 112, 2, 0xFB, 0x10, 0x10},
};

bool same_text(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

const FloppyKind* find_kind(const std::string& name) {
  for (const FloppyKind& k : kKinds) {
    for (const char* n : k.names) {
      if (same_text(name, n)) return &k;
    }
  }
  return nullptr;
}

std::string extension_of(const std::string& file) {
  size_t slash = file.rfind('/'), dot = file.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = file.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// A volume serial from the kernel's random source, so two disks made in one
// second differ (a serial from the clock would repeat); the clock and the
// process only when that source fails.
uint32_t random_serial() {
  uint32_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v) && v != 0) return v;
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec) ^ static_cast<uint32_t>(ts.tv_nsec) ^ (static_cast<uint32_t>(::getpid()) << 16);
}

std::vector<uint8_t> blank_volume(const FloppyKind& k) {
  const uint32_t total = k.sectors * k.heads * k.cylinders;
  std::vector<uint8_t> v(static_cast<size_t>(total) * k.sector_size, 0);
  uint8_t* b = v.data();
  b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;  // jump over the BPB
  std::memcpy(b + 3, "VELDO   ", 8);
  le_put16(b + 0x0B, static_cast<uint16_t>(k.sector_size));
  b[0x0D] = static_cast<uint8_t>(k.per_cluster);
  le_put16(b + 0x0E, 1);  // reserved sectors: the boot sector
  b[0x10] = 2;
  le_put16(b + 0x11, static_cast<uint16_t>(k.root_entries));
  le_put16(b + 0x13, static_cast<uint16_t>(total));
  b[0x15] = k.media;
  le_put16(b + 0x16, static_cast<uint16_t>(k.per_fat));
  le_put16(b + 0x18, static_cast<uint16_t>(k.sectors));
  le_put16(b + 0x1A, static_cast<uint16_t>(k.heads));
  b[0x26] = 0x29;  // extended boot record: serial number, label, type
  le_put32(b + 0x27, random_serial());
  std::memcpy(b + 0x2B, "NO NAME    FAT12   ", 19);
  b[0x3E] = 0xEB, b[0x3F] = 0xFE;  // no boot code: a loop in its place
  b[0x1FE] = 0x55, b[0x1FF] = 0xAA;
  for (uint32_t copy = 0; copy < 2; ++copy) {
    uint8_t* fat = b + (1 + copy * k.per_fat) * k.sector_size;
    fat[0] = k.media, fat[1] = 0xFF, fat[2] = 0xFF;
  }
  return v;
}

// HDI and FDI: eight 32-bit fields, the data from 1000h.
std::vector<uint8_t> anex_header(const FloppyKind& k, uint32_t type, size_t data) {
  std::vector<uint8_t> h(4096, 0);
  le_put32(&h[0x04], type);
  le_put32(&h[0x08], static_cast<uint32_t>(h.size()));
  le_put32(&h[0x0C], static_cast<uint32_t>(data));
  le_put32(&h[0x10], k.sector_size);
  le_put32(&h[0x14], k.sectors);
  le_put32(&h[0x18], k.heads);
  le_put32(&h[0x1C], k.cylinders);
  return h;
}

// D88: the header, then every track's sectors, each behind its 16-byte
// header (C, H, R, N, sectors in the track, MFM, no deleted mark, status
// 0, data size).
std::vector<uint8_t> d88_image(const FloppyKind& k, const std::vector<uint8_t>& volume) {
  const uint32_t tracks = k.cylinders * k.heads;
  std::vector<uint8_t> d(0x2B0, 0);
  std::memcpy(d.data(), "VELDO", 5);
  d[0x1B] = k.d88_type;
  uint8_t n = 0;
  while ((128u << n) < k.sector_size) ++n;
  for (uint32_t t = 0; t < tracks; ++t) {
    le_put32(&d[0x20 + 4 * t], static_cast<uint32_t>(d.size()));
    for (uint32_t r = 1; r <= k.sectors; ++r) {
      uint8_t sh[16] = {};
      sh[0] = static_cast<uint8_t>(t / k.heads), sh[1] = static_cast<uint8_t>(t % k.heads);
      sh[2] = static_cast<uint8_t>(r), sh[3] = n;
      le_put16(sh + 4, static_cast<uint16_t>(k.sectors));
      le_put16(sh + 0x0E, static_cast<uint16_t>(k.sector_size));
      d.insert(d.end(), sh, sh + 16);
      const size_t at = (static_cast<size_t>(t) * k.sectors + r - 1) * k.sector_size;
      d.insert(d.end(), volume.begin() + static_cast<long>(at), volume.begin() + static_cast<long>(at + k.sector_size));
    }
  }
  le_put32(&d[0x1C], static_cast<uint32_t>(d.size()));
  return d;
}

bool write_new_file(const std::string& file, const std::vector<uint8_t>& bytes, std::string& error) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = file + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(file.c_str());  // ours, made above: nothing half-made stays
    error = file + ": " + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace

bool make_blank_image(const std::string& argument, std::string& error) {
  std::string file = argument, kind_name = "2HD";
  size_t colon = argument.rfind(':');
  if (colon != std::string::npos && colon > 0 && argument.find('/', colon) == std::string::npos) {
    file = argument.substr(0, colon);
    kind_name = argument.substr(colon + 1);
  }
  const FloppyKind* k = find_kind(kind_name);
  if (!k) {
    error = argument + ": unknown kind \"" + kind_name + "\" (2HD, 1.44M, 720K or 640K)";
    return false;
  }
  if (file.empty()) {
    error = "no file name given";
    return false;
  }
  std::vector<uint8_t> volume = blank_volume(*k), image;
  const std::string ext = extension_of(file);
  if (ext == "fdi" || ext == "hdi") {
    image = anex_header(*k, ext == "fdi" ? k->fdi_type : 0, volume.size());
    image.insert(image.end(), volume.begin(), volume.end());
  } else if (ext == "d88" || ext == "d98" || ext == "88d") {
    image = d88_image(*k, volume);
  } else {
    image = std::move(volume);
  }
  return write_new_file(file, image, error);
}

}  // namespace veldo::platform
