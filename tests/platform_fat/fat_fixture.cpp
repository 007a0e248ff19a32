/*
 * Runs mtools and fsck.fat on copies of generated FAT images and turns their output into values
 * that tests can compare with what the drive under test reports. The fixtures are built once per
 * program by a shell script, and each test works on copies in temporary directories that are
 * removed when it ends. Copying a partitioned fixture records its partition and byte offset under
 * the copy's path; mounting and the mtools and fsck.fat helpers look them up there, so such an
 * image has to come from fresh_copy. Listings from mdir and from the drive share one form, with
 * upper-case names and size -1 for directories.
 */
#include "fat_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "platform/dos/dos.h"
#include "support/temp_dir.h"

namespace fat_test {

using veldo::platform::DirEntry;
using veldo::platform::Drive;
using veldo::platform::DriveFile;

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Gives the exit status and the output, with stderr merged in so that failure messages can show
// it. The variable set in front applies to the first simple command only, so a command passed here
// should be a single one.
RunResult run(const std::string& command) {
  RunResult r;
  std::string full = "MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // The pipe is read to its end before this wait; a child with much output would otherwise block
  // on a full pipe.
  int st = pclose(p);
  // A command ended by a signal has no exit code and counts as -1, which no test for 0 accepts.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

namespace {

// Temporary directories of the running test, removed when it ends; the
// fixtures' own directory when the program ends.
std::vector<std::string>& test_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

// The event comes after every single test, each parameter of a suite included, so a path from
// temp_dir must not be kept from one test to the next.
class RemoveTempDirs : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const std::string& d : test_dirs()) std::filesystem::remove_all(d);
    test_dirs().clear();
  }
};

// The initialiser does the registering, so no main has to. GoogleTest's listener list takes
// ownership of the object.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RemoveTempDirs);
  return true;
}();

std::string make_temp_dir() { return veldo::testing::make_temp_dir("veldo-fat-"); }

// Kept out of test_dirs on purpose: the listener would delete the fixtures after the first test,
// while later ones still copy from them.
struct FixtureDir {
  std::string path;
  ~FixtureDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

}  // namespace

std::string temp_dir() {
  std::string d = make_temp_dir();
  test_dirs().push_back(d);
  return d;
}

const std::string& fixture_dir() {
  static FixtureDir root;
  static std::string dir;
  static std::once_flag once;
  // The script runs once whatever its outcome. A failure is recorded in the test that asked first,
  // and later callers get the same path without another attempt.
  std::call_once(once, [] {
    root.path = make_temp_dir();
    dir = root.path + "/fixtures";
    RunResult r = run(quote(std::string(VELDO_SOURCE_DIR) + "/tests/platform_fat/make_fixtures.sh") + " " +
                      quote(dir));
    if (r.status != 0) {
      ADD_FAILURE() << "make_fixtures.sh failed: " << r.out;
    }
  });
  return dir;
}

namespace {

// The fixtures built apart (make_fixtures.sh's further sets), made the
// first time one of them is copied.
void build_set_of(const std::string& name) {
  // Chooses the script's set by name: "mbr.img" and "mbr.vhd" need "pcat", "fat32k4.img" needs
  // "4k". A null set means the fixture belongs to the basic ones that fixture_dir makes.
  const char* set = name.rfind("mbr.", 0) == 0 ? "pcat" : name == "fat32k4.img" ? "4k"
                    : name == "fd2hd-wp.nfd"    ? "protect"
                                                : nullptr;
  if (!set) return;
  static std::mutex m;
  static std::set<std::string> built;
  std::lock_guard<std::mutex> hold(m);
  // The set is marked before the script runs, so a failed build is reported once and not repeated
  // for each copy.
  if (!built.insert(set).second) return;
  RunResult r = run(quote(std::string(VELDO_SOURCE_DIR) + "/tests/platform_fat/make_fixtures.sh") + " " +
                    quote(fixture_dir()) + " " + set);
  if (r.status != 0) ADD_FAILURE() << "make_fixtures.sh " << set << " failed: " << r.out;
}

}  // namespace

namespace {

// Copies of partitioned fixtures: the partition the tests mean (0: the
// first FAT one) and the byte offset of its volume, from the fixture's
// NAME.parts (lines "NUMBER OFFSET", written by make_fixtures.sh).
struct PartitionCopy {
  // The number as it was asked for: 0 stays 0 even though the offset of the first listed partition
  // is stored with it.
  int partition = 0;
  size_t offset = 0;
};
std::map<std::string, PartitionCopy>& partition_copies() {
  static std::map<std::string, PartitionCopy> copies;
  return copies;
}

void note_partition_copy(const std::string& path, const std::string& file, int partition) {
  std::ifstream parts(fixture_dir() + "/" + file + ".parts");
  // A fixture without a .parts file is not partitioned, and nothing is noted for it.
  if (!parts) return;
  int number = 0;
  size_t offset = 0;
  while (parts >> number >> offset) {
    // With 0 the first line matches; with 2 the lines are read on until one starts with 2.
    if (partition == 0 || number == partition) {
      partition_copies()[path] = {partition, offset};
      return;
    }
  }
  ADD_FAILURE() << file << " has no partition " << partition;
}

}  // namespace

