// Host commands given DOS paths on image drives: the drives served at a
// private directory while the command runs, its paths turned into paths
// there, and everything taken away afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "platform/host/host_drive.h"
#include "platform/serve/serve.h"
#include "support/command_output.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace veldo::platform;
using veldo::testing::run_command;
using veldo::testing::shell_quote;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class CommandServing : public ::testing::Test {
 protected:
  void SetUp() override {
    int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "/dev/fuse cannot be opened: " << std::strerror(errno);
    ::close(fd);
    root_ = veldo::testing::make_temp_dir("veldo-cmdserve-");
    host_ = root_ + "/host";
    run_ = root_ + "/run";
    fs::create_directories(host_);
    fs::create_directories(run_);
    image_ = root_ + "/disk.img";
    std::string setup = "cd " + shell_quote(root_) + " && mkfs.fat -C disk.img 1440 >/dev/null && printf 'read me\\r\\n' > R.TXT" +
                        " && MTOOLS_SKIP_CHECK=1 mcopy -i disk.img R.TXT ::/README.TXT && MTOOLS_SKIP_CHECK=1 mmd -i disk.img ::/DOCS" +
                        " && MTOOLS_SKIP_CHECK=1 mcopy -i disk.img R.TXT ::/DOCS/MEMO.TXT";
    ASSERT_EQ(run_command(setup).status, 0);
    old_runtime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    dos_reset_machine();
    dos_mount(0, open_host_drive(host_));
    std::string error;
    auto d = open_image_drive(image_, 0, error);
    ASSERT_TRUE(d) << error;
    dos_mount(2, std::move(d));
    dos_mount(25, open_host_drive("/bin"));
    serve_drives_to_commands();
  }
  void TearDown() override {
    dos_reset_machine();
    if (old_runtime_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    }
    if (!root_.empty()) {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }
  // The line run by the shell as SHIFT+f6 runs it; what it wrote on stderr.
  int shell(const std::string& line, std::string* said = nullptr) {
    std::string err = root_ + "/stderr";
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int saved = dup(2);
    dup2(fd, 2);
    int r = dos_exec("Z:\\SH", ("/c " + line).c_str());
    dup2(saved, 2);
    close(saved);
    close(fd);
    if (said) *said = read_file(err);
    return r;
  }
  bool private_dirs_gone() { return fs::is_empty(run_); }

  std::string root_, host_, run_, image_, old_runtime_;
};

TEST_F(CommandServing, ImagePathsWorkAsTyped) {
  std::string out = root_ + "/out.txt";
  EXPECT_EQ(shell("cp C:\\DOCS\\MEMO.TXT " + out), 0);
  EXPECT_EQ(read_file(out), "read me\r\n");
  EXPECT_TRUE(private_dirs_gone());
  // In a pipe, and written to through the mount: the drive sees it after.
  EXPECT_EQ(shell("cat C:\\README.TXT | tr a-z A-Z > C:\\DOCS\\UP.TXT"), 0);
  DirEntry e;
  ASSERT_EQ(dos_drive(2)->stat({"DOCS", "UP.TXT"}, e), 0);
  EXPECT_EQ(e.size, 9u);
  EXPECT_EQ(shell("cp C:\\DOCS\\UP.TXT A:\\UP.TXT"), 0);
  EXPECT_EQ(read_file(host_ + "/UP.TXT"), "READ ME\r\n");
  // Wildcards name the matches on the image, as on a host drive.
  EXPECT_EQ(shell("ls C:\\DOCS\\*.TXT > A:\\LS.TXT"), 0);
  std::string ls = read_file(host_ + "/LS.TXT");
  EXPECT_NE(ls.find("/C/DOCS/MEMO.TXT\n"), std::string::npos) << ls;
  EXPECT_NE(ls.find("/C/DOCS/UP.TXT\n"), std::string::npos) << ls;
  // The current directory on the image drive is where the command starts.
  dos_set_current_drive(2);
  ASSERT_EQ(dos_chdir("C:\\DOCS"), 0);
  EXPECT_EQ(shell("pwd > A:\\PWD.TXT; cat MEMO.TXT >> A:\\PWD.TXT"), 0);
  std::string pwd = read_file(host_ + "/PWD.TXT");
  EXPECT_EQ(pwd.rfind(run_ + "/vd.", 0), 0u) << pwd;
  EXPECT_NE(pwd.find("/C/DOCS\nread me"), std::string::npos) << pwd;
  EXPECT_TRUE(private_dirs_gone());
  EXPECT_EQ(run_command("fsck.fat -n " + shell_quote(image_) + " >/dev/null").status, 0);
}

// A job the command left behind holding a file: the mount goes (lazily) and
// its directory with it; the job's later calls fail, the drive is the
// program's again at once.
TEST_F(CommandServing, AJobLeftBehindDoesNotKeepTheImage) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shell("(sleep 1; cat C:\\README.TXT > A:\\LATE.TXT) & exec 3< C:\\README.TXT"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_TRUE(private_dirs_gone());
  std::string error;
  std::unique_ptr<DriveFile> f;
  ASSERT_EQ(dos_drive(2)->create({"AFTER.TXT"}, 0x20, f), 0);
  f->close();
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(read_file(host_ + "/LATE.TXT"), "") << "the job read the image after its command ended";
  EXPECT_EQ(run_command("fsck.fat -n " + shell_quote(image_) + " >/dev/null").status, 0);
}

// Where FUSE cannot be used the command runs as it would without image
// paths: a line naming one is refused with the reason, others run.
TEST_F(CommandServing, WithoutFuseALineWithAnImagePathIsRefusedWithTheReason) {
  veldo::platform::CommandServing none;
  none.prepare = [] { return std::string("/dev/fuse: No such file or directory"); };
  dos_set_command_serving(none);
  std::string said;
  EXPECT_EQ(shell("echo > A:\\MARK; cat C:\\README.TXT", &said), 1);
  EXPECT_FALSE(fs::exists(host_ + "/MARK"));
  EXPECT_NE(said.find("C:\\README.TXT is on a disk image, which host commands reach only through FUSE "
                      "(/dev/fuse: No such file or directory); nothing was run."),
            std::string::npos)
      << said;
  EXPECT_EQ(shell("echo > A:\\MARK"), 0);
  EXPECT_TRUE(fs::exists(host_ + "/MARK"));
}

}  // namespace
