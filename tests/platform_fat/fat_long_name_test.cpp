// Long names written and read by the image drive: the names of a table made
// under their host names read back by mdir, mtype and fsck.fat, namesakes,
// renames and deletes that leave no long-name part behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>

#include "fat_fixture.h"
#include "platform/common/long_names.h"
#include "platform/common/sjis.h"
#include "platform/dos/dos.h"
#include "support/image_doubles.h"

using namespace fat_test;
using veldo::platform::DirEntry;
using veldo::platform::DriveFile;

namespace {

struct NameCase {
  const char* host;
  const char* alias;    // the 8.3 name given (UTF-8 here; Shift_JIS on the drive)
  bool long_entry;      // whether long-name parts keep the host name
  uint8_t case_bits;
};

const std::string k255 = std::string(251, 'a') + ".txt";

// The table, in the order the names are made in one directory.
std::vector<NameCase> name_table() {
  return {
      {"quarterly report.txt", "QUARTE~1.TXT", true, 0},
      {"quarterly memo.txt", "QUARTE~2.TXT", true, 0},  // the alias of the first is taken
      {"ReadMe.Txt", "README.TXT", true, 0},             // mixed case
      {"notes.txt", "NOTES.TXT", false, 0x18},           // one case: the NT case bits
      {"MAKEFILE.am", "MAKEFILE.AM", false, 0x10},
      {"日記.txt", "日記.TXT", true, 0},
      {"😀 smile.txt", "_SMILE~1.TXT", true, 0},
      {"Differs Case.txt", "DIFFER~1.TXT", true, 0},
      {k255.c_str(), "AAAAAA~1.TXT", true, 0},
      {"what?.txt", "WHAT_~1.TXT", false, 0},  // no long name can hold '?'
      {"archive.tar.gz", "ARCHIV~1.GZ", true, 0},
      {".profile", "PROFIL~1", true, 0},
  };
}

std::string sjis_of(const std::string& utf8) { return veldo::sjis::from_utf8(utf8).value_or(utf8); }

// The long names `mdir` shows beside the entries of dir (after the time).
std::vector<std::string> mdir_long_names(const std::string& img, const std::string& dir) {
  RunResult r = run("LC_ALL=C.UTF-8 mdir -i " + quote(peer_image(img)) + " " + quote("::" + dir));
  std::vector<std::string> names;
  std::istringstream in(r.out);
  std::string line;
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d +\d\d:\d\d  (.+)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, stamp)) names.push_back(m[1]);
  }
  return names;
}

DirEntry entry_named(veldo::platform::Drive& d, const std::string& dir, const std::string& dos_name) {
  std::vector<DirEntry> all;
  EXPECT_EQ(d.find(P(dir), "???????????", all), 0);
  for (const DirEntry& e : all) {
    if (e.name == dos_name) return e;
  }
  ADD_FAILURE() << "no entry " << dos_name << " in " << dir;
  return {};
}

class LongNames : public MountedImage {
 protected:
  void SetUp() override {
    MountedImage::SetUp();
    d->set_clock(fixed_clock);
  }
  void expect_clean() {
    std::string report;
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
  }
  // Makes every name of the table in dir with its own contents.
  void make_table(const std::string& dir) {
    for (const NameCase& c : name_table()) {
      SCOPED_TRACE(c.host);
      std::unique_ptr<DriveFile> f;
      std::string alias;
      ASSERT_EQ(d->create_named(P(dir), c.host, 0, f, alias), 0);
      EXPECT_EQ(alias, sjis_of(c.alias));
      const std::string bytes = std::string("contents of ") + c.host;
      uint32_t done = 0;
      ASSERT_EQ(f->write(bytes.data(), static_cast<uint32_t>(bytes.size()), done), 0);
      ASSERT_EQ(f->close(), 0);
    }
  }
  // dir by its 8.3 names, long_dir by the names fls shows ("" the root).
  void expect_table(const std::string& dir, const std::string& long_dir) {
    const std::vector<std::string> shown = mdir_long_names(img, dir);
    // sleuthkit reads the names as a second reader (and the one of the two
    // that decodes characters beyond U+FFFF, which mtools takes one unit
    // of).
    // It reads no volume of 256-byte sectors.
    const std::string fls = run("fls -r -p " + quote(peer_image(img))).out;
    const bool fls_reads = fls.find("Cannot determine") == std::string::npos;
    for (const NameCase& c : name_table()) {
      SCOPED_TRACE(c.host);
      DirEntry e = entry_named(*d, dir, sjis_of(c.alias));
      EXPECT_EQ(e.long_name, c.long_entry ? c.host : "");
      EXPECT_EQ(e.case_bits, c.case_bits);
      const bool beyond_bmp = static_cast<unsigned char>(c.host[0]) >= 0xF0;
      const std::string in_dir = (dir == "/" ? "" : dir) + "/";
      // (sleuthkit cuts names of 250 characters and more.)
      if (fls_reads && c.long_entry && std::strlen(c.host) < 200) {
        EXPECT_NE(fls.find("\t" + long_dir + c.host + "\n"), std::string::npos) << "fls does not show it:\n" << fls;
      }
      if (c.long_entry && !beyond_bmp) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), c.host), shown.end()) << "mdir does not show it";
      }
      // mtools reaches each file by the name it shows.
      const bool by_name = (c.long_entry || c.case_bits) && !beyond_bmp;
      EXPECT_EQ(mtype(img, in_dir + (by_name ? c.host : c.alias)), std::string("contents of ") + c.host);
    }
  }
};