// Images that were never noted give 0, the value mount then passes on when it opens them.
int partition_of(const std::string& image) {
  auto it = partition_copies().find(image);
  return it == partition_copies().end() ? 0 : it->second.partition;
}

std::string fresh_copy(const std::string& given) {
  // NAME@N: partition N of the fixture NAME.
  std::string name = given;
  int partition = 0;
  // "mbr.img@2" gives the name "mbr.img" and partition 2; without an @ the partition stays 0.
  if (size_t at = given.find('@'); at != std::string::npos) {
    name = given.substr(0, at);
    partition = std::stoi(given.substr(at + 1));
  }
  // This has to precede the size check and the copy, since the fixture may not exist until its set
  // is built.
  build_set_of(name);
  std::string to = temp_dir() + "/" + name, from = fixture_dir() + "/" + name;
  note_partition_copy(to, name, partition);
  std::error_code ec;
  // For a missing file file_size returns the largest value, so that case also goes to cp, whose
  // error text then shows in the failure.
  if (std::filesystem::file_size(from, ec) > (8u << 20)) {
    // Large volumes are mostly holes and stay so.
    RunResult r = run("cp --sparse=always " + quote(from) + " " + quote(to));
    EXPECT_EQ(r.status, 0) << r.out;
    return to;
  }
  std::string bytes = file_bytes(from);
  EXPECT_FALSE(bytes.empty()) << name;
  write_file(to, bytes);
  return to;
}

// A file that cannot be opened gives an empty string, which callers such as fresh_copy test for.
std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Byte offset at which the volume starts in the image, 0 when it starts the file. Recorded
// partitions are tried first, then the container signatures in the file's head.
size_t container_header(const std::string& image) {
  // A partitioned copy, or a file made from one beside it ("IMAGE.new").
  for (const auto& [path, copy] : partition_copies()) {
    // A prefix match also covers "IMAGE.new" made beside the copy. A name with an @ after that
    // prefix is left out.
    if (image.rfind(path, 0) == 0 && image.find('@', path.size()) == std::string::npos) return copy.offset;
  }
  // floppy_container.sh keeps the sectors in raw order after the header.
  std::ifstream f(image, std::ios::binary);
  std::string head(0x120, '\0');
  f.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cut to what was really read, so that the size checks below keep short files from being taken
  // for a container.
  head.resize(static_cast<size_t>(f.gcount()));
  // The length of 15 keeps the terminating zero in the signature; a plain literal would stop
  // before it. The header size follows as three little-endian bytes: 20 01 00 would mean 120h.
  if (head.size() >= 0x114 && head.compare(0, 15, std::string("T98FDDIMAGE.R0\0", 15)) == 0)
    return static_cast<uint8_t>(head[0x110]) | static_cast<uint8_t>(head[0x111]) << 8 |
           static_cast<uint8_t>(head[0x112]) << 16;
  if (head.size() >= 0x100 && head.compare(0xAB, 11, "DIFC HEADER") == 0) return 0x100;
  return 0;
}

// mtools takes a byte offset after @@ in the image name, so a 100h header gives "IMAGE@@256".
std::string peer_image(const std::string& image) {
  size_t header = container_header(image);
  return header == 0 ? image : image + "@@" + std::to_string(header);
}

