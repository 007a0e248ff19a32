// A write that fails (EIO, or ENOSPC from a sparse image on a full host
// disk) at every point of a batch on an image: from that write on the drive
// writes nothing to the volume for the rest of the batch, every later call
// fails with that write's error and a line saying so, nothing is freed, and
// fsck.fat -n finds at worst lost clusters or a file in two directories,
// never an entry that points at free clusters.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "fat_fixture.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "support/image_doubles.h"

using namespace fat_test;
using veldo::platform::DriveFile;
using veldo::platform::fat::FatDrive;
using veldo::platform::fat::HostImageFile;
using veldo::platform::fat::ImageStore;
using veldo::platform::fat::IoStatus;

namespace {

// An image file whose write number fail_at (from 1) fails as the host
// fails it with the errno given; 0 never.
class FailingStore : public veldo::testing::ForwardingStore {
 public:
  FailingStore(std::unique_ptr<ImageStore> inner, int fail_at, int err)
      : ForwardingStore(std::move(inner)), fail_at_(fail_at), err_(err) {}
  IoStatus write_at(uint64_t offset, const void* buf, size_t count) override {
    ++writes_;
    if (failed_) ++after_failure_;
    if (writes_ == fail_at_) {
      failed_ = true;
      return DOSERR_WRITE_FAULT;
    }
    return ForwardingStore::write_at(offset, buf, count);
  }
  std::string failure_reason() const override {
    return failed_ ? veldo::platform::fat::host_error_name(err_) : std::string();
  }
  int writes() const { return writes_; }
  int after_failure() const { return after_failure_; }