TEST_P(LongNames, TheNameTableReadsBackInMdirMtypeAndFsck) {
  // The table takes 40 slots; the smallest fixed root has fewer free.
  const bool in_root = d->volume()->fat32() || d->volume()->bpb().root_entries >= 112;
  if (in_root) make_table("/");
  ASSERT_EQ(d->make_dir(P("NEWSUB")), 0);
  std::string alias;
  ASSERT_EQ(d->make_dir_named(P("NEWSUB"), "Very Long Directory", alias), 0);
  EXPECT_EQ(alias, "VERYLO~1");
  make_table("/NEWSUB/VERYLO~1");
  if (in_root) expect_table("/", "");
  expect_table("/NEWSUB/VERYLO~1", "NEWSUB/Very Long Directory/");
  EXPECT_EQ(entry_named(*d, "/NEWSUB", "VERYLO~1").long_name, "Very Long Directory");
  expect_clean();
  // A second mount reads the same names.
  d = mount(img);
  expect_table("/NEWSUB/VERYLO~1", "NEWSUB/Very Long Directory/");
}

TEST_P(LongNames, TheNamesakeIsTheLongNameCaseAsideThenTheShortName) {
  ASSERT_EQ(d->make_dir(P("T")), 0);
  make_table("/T");
  std::string name;
  // Long names compare with case folded, as FAT directories compare them.
  ASSERT_EQ(d->name_for(P("T"), "QUARTERLY REPORT.TXT", "", name), 0);
  EXPECT_EQ(name, "QUARTE~1.TXT");
  ASSERT_EQ(d->name_for(P("T"), "quarterly memo.txt", "QUARTE~1.TXT", name), 0);
  EXPECT_EQ(name, "QUARTE~2.TXT") << "an alias that belongs to another long name is not the namesake";
  ASSERT_EQ(d->name_for(P("T"), "quarterly third.txt", "QUARTE~1.TXT", name), 0);
  EXPECT_EQ(name, "QUARTE~3.TXT") << "a new alias never takes a name in use";
  ASSERT_EQ(d->name_for(P("T"), "NOTES.TXT", "", name), 0);
  EXPECT_EQ(name, "NOTES.TXT");
  // An entry without a long name under the source's alias.
  ASSERT_EQ(write_new(*d, "T/PLAIN~1.TXT", "plain"), 0);
  ASSERT_EQ(d->name_for(P("T"), "plain old file.txt", "PLAIN~1.TXT", name), 0);
  EXPECT_EQ(name, "PLAIN~1.TXT");
  // A name that differs only in case is the same entry: it is emptied,
  // not made twice.
  std::unique_ptr<DriveFile> f;
  ASSERT_EQ(d->create_named(P("T"), "DIFFERS CASE.TXT", 0, f, name), 0);
  EXPECT_EQ(name, "DIFFER~1.TXT");
  f->close();
  EXPECT_EQ(read_all(*d, "T/DIFFER~1.TXT"), "");
  EXPECT_EQ(entry_named(*d, "/T", "DIFFER~1.TXT").long_name, "Differs Case.txt");
  EXPECT_EQ(d->make_dir_named(P("T"), "differs case.txt", name), DOSERR_ACCESS_DENIED);
  expect_clean();
}