std::vector<Listed> mdir(const std::string& given, const std::string& dir) {
  const std::string image = peer_image(given);
  RunResult r = run("mdir -a -i " + quote(image) + " " + quote("::" + dir));
  std::vector<Listed> out;
  static const std::regex line(R"(^(\S[^ ]*) *( [^ ]{1,3})? +(<DIR>|\d+) +(\d{4})-(\d\d)-(\d\d) +(\d+):(\d\d))");
  std::istringstream in(r.out);
  std::string s;
  while (std::getline(in, s)) {
    if (s.size() < 13) continue;
    // Short name in columns 0-7, extension 9-11.
    std::smatch m;
    // Matching starts after the name columns, so digits or spaces in a name cannot upset it.
    // Heading and summary lines lack the size, date and time and are dropped.
    std::string rest = s.substr(12);
    static const std::regex tail(R"(^ *(<DIR>|\d+) +(\d{4})-(\d\d)-(\d\d) +(\d+):(\d\d))");
    if (!std::regex_search(rest, m, tail)) continue;
    std::string base = s.substr(0, 8), ext = s.substr(9, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    Listed l;
    l.name = base + (ext.empty() ? "" : "." + ext);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes from 80h up can be as plain char.
    for (char& c : l.name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    l.size = m[1] == "<DIR>" ? -1 : std::stoll(m[1]);
    l.year = std::stoi(m[2]);
    l.month = std::stoi(m[3]);
    l.day = std::stoi(m[4]);
    l.hour = std::stoi(m[5]);
    l.minute = std::stoi(m[6]);
    out.push_back(l);
  }
  (void)line;
  return out;
}

std::map<std::string, uint8_t> mattrib(const std::string& given, const std::string& dir) {
  const std::string image = peer_image(given);
  // mattrib names entries by their long names; mdir gives the short one.
  RunResult names = run("mdir -a -i " + quote(image) + " " + quote("::" + dir));
  std::map<std::string, std::string> long_to_short;
  std::istringstream ni(names.out);
  std::string s;
  while (std::getline(ni, s)) {
    // The long name starts in column 42. A shorter line has none, and its entry is found by its
    // upper-cased name below.
    if (s.size() < 43) continue;
    std::string base = s.substr(0, 8), ext = s.substr(9, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    std::string shortn = base + (ext.empty() ? "" : "." + ext);
    for (char& c : shortn) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string lng = s.substr(42);
    long_to_short[lng] = shortn;
  }
  std::string d = dir == "/" ? "" : dir;
  RunResult r = run("mattrib -X -i " + quote(image) + " " + quote("::" + d + "/*"));
  std::map<std::string, uint8_t> out;
  std::istringstream in(r.out);
  while (std::getline(in, s)) {
    // Flags and path are split at the " ::/" before the path; lines without it, such as messages,
    // are skipped.
    size_t at = s.find(" ::/");
    if (at == std::string::npos) continue;
    std::string flags = s.substr(0, at), path = s.substr(at + 4);
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name == "." || name == "..") continue;
    auto it = long_to_short.find(name);
    if (it != long_to_short.end()) {
      name = it->second;
    } else {
      for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    uint8_t a = 0;
    for (char c : flags) {
      if (c == 'A') a |= DOS_ATTR_ARCHIVE;
      if (c == 'R') a |= DOS_ATTR_READONLY;
      if (c == 'H') a |= DOS_ATTR_HIDDEN;
      if (c == 'S') a |= DOS_ATTR_SYSTEM;
    }
    out[name] = a;
  }
  return out;
}

// Copies the file out with mcopy instead of capturing output, because run would mix error text
// into the bytes. If the copy fails, the test is marked failed and the result is empty.
std::string mtype(const std::string& given, const std::string& path) {
  const std::string image = peer_image(given);
  std::string tmp = temp_dir() + "/out";
  RunResult r = run("mcopy -n -i " + quote(image) + " " + quote("::" + path) + " " + quote(tmp));
  EXPECT_EQ(r.status, 0) << r.out;
  return file_bytes(tmp);
}

namespace {

// The bytes of the volume at byte header of image, as long as its boot
// sector says (the rest of a partitioned disk left out).
std::string volume_bytes(const std::string& image, size_t header) {
  std::ifstream f(image, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(header));
  std::string boot(512, '\0');
  f.read(boot.data(), static_cast<std::streamsize>(boot.size()));
  auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(boot[i])); };
  // The 16-bit sector count is zero for volumes too large for it, and the 32-bit one at 20h then
  // holds. With 1232 sectors of 1024 bytes the volume is 1261568 bytes.
  uint64_t sectors = byte(0x13) | byte(0x14) << 8;
  if (sectors == 0) sectors = byte(0x20) | byte(0x21) << 8 | byte(0x22) << 16 | byte(0x23) << 24;
  std::string bytes(static_cast<size_t>(sectors * (byte(0x0B) | byte(0x0C) << 8)), '\0');
  f.seekg(static_cast<std::streamoff>(header));
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(f.gcount()));
  return bytes;
}

}  // namespace

bool fsck_clean(const std::string& given, std::string* out) {
  // fsck.fat has no offset: a container's volume is checked as a copy.
  std::string image = given;
  if (size_t header = container_header(given)) {
    image = given + ".volume";  // one name per image, for reports compared
    // Written anew on each call, so the check sees the image's present bytes and not those of an
    // earlier call.
    write_file(image, volume_bytes(given, header));
  }
  // fsck.fat cannot check sectors smaller than 512 bytes; mtools' own
  // consistency check (mdir without MTOOLS_SKIP_CHECK) stands in for it.
  if (image.find("s256") != std::string::npos) {
    // env -u takes away the variable that run sets, which turns the mtools check back on for this
    // one command.
    RunResult m = run("env -u MTOOLS_SKIP_CHECK mdir -/ -a -i " + quote(image) + " ::/");
    if (out) *out = m.out;
    return m.status == 0;
  }
  RunResult r = run("fsck.fat -n " + quote(image));
  if (out) *out = r.out;
  return r.status == 0;
}

