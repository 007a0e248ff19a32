// Copies with the verify switch on: a write that reads back wrong from a
// host disk fails the copy and keeps the old file; without a fault the copy
// is whole. The switch is set through the copy options menu, as a user sets
// it.
#include <filesystem>
#include <fstream>
#include <memory>

#include "fileops/batch_support.h"
#include "platform/host/host_drive.h"
#include "support/host_doubles.h"

using namespace batch_test;
using namespace veldo::testing;

namespace {

namespace fs = std::filesystem;

class CopyVerifyTest : public BatchTest {
 protected:
  // 照合 set to 有 through the menu: RIGHT on its row, then 確定.
  static void verify_on_through_the_menu() {
    press(SCAN_RIGHT);
    press(SCAN_UP);
    keys("\r");
    copy_options_menu();
    ASSERT_EQ(dos_get_verify(), 1);
  }
  static std::string content(size_t n) {
    std::string s(n, '\0');
    for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>(k * 13 + (k >> 10));
    return s;
  }
  static bool only_the_named(const std::string& dir, const std::string& name) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename() == name ? 1 : 100;
    return n == 1;
  }
};

TEST_F(CopyVerifyTest, AWriteThatReadsBackWrongFailsTheCopyAndKeepsTheOldFile) {
  std::string dst = mount_drive('B');
  // B: again, over a medium that can read back wrong.
  auto host = std::make_shared<veldo::testing::FailingHost>();
  veldo::platform::dos_mount(1, veldo::platform::open_host_drive(dst, host));
  std::string data = content(200 * 1024);  // seven blocks of the copy
  make_file("SRC/BIG.BIN", data);
  std::ofstream(dst + "/BIG.BIN") << "the old file";
  load("A:\\SRC\\", "B:\\");
  mode_flags = MF_TWO_PATH;
  opt_confirm_copy = 0;
  verify_on_through_the_menu();
  mark({"BIG.BIN"});
  host->corrupt_read_back(3);
  run();
  EXPECT_EQ(result_field(), "未完了");
  EXPECT_EQ(file_bytes(dst + "/BIG.BIN"), "the old file");
  EXPECT_TRUE(only_the_named(dst, "BIG.BIN")) << "no partial copy is left";
  EXPECT_NE(flags_of("BIG.BIN") & EF_MARKED, 0) << "kept marked for a retry";

  // The retry, without a fault, copies it whole.
  run();
  EXPECT_EQ(result_field(), "完了済");
  EXPECT_EQ(file_bytes(dst + "/BIG.BIN"), data);
  EXPECT_EQ(dos_get_verify(), 1) << "the switch stays set";
}

}  // namespace