TEST_P(LongNames, RenamesAndDeletesLeaveNoLongNamePartBehind) {
  ASSERT_EQ(d->make_dir(P("T")), 0);
  make_table("/T");
  ASSERT_EQ(d->make_dir(P("T/OTHER")), 0);
  std::string name;
  // Case alone: the same alias, the long name rewritten in place.
  ASSERT_EQ(d->rename_named(P("T/QUARTE~1.TXT"), P("T"), "Quarterly Report.txt", name), 0);
  EXPECT_EQ(name, "QUARTE~1.TXT");
  EXPECT_EQ(entry_named(*d, "/T", "QUARTE~1.TXT").long_name, "Quarterly Report.txt");
  // A longer name than its parts had room for: the entry moves within
  // its directory.
  const std::string longer = "quarterly memo, the long version with more words in it.txt";
  ASSERT_EQ(d->rename_named(P("T/QUARTE~2.TXT"), P("T"), longer, name), 0);
  EXPECT_EQ(name, "QUARTE~2.TXT");
  EXPECT_EQ(entry_named(*d, "/T", "QUARTE~2.TXT").long_name, longer);
  EXPECT_EQ(mtype(img, "/T/" + longer), "contents of quarterly memo.txt");
  // Into another directory under a new long name.
  ASSERT_EQ(d->rename_named(P("T/README.TXT"), P("T/OTHER"), "read me first.txt", name), 0);
  EXPECT_EQ(name, "README~1.TXT");
  EXPECT_EQ(mtype(img, "/T/OTHER/read me first.txt"), "contents of ReadMe.Txt");
  // A plain move keeps the long name and the case bits.
  ASSERT_EQ(d->rename(P(sjis_of("T/日記.TXT")), P(sjis_of("T/OTHER/日記.TXT"))), 0);
  ASSERT_EQ(d->rename(P("T/NOTES.TXT"), P("T/OTHER/NOTES.TXT")), 0);
  EXPECT_EQ(entry_named(*d, "/T/OTHER", sjis_of("日記.TXT")).long_name, "日記.txt");
  EXPECT_EQ(entry_named(*d, "/T/OTHER", "NOTES.TXT").case_bits, 0x18);
  // A rename to a typed 8.3 name drops the long name and the case bits.
  ASSERT_EQ(d->rename(P("T/_SMILE~1.TXT"), P("T/SMILE.TXT")), 0);
  ASSERT_EQ(d->rename(P("T/OTHER/NOTES.TXT"), P("T/OTHER/NOTE.TXT")), 0);
  EXPECT_EQ(entry_named(*d, "/T", "SMILE.TXT").long_name, "");
  EXPECT_EQ(entry_named(*d, "/T/OTHER", "NOTE.TXT").case_bits, 0);
  // A rename onto another entry's long name is refused.
  EXPECT_EQ(d->rename_named(P("T/SMILE.TXT"), P("T"), "QUARTERLY REPORT.TXT", name), DOSERR_ACCESS_DENIED);
  expect_clean();
  for (const char* f : {"T/QUARTE~1.TXT", "T/QUARTE~2.TXT", "T/AAAAAA~1.TXT", "T/DIFFER~1.TXT"}) ASSERT_EQ(d->remove(P(f)), 0);
  ASSERT_EQ(d->remove(P("T/OTHER/README~1.TXT")), 0);
  expect_clean();
  // No name is left over in mdir but those still there.
  std::vector<std::string> shown = mdir_long_names(img, "/T");
  for (const std::string& gone : {std::string("Quarterly Report.txt"), longer, k255}) {
    EXPECT_EQ(std::find(shown.begin(), shown.end(), gone), shown.end()) << gone;
  }
}