// Repairs the volume in place. The exit status is not looked at, since fsck.fat also returns
// nonzero when it has corrected errors.
void fsck_repair(const std::string& image) {
  size_t header = container_header(image);
  if (header == 0) {
    run("fsck.fat -a " + quote(image));
    return;
  }
  std::string cut = image + ".volume";
  write_file(cut, volume_bytes(image, header));
  run("fsck.fat -a " + quote(cut));
  // Opened for both input and output so that the file is not truncated: the header before the
  // volume and other partitions behind it must survive.
  std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(header));
  const std::string fixed = file_bytes(cut);
  f.write(fixed.data(), static_cast<std::streamsize>(fixed.size()));
}

// GoogleTest allows only letters, digits and underscores in these names, and they must be unique
// in a suite. "mbr.img@2" becomes "mbr_img_p2", "fd2hd.nfd" becomes "fd2hd_nfd", and "fd2hd.hdm"
// just "fd2hd".
std::string image_test_name(const ::testing::TestParamInfo<const char*>& info) {
  std::string n = info.param;
  if (size_t at = n.find('@'); at != std::string::npos) n = n.substr(0, at) + "_p" + n.substr(at + 1);
  std::string ext = n.substr(n.find('.') + 1);
  // Containers of one volume are told apart by their extension.
  if (ext != "img" && ext != "hdm") return n.substr(0, n.find('.')) + "_" + ext;
  return n.substr(0, n.find('.'));
}

// Empty parts are dropped, so "/SUB/DEEP" and "SUB/DEEP" give the same path and "/" gives an empty
// one, the root.
DosPath P(const std::string& p) {
  DosPath out;
  std::string part;
  std::istringstream in(p);
  while (std::getline(in, part, '/')) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

std::unique_ptr<veldo::platform::fat::FatDrive> mount(const std::string& image,
                                                      veldo::platform::fat::DeviceWrapper wrap) {
  std::string err;
  auto d = veldo::platform::fat::open_fat_image(image, partition_of(image), err, std::move(wrap));
  EXPECT_TRUE(d) << err;
  // The fixed clock makes the stamps of new entries predictable. On failure the null drive is
  // returned, so callers must check it before use.
  if (d) d->set_clock(fixed_clock);
  return d;
}

std::string read_all(Drive& d, const std::string& path) {
  std::unique_ptr<DriveFile> f;
  EXPECT_EQ(d.open(P(path), 0, f), 0) << path;
  if (!f) return {};
  std::string out;
  char buf[3000];  // not a multiple of any sector size
  uint32_t got;
  while (f->read(buf, sizeof buf, got) == 0 && got > 0) out.append(buf, got);
  f->close();
  return out;
}

int write_new(Drive& d, const std::string& path, const std::string& bytes, uint8_t attr) {
  std::unique_ptr<DriveFile> f;
  int e = d.create(P(path), attr, f);
  if (e != 0) return e;
  uint32_t done = 0;
  e = f->write(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  if (e == 0 && done != bytes.size()) e = -1;
  // The file is closed even after a failed write, but the write's error takes precedence. A short
  // write without an error counts as -1.
  int c = f->close();
  return e ? e : c;
}

std::vector<Listed> listed(Drive& d, const std::string& dir) {
  std::vector<DirEntry> entries;
  EXPECT_EQ(d.find(P(dir), "???????????", entries), 0);
  std::vector<Listed> out;
  for (const DirEntry& e : entries) {
    if (e.attr & DOS_ATTR_VOLUME) continue;  // mdir shows the label apart
    Listed l;
    l.name = e.name;
    l.size = (e.attr & DOS_ATTR_DIRECTORY) ? -1 : static_cast<long long>(e.size);
    // Unpacks the FAT date and time: 1B3Bh is year 13, month 9, day 27, so 27 September 1993.
    // Seconds are left out because the mdir listing it is compared with has none.
    l.year = 1980 + (e.date >> 9);
    l.month = (e.date >> 5) & 15;
    l.day = e.date & 31;
    l.hour = e.time >> 11;
    l.minute = (e.time >> 5) & 63;
    out.push_back(l);
  }
  return out;
}

void fixed_clock(uint16_t& time, uint16_t& date) {
  time = kFixedTime;
  date = kFixedDate;
}

}  // namespace fat_test
