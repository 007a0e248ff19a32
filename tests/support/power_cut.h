// What a power cut may leave of an image: a store that records every write
// and sync a drive makes, and the images a cut at each point could leave.
// A disk (or the host's cache) that loses power keeps everything written
// before the last completed sync, and of what came after it any subset,
// down to single 512-byte pieces of a longer write (a torn sector).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "support/image_doubles.h"

namespace veldo::testing {

class PowerCutRecorder : public ForwardingStore {
 public:
  struct Write {
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  explicit PowerCutRecorder(std::vector<uint8_t> image)
      : ForwardingStore(std::make_unique<MemoryStore>(image)), base_(std::move(image)) {}
  platform::fat::IoStatus write_at(uint64_t offset, const void* buf, size_t count) override {
    if (before_write) before_write(writes_.size());
    const auto* p = static_cast<const uint8_t*>(buf);
    writes_.push_back({offset, std::vector<uint8_t>(p, p + count)});
    return ForwardingStore::write_at(offset, buf, count);
  }
  platform::fat::IoStatus sync() override {
    syncs_.push_back(writes_.size());
    return ForwardingStore::sync();
  }
  // Writing one byte back as it is proves nothing here.
  platform::fat::IoStatus prepare_write() override { return 0; }

  const std::vector<uint8_t>& base() const { return base_; }
  const std::vector<Write>& writes() const { return writes_; }
  // For each sync, how many writes came before it.
  const std::vector<size_t>& syncs() const { return syncs_; }
  // Called before write n is made (n counts from 0): a test notes what
  // else the scenario had done by then (a host file removed).
  std::function<void(size_t n)> before_write;

 private:
  std::vector<uint8_t> base_;
  std::vector<Write> writes_;
  std::vector<size_t> syncs_;
};

// One image a power cut may leave: the durable bytes with the pieces that
// reached the disk laid over them, read without copying the whole image.
class PowerCutImage : public platform::fat::ImageStore {
 public:
  struct Piece {
    uint64_t offset;
    const uint8_t* bytes;
    size_t len;
  };
  PowerCutImage(const std::vector<uint8_t>& durable, std::vector<Piece> pieces)
      : durable_(durable), pieces_(std::move(pieces)) {}
  uint64_t size() const override { return durable_.size(); }
  platform::fat::IoStatus read_at(uint64_t offset, void* buf, size_t count) override {
    if (offset > durable_.size() || count > durable_.size() - offset) return 27;  // sector not found
    auto* out = static_cast<uint8_t*>(buf);
    std::copy(durable_.begin() + static_cast<long>(offset), durable_.begin() + static_cast<long>(offset + count), out);
    for (const Piece& p : pieces_) {
      const uint64_t from = std::max(offset, p.offset), to = std::min(offset + count, p.offset + p.len);
      if (from < to) std::copy(p.bytes + (from - p.offset), p.bytes + (to - p.offset), out + (from - offset));
    }
    return 0;
  }
  platform::fat::IoStatus write_at(uint64_t, const void*, size_t) override { return 19; }  // write protect

 private:
  const std::vector<uint8_t>& durable_;
  std::vector<Piece> pieces_;
};

// Calls check(cut, image) for the images a power cut after write cut (0 ..
// all writes) may leave: the writes before the last sync at or before the
// cut, then a subset of the 512-byte pieces of the writes after it up to
// the cut, applied in order. Every subset when there are at most
// all_below pieces, else the empty one, the whole one and samples more
// (seeded). Returns the number of images checked.
inline size_t for_each_power_cut(const PowerCutRecorder& rec, size_t all_below, size_t samples, uint32_t seed,
                                 const std::function<void(size_t cut, PowerCutImage& image)>& check) {
  constexpr size_t kPiece = 512;
  const auto& writes = rec.writes();
  std::mt19937 random(seed);
  size_t states = 0;
  std::vector<uint8_t> durable = rec.base();
  size_t applied = 0;  // writes in durable
  for (size_t cut = 0; cut <= writes.size(); ++cut) {
    // What the last sync at or before the cut made durable.
    size_t synced = 0;
    for (size_t s : rec.syncs()) {
      if (s <= cut) synced = std::max(synced, s);
    }
    for (; applied < synced; ++applied) {
      const auto& w = writes[applied];
      std::copy(w.bytes.begin(), w.bytes.end(), durable.begin() + static_cast<long>(w.offset));
    }
    struct Piece {
      size_t write;
      size_t from, len;
    };
    std::vector<Piece> pieces;
    for (size_t k = synced; k < cut; ++k) {
      for (size_t o = 0; o < writes[k].bytes.size(); o += kPiece)
        pieces.push_back({k, o, std::min(kPiece, writes[k].bytes.size() - o)});
    }
    auto image_of = [&](const std::vector<bool>& keep) {
      std::vector<PowerCutImage::Piece> kept;
      for (size_t p = 0; p < pieces.size(); ++p) {
        if (!keep[p]) continue;
        const auto& w = writes[pieces[p].write];
        kept.push_back({w.offset + pieces[p].from, w.bytes.data() + pieces[p].from, pieces[p].len});
      }
      return PowerCutImage(durable, std::move(kept));
    };
    std::vector<std::vector<bool>> subsets;
    if (pieces.size() <= all_below) {
      for (uint64_t m = 0; m < (uint64_t{1} << pieces.size()); ++m) {
        std::vector<bool> keep(pieces.size());
        for (size_t p = 0; p < pieces.size(); ++p) keep[p] = (m >> p) & 1;
        subsets.push_back(std::move(keep));
      }
    } else {
      subsets.push_back(std::vector<bool>(pieces.size(), false));
      subsets.push_back(std::vector<bool>(pieces.size(), true));
      for (size_t n = 0; n < samples; ++n) {
        std::vector<bool> keep(pieces.size());
        for (size_t p = 0; p < pieces.size(); ++p) keep[p] = random() & 1;
        subsets.push_back(std::move(keep));
      }
    }
    for (const auto& keep : subsets) {
      PowerCutImage image = image_of(keep);
      check(cut, image);
      ++states;
    }
  }
  return states;
}

}  // namespace veldo::testing
