// A stamp that cannot be read is no stamp: a copy whose source's stamp
// cannot be read writes nothing, and with 最新 a destination whose stamp
// cannot be read is kept (it may be the newer one).
#include <fstream>
#include <memory>

#include "fileops/batch_support.h"
#include "platform/host/host_drive.h"
#include "support/forwarding_drive.h"

using namespace batch_test;
using namespace veldo::testing;

namespace {

using veldo::platform::DosError;
using veldo::platform::DriveFile;

// A file whose stamp cannot be read; everything else as its drive gives it.
class StamplessFile : public DriveFile {
 public:
  explicit StamplessFile(std::unique_ptr<DriveFile> inner) : f_(std::move(inner)) {}
  DosError read(void* buf, uint32_t count, uint32_t& done) override { return f_->read(buf, count, done); }
  DosError write(const void* buf, uint32_t count, uint32_t& done) override { return f_->write(buf, count, done); }
  DosError seek(int64_t offset, int origin, uint64_t& position) override { return f_->seek(offset, origin, position); }
  DosError get_time(uint16_t&, uint16_t&) override { return DOSERR_ACCESS_DENIED; }
  DosError set_time(uint16_t time, uint16_t date) override { return f_->set_time(time, date); }
  DosError get_access_date(uint16_t& date) override { return f_->get_access_date(date); }
  DosError set_access_date(uint16_t date) override { return f_->set_access_date(date); }
  DosError close() override { return f_->close(); }

 private:
  std::unique_ptr<DriveFile> f_;
};

// A host drive whose opened files' stamps cannot be read.
class StamplessDrive : public ForwardingDrive {
 public:
  using ForwardingDrive::ForwardingDrive;
  DosError open(const DosPath& path, int mode, std::unique_ptr<DriveFile>& out) override {
    DosError e = ForwardingDrive::open(path, mode, out);
    if (e == 0) out = std::make_unique<StamplessFile>(std::move(out));
    return e;
  }
};

class CopyStampTest : public BatchTest {
 protected:
  void copy_mode() {
    mode_flags = MF_TWO_PATH;
    opt_confirm_copy = 0;
  }
};

TEST_F(CopyStampTest, ASourceWhoseStampCannotBeReadIsNotCopied) {
  std::string dst = mount_drive('B');
  make_file("SRC/F.TXT", "data");
  veldo::platform::dos_mount(0, std::make_unique<StamplessDrive>(veldo::platform::open_host_drive(root())));
  load("A:\\SRC\\", "B:\\");
  mark({"F.TXT"});
  copy_mode();
  run();
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_FALSE(exists(dst + "/F.TXT")) << "nothing written";
  EXPECT_EQ(file_bytes(host("SRC/F.TXT")), "data");
}

TEST_F(CopyStampTest, WithNewerOnlyADestinationWhoseStampCannotBeReadIsKept) {
  std::string dst = mount_drive('B');
  make_file("SRC/F.TXT", "new");
  std::ofstream(dst + "/F.TXT") << "kept";
  veldo::platform::dos_mount(1, std::make_unique<StamplessDrive>(veldo::platform::open_host_drive(dst)));
  load("A:\\SRC\\", "B:\\");
  mark({"F.TXT"});
  copy_mode();
  copy_opt_newer = 1;
  run();
  EXPECT_EQ(file_bytes(dst + "/F.TXT"), "kept");
  EXPECT_EQ(flags_of("F.TXT") & (EF_DONE | EF_GONE), 0) << "skipped, not done";
}

}  // namespace
