// The seams of an image drive: a test opens the drive over a store of its
// own (over a real image file or memory) and sees every write and every
// sync the drive makes, in order, through the MS-DOS services as the
// program makes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat_fixture.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "support/image_doubles.h"

using namespace fat_test;

namespace {

// One call the drive made on its store.
struct StoreCall {
  char kind;  // 'w' write, 's' sync
  uint64_t offset = 0;
  size_t count = 0;
};

class RecordingStore : public veldo::testing::ForwardingStore {
 public:
  RecordingStore(std::unique_ptr<veldo::platform::fat::ImageStore> inner, std::vector<StoreCall>& calls)
      : ForwardingStore(std::move(inner)), calls_(calls) {}
  veldo::platform::fat::IoStatus write_at(uint64_t offset, const void* buf, size_t count) override {
    calls_.push_back({'w', offset, count});
    return ForwardingStore::write_at(offset, buf, count);
  }
  veldo::platform::fat::IoStatus sync() override {
    calls_.push_back({'s'});
    return ForwardingStore::sync();
  }

 private:
  std::vector<StoreCall>& calls_;
};

class ImageSeam : public ::testing::Test {
 protected:
  void SetUp() override { veldo::platform::dos_reset_machine(); }
  void TearDown() override { veldo::platform::dos_reset_machine(); }
};

TEST_F(ImageSeam, ADriveOverARecordingStoreShowsEveryWriteAndTheSyncAfterThem) {
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "an image in memory" : "an image file");
    std::string image = fresh_copy("fat16.img");
    std::string reason;
    std::unique_ptr<veldo::platform::fat::ImageStore> inner;
    veldo::testing::MemoryStore* memory = nullptr;
    if (in_memory) {
      std::string bytes = file_bytes(image);
      auto m = std::make_unique<veldo::testing::MemoryStore>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      memory = m.get();
      inner = std::move(m);
    } else {
      inner = veldo::platform::fat::HostImageFile::open(image, reason);
      ASSERT_TRUE(inner) << reason;
    }
    std::vector<StoreCall> calls;
    auto d = veldo::platform::fat::FatDrive::open(std::make_unique<RecordingStore>(std::move(inner), calls), 0, reason);
    ASSERT_TRUE(d) << reason;
    EXPECT_TRUE(calls.empty()) << "mounting writes nothing";
    veldo::platform::dos_mount(2, std::move(d));

    // As a batch writes: held back until the commit.
    dos_write_behind(1);
    int h = dos_create("C:\\SEAM.TXT", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "through the seam", 16), 16);
    EXPECT_EQ(dos_close(h), 0);
    size_t before_commit = calls.size();
    EXPECT_GT(before_commit, 0u);
    EXPECT_EQ(dos_commit_disks(), 0);
    ASSERT_GT(calls.size(), before_commit);
    EXPECT_EQ(calls.back().kind, 's') << "the batch ends with the writes on the disk";
    for (const StoreCall& c : calls) {
      if (c.kind == 'w') {
        EXPECT_GT(c.count, 0u);
      }
    }
    if (memory) {
      EXPECT_GE(memory->syncs(), 1) << "the sync reaches the store beneath";
      write_file(image, std::string(memory->bytes().begin(), memory->bytes().end()));
    }
    veldo::platform::dos_reset_machine();
    EXPECT_EQ(mtype(image, "/SEAM.TXT"), "through the seam");
    std::string report;
    EXPECT_TRUE(fsck_clean(image, &report)) << report;
  }
}

}  // namespace
