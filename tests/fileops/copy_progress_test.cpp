// The progress of one long file copy: onto an image on a slow device (a
// store that sleeps at every write), columns 56-79 of the message row show
// the share, the bytes and the rate once the file has taken a second, and
// are cleared when it ends; ESC still stops the copy and leaves no file.
#include <time.h>

#include <functional>
#include <string>

#include "fileops/batch_support.h"
#include "platform/fat/fat_drive.h"
#include "platform/fat/sector_device.h"
#include "support/image_doubles.h"

using namespace batch_test;
using namespace veldo::testing;

namespace {

// Milliseconds of a monotonic clock (<chrono> cannot be compiled for
// Shift_JIS texts).
long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// A device that takes its time: every write sleeps, and the screen's
// progress field is looked at as the copy goes.
class SlowStore : public ForwardingStore {
 public:
  SlowStore(std::unique_ptr<veldo::platform::fat::ImageStore> inner, std::function<void()> each_write)
      : ForwardingStore(std::move(inner)), each_write_(std::move(each_write)) {}
  veldo::platform::fat::IoStatus write_at(uint64_t offset, const void* buf, size_t count) override {
    if (slow && delay_us > 0) {
      struct timespec d = {0, delay_us * 1000L};
      nanosleep(&d, nullptr);
    }
    if (slow) each_write_();
    return ForwardingStore::write_at(offset, buf, count);
  }
  bool slow = false;
  int delay_us = 0;

 private:
  std::function<void()> each_write_;
};

class CopyProgressTest : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    if (command_output("command -v mkfs.fat").empty()) GTEST_SKIP() << "no dosfstools";
    image_ = mount_image('B', "fat16");
    std::string reason;
    auto file = veldo::platform::fat::HostImageFile::open(image_, reason);
    ASSERT_TRUE(file) << reason;
    auto store = std::make_unique<SlowStore>(std::move(file), [this] { look(); });
    store_ = store.get();
    auto drive = veldo::platform::fat::FatDrive::open(std::move(store), 0, reason);
    ASSERT_TRUE(drive) << reason;
    veldo::platform::dos_mount(1, std::move(drive));
  }
  // What the progress field shows at this write, kept once it shows
  // something, with the time since the copy began.
  void look() {
    std::string field = row_text(23, 56, 24);
    if (field != std::string(24, ' ') && first_seen_.empty()) {
      first_seen_ = field;
      seen_after_ = now_ms() - began_;
    }
    if (!first_seen_.empty()) last_seen_ = field;
  }
  void copy_big(size_t bytes, int delay_us) {
    make_file("SRC/BIG.BIN", std::string(bytes, 'b'));
    load("A:\\SRC\\", "B:\\");
    mark({"BIG.BIN"});
    mode_flags = MF_TWO_PATH;
    opt_confirm_copy = 0;
    store_->slow = true;
    store_->delay_us = delay_us;
    began_ = now_ms();
    run();
    store_->slow = false;
  }
  std::string image_;
  SlowStore* store_ = nullptr;
  long long began_ = 0;
  std::string first_seen_, last_seen_;
  long long seen_after_ = 0;
  bool esc_sent_ = false;
  std::function<void()> press_esc_;
};

TEST_F(CopyProgressTest, ALongCopyShowsItsProgressAfterASecondAndClearsItAtTheEnd) {
  // 12 MB at about 2 s: a second of nothing, then the field.
  copy_big(12 * 1024 * 1024, 3000);
  EXPECT_EQ(result_field(), "完了済") << screen_dump();
  ASSERT_FALSE(first_seen_.empty()) << "no progress shown";
  EXPECT_GE(seen_after_, 950);
  // "  NN% N.NM N.NM/s": the share, the bytes done and the rate.
  EXPECT_NE(first_seen_.find("% "), std::string::npos) << first_seen_;
  EXPECT_NE(first_seen_.find("/s"), std::string::npos) << first_seen_;
  EXPECT_NE(last_seen_, first_seen_) << "refreshed as the copy goes";
  EXPECT_EQ(row_text(23, 56, 24), std::string(24, ' ')) << "cleared when the file ends";
  EXPECT_EQ(mtype(image_, "/BIG.BIN").size(), 12u * 1024 * 1024);
}

TEST_F(CopyProgressTest, EscStillStopsALongCopyAndLeavesNoFile) {
  // ESC at the first poll of the copy loop that finds the progress shown.
  press_esc_ = [this] {
    if (row_text(23, 56, 24) != std::string(24, ' ')) {
      key(SCAN_ESC, 0x1B);
      esc_sent_ = true;
    } else {
      at_a_later_look(press_esc_);
    }
  };
  at_a_later_look(press_esc_);
  copy_big(12 * 1024 * 1024, 3000);
  EXPECT_TRUE(esc_sent_);
  EXPECT_EQ(result_field(), "未完了") << screen_dump();
  EXPECT_EQ(row_text(23, 56, 24), std::string(24, ' '));
  dos_disk_reset();
  EXPECT_NE(run_peer("mdir -i " + sh_quote(image_) + " ::/BIG.BIN").status, 0) << "no partial file";
  std::string report;
  EXPECT_TRUE(fsck_clean(image_, &report)) << report;
}

TEST_F(CopyProgressTest, AShortCopyDrawsNoProgress) {
  copy_big(256 * 1024, 0);
  EXPECT_EQ(result_field(), "完了済");
  EXPECT_TRUE(first_seen_.empty()) << first_seen_;
}

}  // namespace
