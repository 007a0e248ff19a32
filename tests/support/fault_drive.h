// A drive double for the error paths above a drive: every call fails with
// the one MS-DOS code it is made with, unless the test gives it something
// else to do. It stands for an empty floppy drive (DOSERR_NOT_READY), a
// medium that cannot be read (DOSERR_READ_FAULT), a drive whose only answer
// is its free space, a listing that meets errors part-way through, and
// files whose close fails the way a full disk or a lost network share
// fails it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/drive.h"

namespace veldo::testing {

// One step of a scripted listing: an entry, or the error the drive meets
// when it looks at that entry.
struct FaultStep {
  std::string name;
  uint8_t attr = 0;
  platform::DosError error = 0;
};

class FaultDrive : public platform::Drive {
 public:
  explicit FaultDrive(platform::DosError error) : error_(error) {}
  static std::unique_ptr<FaultDrive> make(platform::DosError error) { return std::make_unique<FaultDrive>(error); }

  // free_space gives fs.
  FaultDrive& with_free_space(const platform::FreeSpace& fs);
  // Searches of any directory hand out the steps in order; *looked counts
  // the steps the search has been made to look at.
  FaultDrive& with_listing(std::vector<FaultStep> steps, int* looked);
  // Every path is a directory (by default only the root is).
  FaultDrive& with_every_path_a_directory();
  // open and create give a file that takes every byte written, reads
  // nothing, and whose close fails with close_error.
  FaultDrive& with_files_failing_close(platform::DosError close_error);

  platform::DosError find(const platform::DosPath&, const char*, std::vector<platform::DirEntry>&) override;
  platform::DosError search(const platform::DosPath& dir, const char* pattern,
                            std::unique_ptr<platform::DriveSearch>& out) override;
  platform::DosError stat(const platform::DosPath&, platform::DirEntry&) override { return error_; }
  bool is_directory(const platform::DosPath& path) override { return all_directories_ || path.empty(); }
  platform::DosError open(const platform::DosPath&, int, std::unique_ptr<platform::DriveFile>& out) override;
  platform::DosError create(const platform::DosPath&, uint8_t, std::unique_ptr<platform::DriveFile>& out) override;
  platform::DosError remove(const platform::DosPath&) override { return error_; }
  platform::DosError rename(const platform::DosPath&, const platform::DosPath&) override { return error_; }
  platform::DosError make_dir(const platform::DosPath&) override { return error_; }
  platform::DosError remove_dir(const platform::DosPath&) override { return error_; }
  platform::DosError set_attributes(const platform::DosPath&, uint8_t) override { return error_; }
  platform::DosError free_space(platform::FreeSpace& out) override;
  void reset() override {}
  platform::DosError read_sectors(uint32_t, uint32_t, void*) override { return error_; }

 private:
  platform::DosError file(std::unique_ptr<platform::DriveFile>& out);

  platform::DosError error_;
  std::optional<platform::FreeSpace> space_;
  std::optional<std::vector<FaultStep>> listing_;
  int* looked_ = nullptr;
  bool all_directories_ = false;
  std::optional<platform::DosError> close_error_;
};

}  // namespace veldo::testing
