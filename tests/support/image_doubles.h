// Doubles for the storage beneath the FAT logic (platform/fat/sector_device.h):
// an image held in memory, and a sector device that fails or damages writes.
// Tests hand them to FatDrive::open (a store) or as its DeviceWrapper (a
// device over the real one); the fuzz targets and benchmarks use them too.
// A test that must see every write and every sync of a scenario derives its
// own ImageStore the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fat/sector_device.h"

namespace veldo::testing {

// An image held in memory (fuzzing, unit tests). sync() is counted, so a
// test can see when the drive asked for its writes to be on the disk.
class MemoryStore : public platform::fat::ImageStore {
 public:
  explicit MemoryStore(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  platform::fat::IoStatus read_at(uint64_t offset, void* buf, size_t count) override;
  platform::fat::IoStatus write_at(uint64_t offset, const void* buf, size_t count) override;
  platform::fat::IoStatus sync() override {
    ++syncs_;
    return 0;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int syncs() const { return syncs_; }

 private:
  std::vector<uint8_t> bytes_;
  int syncs_ = 0;
};

// A store over another one that passes every call on: a test derives from
// it to see or change what the drive does to a real image file
// (HostImageFile::open) or to a MemoryStore, e.g. to record every write and
// sync of a scenario.
class ForwardingStore : public platform::fat::ImageStore {
 public:
  explicit ForwardingStore(std::unique_ptr<platform::fat::ImageStore> inner) : inner_(std::move(inner)) {}
  uint64_t size() const override { return inner_->size(); }
  platform::fat::IoStatus read_at(uint64_t offset, void* buf, size_t count) override {
    return inner_->read_at(offset, buf, count);
  }
  platform::fat::IoStatus write_at(uint64_t offset, const void* buf, size_t count) override {
    return inner_->write_at(offset, buf, count);
  }
  platform::fat::IoStatus lock() override { return inner_->lock(); }
  platform::fat::IoStatus unlock() override { return inner_->unlock(); }
  platform::fat::StoreStamp stamp() override { return inner_->stamp(); }
  void refresh() override { inner_->refresh(); }
  bool changed_elsewhere() override { return inner_->changed_elsewhere(); }
  void settle() override { inner_->settle(); }
  void defer_settle(bool on) override { inner_->defer_settle(on); }
  void settle_now() override { inner_->settle_now(); }
  platform::fat::IoStatus sync() override { return inner_->sync(); }
  platform::fat::IoStatus prepare_write() override { return inner_->prepare_write(); }
  std::string failure_reason() const override { return inner_->failure_reason(); }
  std::string name() const override { return inner_->name(); }
  platform::fat::ImageStore& inner() { return *inner_; }

 private:
  std::unique_ptr<platform::fat::ImageStore> inner_;
};

// A device over another one: fails writes from a chosen one on (as a
// killed process or a pulled disk would leave the image), or silently
// stores different bytes than it was given (a bad medium the verify switch
// must notice).
class FaultInjectingDevice : public platform::fat::SectorDevice {
 public:
  explicit FaultInjectingDevice(std::unique_ptr<platform::fat::SectorDevice> inner) : inner_(std::move(inner)) {}
  uint32_t sector_size() const override { return inner_->sector_size(); }
  uint64_t sector_count() const override { return inner_->sector_count(); }
  platform::fat::IoStatus read(uint64_t sector, uint32_t count, void* buf) override;
  platform::fat::IoStatus write(uint64_t sector, uint32_t count, const void* buf) override;

  // Write calls 1..n succeed, every later one fails (n < 0: never).
  void fail_writes_after(int n) {
    fail_after_ = n;
    writes_ = 0;
  }
  // Every write stores the data with one byte flipped.
  void corrupt_writes(bool on) { corrupt_ = on; }
  void fail_reads(bool on) { fail_reads_ = on; }
  int writes() const { return writes_; }

 private:
  std::unique_ptr<platform::fat::SectorDevice> inner_;
  int fail_after_ = -1;
  int writes_ = 0;
  bool corrupt_ = false;
  bool fail_reads_ = false;
};

}  // namespace veldo::testing
