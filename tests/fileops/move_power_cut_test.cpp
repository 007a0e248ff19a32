// A move from a host drive onto an image, cut by a power loss at any point
// of the image's writes: every file is still in the host directory or whole
// on the image (the host source goes only once its copy's group is on the
// image's disk).
#include <filesystem>
#include <map>

#include "fileops/batch_support.h"
#include "platform/fat/fat_drive.h"
#include "support/power_cut.h"

using namespace batch_test;

namespace {

namespace fs = std::filesystem;

std::string contents(int i) { return std::string(1500 + 700 * i, static_cast<char>('a' + i)); }

class MovePowerCut : public BatchTest {};

TEST_F(MovePowerCut, AMovedFileIsOnTheHostOrWholeOnTheImageAtEveryCut) {
  const int kFiles = 8;
  for (int i = 0; i < kFiles; ++i) make_file("SRC/M" + std::to_string(i) + ".DAT", contents(i));
  // A fresh FAT12 2HD image, recorded.
  std::string image = mount_image('B');
  std::string raw = file_bytes(image);
  auto store = std::make_unique<veldo::testing::PowerCutRecorder>(std::vector<uint8_t>(raw.begin(), raw.end()));
  veldo::testing::PowerCutRecorder* rec = store.get();
  // Which host sources were still there before each image write.
  std::vector<std::vector<bool>> host_then;
  auto host_now = [&] {
    std::vector<bool> v;
    for (int i = 0; i < kFiles; ++i) v.push_back(fs::exists(host("SRC/M" + std::to_string(i) + ".DAT")));
    return v;
  };
  rec->before_write = [&](size_t) { host_then.push_back(host_now()); };
  std::string reason;
  auto d = veldo::platform::fat::FatDrive::open(std::move(store), 0, reason);
  ASSERT_TRUE(d) << reason;
  veldo::platform::dos_mount(1, std::move(d));
  load("A:\\SRC\\", "B:\\");
  mode_flags = MF_TWO_PATH | MF_ALT_OP;
  opt_confirm_copy = 0;
  for (int i = 0; i < kFiles; ++i) mark({("M" + std::to_string(i) + ".DAT").c_str()});
  run();
  host_then.push_back(host_now());
  for (int i = 0; i < kFiles; ++i) EXPECT_FALSE(fs::exists(host("SRC/M" + std::to_string(i) + ".DAT")));
  int failures = 0;
  size_t states = veldo::testing::for_each_power_cut(*rec, 8, 24, 7, [&](size_t cut, veldo::testing::PowerCutImage& img) {
    if (failures > 3) return;
    // What a fresh mount of the cut image holds.
    class Borrowed : public veldo::platform::fat::ImageStore {
     public:
      explicit Borrowed(veldo::platform::fat::ImageStore& s) : s_(s) {}
      uint64_t size() const override { return s_.size(); }
      veldo::platform::fat::IoStatus read_at(uint64_t o, void* b, size_t n) override { return s_.read_at(o, b, n); }
      veldo::platform::fat::IoStatus write_at(uint64_t o, const void* b, size_t n) override { return s_.write_at(o, b, n); }

     private:
      veldo::platform::fat::ImageStore& s_;
    };
    std::string why;
    auto cut_drive = veldo::platform::fat::FatDrive::open(std::make_unique<Borrowed>(img), 0, why);
    ASSERT_TRUE(cut_drive) << why;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "M" + std::to_string(i) + ".DAT";
      bool on_host = host_then[std::min(cut, host_then.size() - 1)][static_cast<size_t>(i)];
      std::unique_ptr<veldo::platform::DriveFile> f;
      std::string bytes;
      if (cut_drive->open({name}, 0, f) == 0) {
        bytes.resize(contents(i).size() + 10);
        uint32_t done = 0;
        f->read(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
        bytes.resize(done);
        f->close();
      }
      if (!on_host && bytes != contents(i)) {
        ++failures;
        ADD_FAILURE() << "cut after write " << cut << ": " << name << " gone from the host and not whole on the image ("
                      << bytes.size() << " bytes)";
      }
    }
  });
  std::printf("host to image move: %zu image writes, %zu syncs, %zu images checked\n", rec->writes().size(),
              rec->syncs().size(), states);
  EXPECT_GT(states, 10u);
}

}  // namespace