TEST_P(LongNames, NamesWrittenByMtoolsAreReadAndDamagedOnesIgnored) {
  std::string host = temp_dir();
  // mtools writes characters beyond U+FFFF as one unit: the emoji is left out.
  // (The smallest fixed root has no room for the 255-character name.)
  const bool small_root = !d->volume()->fat32() && d->volume()->bpb().root_entries < 112;
  auto by_mtools = [&](const NameCase& c) {
    return c.long_entry && std::strncmp(c.host, "\xF0", 1) != 0 && !(small_root && c.host == k255);
  };
  for (const NameCase& c : name_table()) {
    if (!by_mtools(c)) continue;
    write_file(host + "/" + c.host, c.host);
    RunResult r = run("LC_ALL=C.UTF-8 mcopy -i " + quote(peer_image(img)) + " " + quote(host + "/" + c.host) + " ::/");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  d->reset();
  std::vector<DirEntry> all;
  ASSERT_EQ(d->find(P("/"), "???????????", all), 0);
  std::vector<std::string> names;
  for (const DirEntry& e : all) names.push_back(e.long_name);
  for (const NameCase& c : name_table()) {
    if (by_mtools(c)) {
      EXPECT_NE(std::find(names.begin(), names.end(), c.host), names.end()) << c.host;
    }
  }
  auto without_long_name = [&] {
    int n = 0;
    for (const DirEntry& e : all) n += e.long_name.empty() && !(e.attr & DOS_ATTR_VOLUME);
    return n;
  };
  const int before = without_long_name();
  // A part whose checksum no longer fits its entry: the alias alone.
  std::vector<uint8_t> sector(d->volume()->bpb().bytes_per_sector);
  const uint64_t root = d->volume()->fat32() ? d->volume()->cluster_sector(d->volume()->bpb().root_cluster)
                                             : d->volume()->bpb().first_root_sector;
  ASSERT_EQ(d->read_sectors(static_cast<uint32_t>(root), 1, sector.data()), 0);
  size_t part = 0;
  while (part < sector.size() && sector[part + 11] != 0x0F) part += 32;
  ASSERT_LT(part, sector.size());
  sector[part + 13] ^= 0x55;
  ASSERT_EQ(d->write_sectors(static_cast<uint32_t>(root), 1, sector.data()), 0);
  ASSERT_EQ(d->find(P("/"), "???????????", all), 0);
  EXPECT_EQ(without_long_name(), before + 1);
}

TEST_P(LongNames, AnEntryWhoseShortNameIsOfAnotherCodePageIsReachedByAStandIn) {
  // mtools writes the short name of "Ünïcödé.TXT" in code page 850
  // (9Ah 4Eh D8h ...), which is no Shift_JIS name MS-DOS could address.
  std::string host = temp_dir();
  write_file(host + "/Ünïcödé.TXT", "latin");
  RunResult r = run("LC_ALL=C.UTF-8 mcopy -i " + quote(peer_image(img)) + " " + quote(host + "/Ünïcödé.TXT") + " ::/");
  ASSERT_EQ(r.status, 0) << r.out;
  d->reset();
  DirEntry e = entry_named(*d, "/", "_N_C_D~1.TXT");
  EXPECT_EQ(e.long_name, "Ünïcödé.TXT");
  EXPECT_EQ(read_all(*d, "_N_C_D~1.TXT"), "latin");
  std::string name;
  ASSERT_EQ(d->name_for(P("/"), "ÜNÏCÖDÉ.TXT", "", name), 0);
  EXPECT_EQ(name, "_N_C_D~1.TXT") << "its namesake, by the long name";
  ASSERT_EQ(d->name_for(P("/"), "_n_c_d-other.txt", "", name), 0);
  EXPECT_EQ(name, "_N_C_D~2.TXT") << "a new alias never takes the stand-in";
  ASSERT_EQ(d->rename(P("_N_C_D~1.TXT"), P("LATIN.TXT")), 0);
  EXPECT_EQ(mtype(img, "/LATIN.TXT"), "latin");
  ASSERT_EQ(d->remove(P("LATIN.TXT")), 0);
  std::string report;
  EXPECT_TRUE(fsck_clean(img, &report)) << report;
}

// Runs scenario whole to count its writes, then on a fresh copy for every
// count of writes allowed before the rest fail (the image as a kill at
// that write leaves it), calling check on each; the number of kill points.
int at_every_write(const char* image, const std::function<void(veldo::platform::fat::FatDrive&)>& scenario,
                   const std::function<void(const std::string& img)>& check) {
  veldo::testing::FaultInjectingDevice* fault = nullptr;
  auto wrap = [&](std::unique_ptr<veldo::platform::fat::SectorDevice> inner) {
    auto f = std::make_unique<veldo::testing::FaultInjectingDevice>(std::move(inner));
    fault = f.get();
    return f;
  };
  int total = 0;
  {
    std::string img = fresh_copy(image);
    auto d = mount(img, wrap);
    if (!d) return 0;
    scenario(*d);
    d->flush();
    total = fault->writes();
  }
  for (int n = 0; n <= total; ++n) {
    SCOPED_TRACE("writes allowed: " + std::to_string(n));
    std::string img = fresh_copy(image);
    {
      auto d = mount(img, wrap);
      if (!d) return 0;
      fault->fail_writes_after(n);
      scenario(*d);
      d->flush();
    }
    check(img);
  }
  return total;
}

// What fsck.fat -n may say after a kill in the middle of long-name work:
// lost clusters, and long-name parts without their entry.
bool at_worst_orphaned_parts(const std::string& report) {
  static const char* const allowed[] = {"fsck.fat ", "Reclaimed ", "FATs differ but appear to be intact",
                                        "Using first FAT", "Leaving filesystem unchanged",
                                        "Free cluster summary uninitialized", "Orphaned long file name part",
                                        "Auto-deleting."};
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.find(" files, ") != std::string::npos) continue;
    bool ok = false;
    for (const char* a : allowed) ok = ok || line.compare(at, std::strlen(a), a) == 0;
    if (!ok) return false;
  }
  return true;
}

