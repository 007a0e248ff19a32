// Helpers for the image-drive tests: fixture images built once per run by
// make_fixtures.sh, a fresh copy for every test, and the mtools and
// dosfstools peers run on an image and parsed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drive.h"
#include "platform/fat/fat_drive.h"

namespace fat_test {

using veldo::platform::DosPath;

// The directory holding the built fixture images.
const std::string& fixture_dir();
// A fresh copy of fixture name in a new temporary directory. "NAME@N"
// copies the partitioned disk NAME and means its partition N (the peers and
// mount below take that partition's volume).
std::string fresh_copy(const std::string& name);
// The partition a copy means (0: the first FAT partition, or no table).
int partition_of(const std::string& image);
// A new empty temporary directory.
std::string temp_dir();

struct RunResult {
  int status = -1;
  std::string out;  // stdout and stderr
};
RunResult run(const std::string& command);
std::string quote(const std::string& s);

// One line of `mdir -a`: the short name as "NAME.EXT", size (-1 for a
// directory), date and time (minutes; mdir shows no seconds).
struct Listed {
  std::string name;
  long long size = -1;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  bool operator==(const Listed&) const = default;
};
// The image as mtools is given it: the image itself, or for the floppy
// containers of floppy_container.sh (NFD, DIM) the image at the offset of
// its volume ("IMAGE@@OFFSET"). The peers below take the image through it;
// fsck_clean checks a container's volume cut out.
std::string peer_image(const std::string& image);
// The bytes before the volume in such a container or partitioned disk (0
// for other images).
size_t container_header(const std::string& image);
std::vector<Listed> mdir(const std::string& image, const std::string& dir);
// `mattrib -X` of a directory's entries: short name (upper case) -> bits.
std::map<std::string, uint8_t> mattrib(const std::string& image, const std::string& dir);
// The bytes of a file as mtype gives them (mcopy to stdout).
std::string mtype(const std::string& image, const std::string& path);
// `fsck.fat -n`: true when clean; out gets its report.
bool fsck_clean(const std::string& image, std::string* out = nullptr);
// `fsck.fat -a`: repairs the image (a container's volume in place).
void fsck_repair(const std::string& image);

std::string file_bytes(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

DosPath P(const std::string& slash_path);

// Mounts an image through the drive (the partition of fresh_copy's
// "@N", else 0); fails the test if it cannot.
std::unique_ptr<veldo::platform::fat::FatDrive> mount(const std::string& image,
                                                      veldo::platform::fat::DeviceWrapper wrap = nullptr);

// Reads a whole file through the drive.
std::string read_all(veldo::platform::Drive& d, const std::string& path);
// Creates (or empties) a file through the drive and writes bytes into it.
int write_new(veldo::platform::Drive& d, const std::string& path, const std::string& bytes, uint8_t attr = 0);

// Listing lines of the drive in the form mdir gives them.
std::vector<Listed> listed(veldo::platform::Drive& d, const std::string& dir);

// A test over fixture images named by the image without its extension
// ("fat16.img" -> "fat16").
std::string image_test_name(const ::testing::TestParamInfo<const char*>& info);

// A fresh copy of the test's image (its parameter), mounted.
class MountedImage : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    img = fresh_copy(GetParam());
    d = mount(img);
    ASSERT_TRUE(d);
  }
  std::string img;
  std::unique_ptr<veldo::platform::fat::FatDrive> d;
};

// A fixed clock for stamps the tests can predict.
void fixed_clock(uint16_t& time, uint16_t& date);
constexpr uint16_t kFixedTime = (14 << 11) | (30 << 5) | (20 / 2);  // 14:30:20
constexpr uint16_t kFixedDate = ((2024 - 1980) << 9) | (3 << 5) | 15;  // 2024-03-15

}  // namespace fat_test
