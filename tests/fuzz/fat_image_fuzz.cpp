// Fuzz target: arbitrary bytes as a disk image. Probing the container and
// the partition table, mounting, walking every directory, reading every
// file, and writing to the (in-memory) volume must never crash, hang or
// touch a byte outside the buffer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat/fat_drive.h"
#include "support/image_doubles.h"

using namespace veldo::platform;

namespace {

int budget;  // bounds the work per input

void walk(Drive& d, const DosPath& dir, int depth) {
  std::vector<DirEntry> entries;
  if (d.find(dir, "???????????", entries) != 0) return;
  for (const DirEntry& e : entries) {
    if (--budget <= 0) return;
    if (e.name == "." || e.name == ".." || (e.attr & DOS_ATTR_VOLUME)) continue;
    DosPath p = dir;
    p.push_back(e.name);
    DirEntry s;
    d.stat(p, s);
    if (e.attr & DOS_ATTR_DIRECTORY) {
      if (depth < 4) walk(d, p, depth + 1);
      continue;
    }
    std::unique_ptr<DriveFile> f;
    if (d.open(p, 0, f) != 0) continue;
    char buf[4096];
    uint32_t got;
    for (int i = 0; i < 16 && f->read(buf, sizeof buf, got) == 0 && got > 0; ++i) {
    }
    f->close();
  }
}

void exercise(Drive& d) {
  budget = 400;
  walk(d, {}, 0);
  FreeSpace fs;
  d.free_space(fs);
  std::array<uint8_t, 64> dpb;
  d.get_dpb(dpb);
  std::vector<uint8_t> sec(2048 * 2);
  d.read_sectors(0, 1, sec.data());
  // Writes land in the memory copy only.
  std::unique_ptr<DriveFile> f;
  if (d.create({"FUZZ.TXT"}, 0, f) == 0) {
    std::string data(3000, 'f');
    uint32_t done;
    f->write(data.data(), static_cast<uint32_t>(data.size()), done);
    uint64_t pos;
    f->seek(100, 0, pos);
    f->write("", 0, done);
    f->close();
  }
  d.make_dir({"FZ"});
  d.rename({"FUZZ.TXT"}, {"FZ", "MOVED.TXT"});
  std::vector<DirEntry> root;
  if (d.find({}, "???????????", root) == 0) {
    for (const DirEntry& e : root) {
      if (e.attr & (DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY)) continue;
      d.remove({e.name});
      break;
    }
  }
  d.remove({"FZ", "MOVED.TXT"});
  d.remove_dir({"FZ"});
  d.reset();
  budget = 100;
  walk(d, {}, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  for (int partition = 0; partition < 3; ++partition) {
    auto store = std::make_unique<veldo::testing::MemoryStore>(std::vector<uint8_t>(data, data + size));
    std::string reason;
    auto d = fat::FatDrive::open(std::move(store), partition, reason);
    if (!d) {
      if (reason.empty()) __builtin_trap();  // a refusal always says why
      continue;
    }
    exercise(*d);
  }
  return 0;
}
