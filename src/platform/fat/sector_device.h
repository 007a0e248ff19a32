// The storage beneath the FAT logic. An ImageStore is the byte-addressed
// image file; a SectorDevice reads and writes whole sectors of one volume
// inside it by number, with a status on every call, and refuses any sector
// outside that volume. Both are the seams of the image drives: tests, fuzz
// targets and benchmarks give FatDrive::open a store of their own (an image
// in memory, one that records every write and sync) or wrap the device
// (tests/support/image_doubles.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veldo::platform::fat {

// Status of one device call: 0 success, otherwise an MS-DOS error code
// (read fault, write fault, write protect, sector not found).
using IoStatus = int;

// A host errno's name, short enough for the message row ("ENOSPC").
std::string host_error_name(int e);

// A stamp of the image file, to notice changes made by other programs.
struct StoreStamp {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  uint64_t inode = 0;
  bool operator==(const StoreStamp&) const = default;
};

class ImageStore {
 public:
  virtual ~ImageStore() = default;
  virtual uint64_t size() const = 0;
  virtual IoStatus read_at(uint64_t offset, void* buf, size_t count) = 0;
  virtual IoStatus write_at(uint64_t offset, const void* buf, size_t count) = 0;
  // Whole-image lock against other programs; nests.
  virtual IoStatus lock() { return 0; }
  virtual IoStatus unlock() { return 0; }
  virtual StoreStamp stamp() { return {}; }
  // Follows the file when another program replaced it (a new file renamed
  // over the old name); never while locked.
  virtual void refresh() {}
  // Whether another program wrote the file since we last looked; our own
  // writes count as seen once settle() has been called after them (at the
  // end of each operation).
  virtual bool changed_elsewhere() { return false; }
  virtual void settle() {}
  // While deferred (a batch), settle() waits for settle_now() (its end),
  // so the stamp is taken once, not after every call.
  virtual void defer_settle(bool on) {}
  virtual void settle_now() {}
  // Writes what was written so far out to the disk holding the image
  // (image_sync.cpp).
  virtual IoStatus sync() { return 0; }
  // Before the first write of a batch: whether the image takes writes
  // (write protect when not). By default one byte is written back as it
  // is.
  virtual IoStatus prepare_write() {
    uint8_t b;
    if (IoStatus s = read_at(0, &b, 1)) return s;
    return write_at(0, &b, 1);
  }
  // The host's short reason for the last failed write ("ENOSPC", "EIO"),
  // "" when it gave none.
  virtual std::string failure_reason() const { return {}; }
  // Human name for messages.
  virtual std::string name() const { return "image"; }
  // Makes the image a write-protected disk (a container's protect mark,
  // why naming it: "D88 mark"): it lists and reads, and every write fails
  // with DOSERR_WRITE_PROTECT and the reason line "write-protected (<why>)",
  // as an image file nobody may write does.
  virtual void protect(const std::string& why) { (void)why; }
};

// A host image file. It is opened read-only; a second, writable descriptor
// is opened only when the first write comes, so listing and reading an image
// never touches its bytes or its stamp.
class HostImageFile : public ImageStore {
 public:
  // nullptr (and errno-based reason) when the file cannot be opened.
  static std::unique_ptr<HostImageFile> open(const std::string& path, std::string& reason);
  ~HostImageFile() override;
  uint64_t size() const override;
  IoStatus read_at(uint64_t offset, void* buf, size_t count) override;
  IoStatus write_at(uint64_t offset, const void* buf, size_t count) override;
  IoStatus lock() override;
  IoStatus unlock() override;
  StoreStamp stamp() override;
  void refresh() override;
  bool changed_elsewhere() override;
  void settle() override;
  void defer_settle(bool on) override { settle_deferred_ = on; }
  void settle_now() override;
  IoStatus sync() override;
  IoStatus prepare_write() override;
  std::string failure_reason() const override { return failure_; }
  std::string name() const override { return path_; }
  bool was_written() const { return wfd_ >= 0; }
  // The mark stays when the file is followed to a replacement (until the
  // image is mounted again), the safe side for a disk meant to be kept.
  void protect(const std::string& why) override {
    read_only_ = true;
    marked_ = true;
    protect_reason_ = why;
  }

 private:
  HostImageFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
  int wfd_ = -1;
  bool read_only_ = false;  // the host refused a writable descriptor, or protect()
  std::string protect_reason_ = "file mode";
  bool marked_ = false;  // protect() was called: not the host's own refusal
  int locks_ = 0;
  StoreStamp held_stamp();  // of the descriptor we read through
  StoreStamp seen_;         // the file as we last saw or left it
  bool own_writes_ = false;
  bool settle_deferred_ = false;
  bool unsynced_ = false;  // written since the last sync
  std::string failure_;    // why the last write or sync failed
};

class SectorDevice {
 public:
  virtual ~SectorDevice() = default;
  virtual uint32_t sector_size() const = 0;
  virtual uint64_t sector_count() const = 0;
  virtual IoStatus read(uint64_t sector, uint32_t count, void* buf) = 0;
  virtual IoStatus write(uint64_t sector, uint32_t count, const void* buf) = 0;
};

// The sectors of one volume: count sectors of sector_size bytes starting at
// byte offset of the store.
class RegionDevice : public SectorDevice {
 public:
  RegionDevice(ImageStore& store, uint64_t offset, uint32_t sector_size, uint64_t count)
      : store_(store), offset_(offset), sector_size_(sector_size), count_(count) {}
  uint32_t sector_size() const override { return sector_size_; }
  uint64_t sector_count() const override { return count_; }
  IoStatus read(uint64_t sector, uint32_t count, void* buf) override;
  IoStatus write(uint64_t sector, uint32_t count, const void* buf) override;

 private:
  ImageStore& store_;
  uint64_t offset_;
  uint32_t sector_size_;
  uint64_t count_;
};

// The sectors of a volume scattered through the store (a D88 floppy image:
// a header before every sector); offsets[i] is where sector i's data is.
class MappedDevice : public SectorDevice {
 public:
  MappedDevice(ImageStore& store, std::vector<uint64_t> offsets, uint32_t sector_size)
      : store_(store), offsets_(std::move(offsets)), sector_size_(sector_size) {}
  uint32_t sector_size() const override { return sector_size_; }
  uint64_t sector_count() const override { return offsets_.size(); }
  IoStatus read(uint64_t sector, uint32_t count, void* buf) override;
  IoStatus write(uint64_t sector, uint32_t count, const void* buf) override;

 private:
  ImageStore& store_;
  std::vector<uint64_t> offsets_;
  uint32_t sector_size_;
};

}  // namespace veldo::platform::fat