 private:
  int fail_at_, err_;
  int writes_ = 0, after_failure_ = 0;
  bool failed_ = false;
};

struct Batch {
  const char* what;
  std::function<void(FatDrive&, uint32_t)> run;
};

const Batch kBatches[] = {
    {"move",
     [](FatDrive& d, uint32_t) {
       for (int i = 1; i <= 6; ++i) d.rename(P("MANY/F" + std::to_string(i) + ".TXT"), P("SUB/F" + std::to_string(i) + ".TXT"));
       d.rename(P("NUMBERS.DAT"), P("SUB/NUMBERS.DAT"));
     }},
    {"overwrite",
     [](FatDrive& d, uint32_t cb) {
       const std::pair<const char*, const char*> over[] = {{"SUB/INNER.DAT", "SUB/VD000001.$$$"},
                                                            {"NUMBERS.DAT", "VD000002.$$$"}};
       for (const auto& [dest, temp] : over) {
         std::unique_ptr<DriveFile> f;
         if (d.create(P(temp), 0, f) != 0) continue;
         const std::string bytes(cb * 2 + 9, 'o');
         uint32_t done;
         f->write(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
         if (f->close() == 0) d.replace(P(temp), P(dest));
       }
     }},
    {"copy in",
     [](FatDrive& d, uint32_t cb) {
       d.make_dir(P("NEW"));
       for (int i = 0; i < 6; ++i) write_new(d, "NEW/C" + std::to_string(i) + ".BIN", std::string(cb + 3 * i, 'c'));
     }},
    {"delete",
     [](FatDrive& d, uint32_t) {
       for (int i = 10; i < 16; ++i) d.remove(P("MANY/F" + std::to_string(i) + ".TXT"));
       d.remove(P("NUMBERS.DAT"));
     }},
};

// fsck.fat's lines beyond the summary that say more than lost clusters or
// two entries sharing clusters (a file in two directories).
std::string worse_than_lost_or_shared(const std::string& report) {
  static const char* const allowed[] = {
      "fsck.fat ", "Reclaimed ", "FATs differ but appear to be intact", "Using first FAT",
      "Leaving filesystem unchanged", "Free cluster summary", "Checking", "Starting",
      "share clusters", "Truncating second to", "File size is ", "Truncating file to", "/",
  };
  std::string bad;
  size_t at = 0;
  while (at < report.size()) {
    size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(at, end - at);
    at = end + 1;
    size_t s = line.find_first_not_of(' ');
    if (s == std::string::npos || line.find(" files, ") != std::string::npos) continue;
    line = line.substr(s);
    bool ok = false;
    for (const char* a : allowed) ok = ok || line.rfind(a, 0) == 0;
    // A path line is fine unless it says its chain holds a free cluster.
    if (line.find("free cluster") != std::string::npos) ok = false;
    if (!ok) bad += line + "\n";
  }
  return bad;
}

class FailedWrite : public ::testing::TestWithParam<const char*> {};

TEST_P(FailedWrite, StopsTheVolumeWritingAndLeavesAtWorstLostClustersOrAFileInTwoDirectories) {
  for (const Batch& b : kBatches) {
    for (int err : {EIO, ENOSPC}) {
      SCOPED_TRACE(std::string(b.what) + ", " + veldo::platform::fat::host_error_name(err));
      // The batch whole, to count its writes.
      int total = 0;
      {
        std::string img = fresh_copy(GetParam());
        std::string reason;
        auto store = std::make_unique<FailingStore>(HostImageFile::open(img, reason), 0, err);
        FailingStore* s = store.get();
        auto d = FatDrive::open(std::move(store), 0, reason);
        ASSERT_TRUE(d) << reason;
        d->set_write_behind(true);
        b.run(*d, d->volume()->cluster_bytes());
        ASSERT_EQ(d->flush(), 0);
        total = s->writes();
      }
      ASSERT_GT(total, 1);
      for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(total) + " fails");
        std::string img = fresh_copy(GetParam());
        const std::string hello = mtype(img, "/HELLO.TXT"), leaf = mtype(img, "/SUB/DEEP/LEAF.TXT");
        std::string reason;
        auto store = std::make_unique<FailingStore>(HostImageFile::open(img, reason), n, err);
        FailingStore* s = store.get();
        {
          auto d = FatDrive::open(std::move(store), 0, reason);
          ASSERT_TRUE(d) << reason;
          d->set_write_behind(true);
          b.run(*d, d->volume()->cluster_bytes());
          EXPECT_EQ(d->flush(), DOSERR_WRITE_FAULT);
          EXPECT_EQ(d->volume()->latch_line(),
                    "write failed (" + veldo::platform::fat::host_error_name(err) + "): stopped");
          // Later calls of the batch are refused with the failed write's error.
          EXPECT_EQ(d->remove(P("HELLO.TXT")), DOSERR_WRITE_FAULT);
          EXPECT_EQ(d->make_dir(P("LATER")), DOSERR_WRITE_FAULT);
          EXPECT_EQ(s->after_failure(), 0) << "nothing was written after the failed write";
        }
        std::string report;
        if (!fsck_clean(img, &report)) {
          EXPECT_EQ(worse_than_lost_or_shared(report), "") << report;
        }
        EXPECT_EQ(mtype(img, "/HELLO.TXT"), hello);
        EXPECT_EQ(mtype(img, "/SUB/DEEP/LEAF.TXT"), leaf);
      }
    }
  }
}

// The batch's closing commit through the MS-DOS services names the write
// that stopped the volume, not only the drive it failed on.
TEST_P(FailedWrite, TheClosingCommitGivesTheStoppedVolumesLine) {
  veldo::platform::dos_reset_machine();
  std::string img = fresh_copy(GetParam()), reason;
  auto store = std::make_unique<FailingStore>(HostImageFile::open(img, reason), 1, EIO);
  auto d = FatDrive::open(std::move(store), 0, reason);
  ASSERT_TRUE(d) << reason;
  d->set_write_behind(true);
  FatDrive* drive = d.get();
  veldo::platform::dos_mount(1, std::move(d));
  drive->rename(P("NUMBERS.DAT"), P("SUB/NUMBERS.DAT"));
  EXPECT_NE(::dos_commit_disks(), 0);
  EXPECT_STREQ(::dos_take_error_detail(), "write failed (EIO): stopped");
  veldo::platform::dos_reset_machine();
}

INSTANTIATE_TEST_SUITE_P(Volumes, FailedWrite, ::testing::Values("fd2hd.hdm", "fat16.img", "fat32.img"), image_test_name);

}  // namespace
