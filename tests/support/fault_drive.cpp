#include "support/fault_drive.h"

#include <utility>

#include "platform/dos/dos.h"

namespace veldo::testing {
namespace {

using platform::DirEntry;
using platform::DosError;

class ScriptedSearch : public platform::DriveSearch {
 public:
  ScriptedSearch(std::vector<FaultStep> steps, int* looked) : steps_(std::move(steps)), looked_(looked) {}
  DosError next(DirEntry& out) override {
    if (next_ >= steps_.size()) return DOSERR_NO_MORE_FILES;
    const FaultStep& s = steps_[next_++];
    if (looked_) ++*looked_;
    if (s.error) return s.error;
    out.name = s.name;
    out.attr = s.attr;
    out.index = static_cast<uint16_t>(next_ - 1);
    return 0;
  }

 private:
  std::vector<FaultStep> steps_;
  size_t next_ = 0;
  int* looked_;
};

class FailingCloseFile : public platform::DriveFile {
 public:
  explicit FailingCloseFile(DosError close_error) : close_error_(close_error) {}
  DosError read(void*, uint32_t, uint32_t& done) override {
    done = 0;
    return 0;
  }
  DosError write(const void*, uint32_t count, uint32_t& done) override {
    done = count;
    position_ += count;
    return 0;
  }
  DosError seek(int64_t offset, int origin, uint64_t& position) override {
    int64_t base = origin == 1 ? static_cast<int64_t>(position_) : 0;
    if (base + offset < 0) return DOSERR_INVALID_FUNCTION;
    position = position_ = static_cast<uint64_t>(base + offset);
    return 0;
  }
  DosError get_time(uint16_t& time, uint16_t& date) override {
    time = date = 0;
    return 0;
  }
  DosError set_time(uint16_t, uint16_t) override { return 0; }
  DosError get_access_date(uint16_t& date) override {
    date = 0;
    return 0;
  }
  DosError set_access_date(uint16_t) override { return 0; }
  DosError close() override { return close_error_; }

 private:
  DosError close_error_;
  uint64_t position_ = 0;
};

}  // namespace

FaultDrive& FaultDrive::with_free_space(const platform::FreeSpace& fs) {
  space_ = fs;
  return *this;
}

FaultDrive& FaultDrive::with_listing(std::vector<FaultStep> steps, int* looked) {
  listing_ = std::move(steps);
  looked_ = looked;
  return *this;
}

FaultDrive& FaultDrive::with_every_path_a_directory() {
  all_directories_ = true;
  return *this;
}

FaultDrive& FaultDrive::with_files_failing_close(DosError close_error) {
  close_error_ = close_error;
  return *this;
}

DosError FaultDrive::find(const platform::DosPath&, const char*, std::vector<DirEntry>&) { return error_; }

DosError FaultDrive::search(const platform::DosPath& dir, const char* pattern,
                            std::unique_ptr<platform::DriveSearch>& out) {
  if (!listing_) return Drive::search(dir, pattern, out);
  out = std::make_unique<ScriptedSearch>(*listing_, looked_);
  return 0;
}

DosError FaultDrive::file(std::unique_ptr<platform::DriveFile>& out) {
  if (!close_error_) return error_;
  out = std::make_unique<FailingCloseFile>(*close_error_);
  return 0;
}

DosError FaultDrive::open(const platform::DosPath&, int, std::unique_ptr<platform::DriveFile>& out) {
  return file(out);
}

DosError FaultDrive::create(const platform::DosPath&, uint8_t, std::unique_ptr<platform::DriveFile>& out) {
  return file(out);
}

DosError FaultDrive::free_space(platform::FreeSpace& out) {
  if (!space_) return error_;
  out = *space_;
  return 0;
}

}  // namespace veldo::testing
