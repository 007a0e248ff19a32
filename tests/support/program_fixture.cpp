/*
 * Gives each test a reset program, console and DOS machine, with a new temporary host directory
 * mounted as drive A:. Tests put files there through host paths, mount more directories or images
 * by drive letter, and then run the program's main function in the same process. Because program
 * and machine state is global, it is reset both before and after a test, and the directories are
 * deleted last.
 */
#include "program_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "console/console.h"
#include "core/core.h"
#include "platform/common/command_boundary.h"
#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/fat/image_drive.h"
#include "platform/host/host_drive.h"
#include "program/program.h"
#include "state/state.h"
#include "support/temp_dir.h"
#include "support/test_console.h"

namespace veldo::testing {

namespace fs = std::filesystem;

std::string utf8(const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); }

std::string visible(const std::string& bytes) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up don't compare as negative and fall below 0x20; they go
  // out unchanged, while 0x01 becomes \x01.
  for (unsigned char c : bytes) {
    switch (c) {
      case 0x1B: out += "\\033"; break;
      case 0x07: out += "\\a"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

namespace {

std::string make_test_root() {
  std::string dir = make_temp_dir("veldo-test-");
  // ADD_FAILURE because the ASSERT macros can't be used in a function that returns a value; the
  // caller goes on with an empty path.
  if (dir.empty()) ADD_FAILURE() << "cannot make a temp directory under " << temp_base();
  return dir;
}

platform::DosPath split_dos_dir(const std::string& dir) {
  platform::DosPath out;
  std::string part;
  for (char c : dir) {
    if (c == '\\' || c == '/') {
      // Empty parts are dropped, so leading, doubled and trailing separators don't matter:
      // "\A\\B/" gives A and B, and "\" gives no parts, the root.
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(part);
  return out;
}

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  // Entries made read-only by a test would stop the removal of their parent.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows symbolic links, so links are skipped to leave targets outside the tree as they
    // are.
    if (!it->is_symlink()) ::chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
  }
  fs::remove_all(path, ec);
}

}  // namespace

void ProgramTest::SetUp() {
  reset_program_state();
  reset_console();
  platform::dos_reset_machine();

  root_ = make_test_root();
  platform::dos_mount(0, platform::open_host_drive(root_));
  dos_set_current_drive(0);
}

void ProgramTest::TearDown() {
  // The machine is reset while the directories its drives were opened on still exist.
  platform::dos_reset_machine();
  reset_program_state();
  remove_tree(root_);
  for (const auto& r : extra_roots_) remove_tree(r);
  extra_roots_.clear();
  for (auto& r : roots_by_letter_) r.clear();
}

std::string ProgramTest::host(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

void ProgramTest::make_dir(const std::string& rel) {
  std::error_code ec;
  fs::create_directories(host(rel), ec);
  ASSERT_FALSE(ec) << "make_dir " << rel << ": " << ec.message();
  // Made as another program makes it: seen from the next command on.
  platform::note_command_boundary();
}

void ProgramTest::make_file(const std::string& rel, const std::string& content) {
  fs::path p = host(rel);
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  // A failed ASSERT returns from this helper only; the calling test runs on unless it checks for
  // the failure.
  ASSERT_TRUE(f.good()) << "make_file " << rel;
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  f.close();
  platform::note_command_boundary();
}

bool ProgramTest::set_dos_attr(const std::string& dos_path, int attr) {
  // errno is put back so that a test can still check the value left by the code under test.
  int saved = errno;
  bool ok = dos_set_attr(dos_path.c_str(), attr) == 0;
  errno = saved;
  return ok;
}

std::string ProgramTest::mount_drive(char letter) {
  std::string r = make_test_root();
  extra_roots_.push_back(r);
  // Setting bit 0x20 makes the letter lower case, so 'C' and 'c' both give drive 2.
  int drive = (letter | 0x20) - 'a';
  roots_by_letter_[drive] = r;
  platform::dos_mount(drive, platform::open_host_drive(r));
  return r;
}

::testing::AssertionResult ProgramTest::mount_image(char letter, const std::string& image) {
  std::string error;
  auto drive = platform::open_image_drive(image, 0, error);
  // On failure the drive keeps whatever was mounted there before.
  if (!drive) return ::testing::AssertionFailure() << image << ": " << error;
  platform::dos_mount((letter | 0x20) - 'a', std::move(drive));
  return ::testing::AssertionSuccess();
}

std::string ProgramTest::host_on(char letter, const std::string& rel) const {
  int drive = (letter | 0x20) - 'a';
  // Drive A: has its directory in root_, which SetUp doesn't enter in roots_by_letter_.
  if (drive == 0) return host(rel);
  const std::string& base = roots_by_letter_[drive];
  return rel.empty() ? base : base + "/" + rel;
}

void ProgramTest::set_current_dir(char letter, const std::string& dos_dir, bool make_current) {
  int drive = (letter | 0x20) - 'a';
  platform::dos_set_current_path(drive, split_dos_dir(dos_dir));
  if (make_current) dos_set_current_drive(drive);
}

std::string ProgramTest::current_dir(char letter) const {
  char buf[80] = {};
  // This call numbers drives from 1 (A: is 1), while dos_mount and dos_set_current_drive count
  // from 0.
  int drive = ((letter | 0x20) - 'a') + 1;
  int saved = errno;
  if (dos_get_current_dir(drive, buf) != 0) {
    errno = saved;
    return "?";
  }
  errno = saved;
  return std::string(1, static_cast<char>(letter & ~0x20)) + ":\\" + buf;
}

int ProgramTest::run_program(const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.push_back("veldo");
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once owned is complete, since growing the vector could move the
  // strings; owned must outlive the call.
  for (auto& s : owned) argv.push_back(s.data());
  // The closing null is what C promises at argv[argc]; it isn't counted in the argument count.
  argv.push_back(nullptr);
  return program_main(static_cast<int>(owned.size()), argv.data());
}

std::string ProgramTest::take() { return take_output(); }

}  // namespace veldo::testing