class LongNameInterruption : public ::testing::TestWithParam<const char*> {};

TEST_P(LongNameInterruption, AKillAtAnyWriteLeavesAtWorstOrphanedPartsThatFsckRemoves) {
  const std::string big(3000, 'b');
  const std::string renamed = "LONG name file 2.txt";
  auto scenario = [&](veldo::platform::fat::FatDrive& d) {
    std::unique_ptr<DriveFile> f;
    std::string alias;
    uint32_t done = 0;
    if (d.create_named(P("/"), "A long file name spanning parts.txt", 0, f, alias) == 0) {
      f->write(big.data(), static_cast<uint32_t>(big.size()), done);
      f->close();
    }
    d.make_dir_named(P("/"), "Long Directory Name", alias);
    if (d.create_named(P("LONGDI~1"), "inner file with a long name.txt", 0, f, alias) == 0) {
      f->write("inner", 5, done);
      f->close();
    }
    d.rename_named(P("LONGNA~1.TXT"), P("/"), renamed, alias);           // in place
    d.rename_named(P("ALONGF~1.TXT"), P("/"), "A long name.txt", alias);  // shorter
    d.rename(P("LONGDI~1/INNERF~1.TXT"), P("LONGDI~1/PLAIN.TXT"));        // to 8.3: the long name goes
    d.remove(P("ALONGN~1.TXT"));
    // Names of 20 parts span two sectors: made, renamed in place and
    // deleted across the sector boundary.
    if (d.create_named(P("/"), std::string(240, 'x') + ".txt", 0, f, alias) == 0) f->close();
    d.rename_named(P("XXXXXX~1.TXT"), P("/"), std::string(240, 'y') + ".txt", alias);
    d.remove(P("YYYYYY~1.TXT"));
  };
  std::string long_file;
  {
    std::string img = fresh_copy(GetParam());
    long_file = mtype(img, "/Long Name File.txt");
  }
  const std::string hello = [&] {
    std::string img = fresh_copy(GetParam());
    return mtype(img, "/HELLO.TXT");
  }();
  int points = at_every_write(GetParam(), scenario, [&](const std::string& img) {
    std::string report;
    if (!fsck_clean(img, &report)) {
      EXPECT_TRUE(at_worst_orphaned_parts(report)) << report;
    }
    // Every reader lists the directories; the old file is there under its
    // old name or its new one.
    RunResult r = run("LC_ALL=C.UTF-8 mdir -/ -i " + quote(peer_image(img)) + " ::/");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(mtype(img, "/HELLO.TXT"), hello);
    auto peek = [&](const std::string& path) {
      RunResult got = run("LC_ALL=C.UTF-8 mtype -i " + quote(peer_image(img)) + " " + quote("::" + path) + " 2>/dev/null");
      return got.status == 0 ? got.out : std::string("-");
    };
    const std::string old_name = peek("/Long Name File.txt"), new_name = peek("/" + renamed);
    EXPECT_TRUE((old_name == long_file) != (new_name == long_file)) << old_name << " / " << new_name;
    {
      auto d = mount(img);
      ASSERT_TRUE(d);
      std::vector<DirEntry> all;
      EXPECT_EQ(d->find(P("/"), "???????????", all), 0);
      for (const DirEntry& e : all) EXPECT_TRUE(e.long_name.empty() || e.long_name.find('\0') == std::string::npos);
    }
    // fsck.fat -a takes away whatever it reported.
    fsck_repair(img);
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
  });
  EXPECT_GE(points, 8);
  std::printf("kill points of the long-name work (%s): %d\n", GetParam(), points);
}

INSTANTIATE_TEST_SUITE_P(Volumes, LongNameInterruption, ::testing::Values("fd2hd.hdm", "fat16.img", "fat32.img"),
                         image_test_name);

INSTANTIATE_TEST_SUITE_P(Volumes, LongNames, ::testing::Values("fd2hd.hdm", "fat16.img", "fat32.img", "fat12s256.img"),
                         image_test_name);

}  // namespace
