// A power cut at any point of a batch on an image: the drive runs a move,
// an overwrite, a copy in and a delete as a batch does (write-behind, a
// flush at its end) over a store that records every write and sync; every
// image a cut could leave (every subset of the pieces written since the last
// sync, torn 512-byte sectors included, or a seeded sample of them) is then
// mounted and read. No file the image held before the batch may be lost,
// and each file the batch wrote is absent or whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "fat_fixture.h"
#include "platform/dos/dos.h"
#include "support/power_cut.h"

using namespace fat_test;
using veldo::platform::DirEntry;
using veldo::platform::DriveFile;
using veldo::platform::fat::FatDrive;
using veldo::testing::MemoryStore;
using veldo::testing::PowerCutRecorder;

namespace {

// Every file under dir ("" the root) by its path ("SUB/INNER.DAT"), read
// whole; a file whose chain cannot be read gets "<unreadable>".
void files_under(FatDrive& d, const std::string& dir, std::map<std::string, std::string>& out) {
  std::vector<DirEntry> entries;
  if (d.find(P(dir), "???????????", entries) != 0) return;
  for (const DirEntry& e : entries) {
    if (e.name == "." || e.name == ".." || (e.attr & DOS_ATTR_VOLUME)) continue;
    const std::string path = dir.empty() ? e.name : dir + "/" + e.name;
    if (e.attr & DOS_ATTR_DIRECTORY) {
      files_under(d, path, out);
      continue;
    }
    std::unique_ptr<DriveFile> f;
    if (d.open(P(path), 0, f) != 0) {
      out[path] = "<unreadable>";
      continue;
    }
    std::string bytes(e.size, '\0');
    uint32_t done = 0;
    if (f->read(bytes.data(), static_cast<uint32_t>(bytes.size()), done) != 0 || done != e.size) bytes = "<unreadable>";
    f->close();
    out[path] = bytes;
  }
}

// The image's files as a fresh mount reads them (the store is the image's,
// borrowed: a drive that owns a store deletes it).
class BorrowedStore : public veldo::platform::fat::ImageStore {
 public:
  explicit BorrowedStore(veldo::platform::fat::ImageStore& s) : s_(s) {}
  uint64_t size() const override { return s_.size(); }
  veldo::platform::fat::IoStatus read_at(uint64_t o, void* b, size_t n) override { return s_.read_at(o, b, n); }
  veldo::platform::fat::IoStatus write_at(uint64_t o, const void* b, size_t n) override { return s_.write_at(o, b, n); }

 private:
  veldo::platform::fat::ImageStore& s_;
};

std::map<std::string, std::string> files_of_store(std::unique_ptr<veldo::platform::fat::ImageStore> store) {
  std::string reason;
  auto d = FatDrive::open(std::move(store), 0, reason);
  std::map<std::string, std::string> files;
  if (!d) {
    files["<mount>"] = reason;
    return files;
  }
  files_under(*d, "", files);
  return files;
}

std::map<std::string, std::string> files_of_image(const std::vector<uint8_t>& image) {
  return files_of_store(std::make_unique<MemoryStore>(image));
}

// What the batch does, and where each file it touches may be after a cut:
// every name in one of its groups holds its bytes (an empty name: the file
// need not be anywhere, a copy in that never got its entry).
struct Scenario {
  const char* what;
  std::function<void(FatDrive&, uint32_t cluster_bytes)> run;
  // Given the files before the batch: which names each touched file may
  // stand under (one of them at least) with its bytes; files not named here
  // must be as they were.
  std::function<std::vector<std::pair<std::vector<std::string>, std::string>>(
      const std::map<std::string, std::string>& before, uint32_t cluster_bytes)>
      outcomes;
};

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>(seed + k * 7 + (k >> 9));
  return s;
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> list;
  list.push_back({"a move of twelve files into another directory",
                  [](FatDrive& d, uint32_t) {
                    for (int i = 1; i <= 12; ++i) {
                      const std::string f = "F" + std::to_string(i) + ".TXT";
                      d.rename(P("MANY/" + f), P("SUB/" + f));
                    }
                    d.rename(P("NUMBERS.DAT"), P("SUB/DEEP/NUMBERS.DAT"));
                  },
                  [](const auto& before, uint32_t) {
                    std::vector<std::pair<std::vector<std::string>, std::string>> o;
                    for (int i = 1; i <= 12; ++i) {
                      const std::string f = "F" + std::to_string(i) + ".TXT";
                      o.push_back({{"MANY/" + f, "SUB/" + f}, before.at("MANY/" + f)});
                    }
                    o.push_back({{"NUMBERS.DAT", "SUB/DEEP/NUMBERS.DAT"}, before.at("NUMBERS.DAT")});
                    return o;
                  }});
  list.push_back({"overwrites as a copy makes them (a file of its own, then put in place)",
                  [](FatDrive& d, uint32_t cb) {
                    const std::pair<std::string, std::string> over[] = {
                        {"SUB/INNER.DAT", "SUB/VD000001.$$$"}, {"MANY/F1.TXT", "MANY/VD000002.$$$"},
                        {"NUMBERS.DAT", "VD000003.$$$"}, {"MANY/F2.TXT", "MANY/VD000004.$$$"}};
                    char seed = 'a';
                    for (const auto& [dest, temp] : over) {
                      std::unique_ptr<DriveFile> f;
                      if (d.create(P(temp), 0, f) != 0) continue;
                      const std::string bytes = pattern(cb * 2 + 17, seed++);
                      uint32_t done;
                      f->write(bytes.data(), static_cast<uint32_t>(bytes.size()), done);
                      f->set_time(kFixedTime, kFixedDate);
                      if (f->close() == 0) d.replace(P(temp), P(dest));
                    }
                  },
                  [](const auto& before, uint32_t cb) {
                    std::vector<std::pair<std::vector<std::string>, std::string>> o;
                    // The name holds the old file or the whole new one.
                    char seed = 'a';
                    for (const char* dest : {"SUB/INNER.DAT", "MANY/F1.TXT", "NUMBERS.DAT", "MANY/F2.TXT"}) {
                      o.push_back({{dest}, "old|" + before.at(dest) + "|new|" + pattern(cb * 2 + 17, seed++)});
                    }
                    return o;
                  }});
  list.push_back({"a copy in of twenty files into a new directory and the root",
                  [](FatDrive& d, uint32_t cb) {
                    d.make_dir(P("NEWDIR"));
                    for (int i = 0; i < 20; ++i) {
                      const std::string path = (i % 2 ? "NEWDIR/N" : "N") + std::to_string(i) + ".BIN";
                      write_new(d, path, pattern(cb * (i % 3) + 100 + i, static_cast<char>('A' + i)));
                    }
                  },
                  [](const auto&, uint32_t cb) {
                    std::vector<std::pair<std::vector<std::string>, std::string>> o;
                    for (int i = 0; i < 20; ++i) {
                      const std::string path = (i % 2 ? "NEWDIR/N" : "N") + std::to_string(i) + ".BIN";
                      o.push_back({{path, ""}, pattern(cb * (i % 3) + 100 + i, static_cast<char>('A' + i))});
                    }
                    return o;
                  }});
  list.push_back({"a delete of fifteen files",
                  [](FatDrive& d, uint32_t) {
                    for (int i = 20; i < 35; ++i) d.remove(P("MANY/F" + std::to_string(i) + ".TXT"));
                    d.remove(P("SUB/INNER.DAT"));
                  },
                  [](const auto& before, uint32_t) {
                    std::vector<std::pair<std::vector<std::string>, std::string>> o;
                    for (int i = 20; i < 35; ++i) {
                      const std::string f = "MANY/F" + std::to_string(i) + ".TXT";
                      o.push_back({{f, ""}, before.at(f)});
                    }
                    o.push_back({{"SUB/INNER.DAT", ""}, before.at("SUB/INNER.DAT")});
                    return o;
                  }});
  return list;
}

class PowerCut : public ::testing::TestWithParam<const char*> {};

TEST_P(PowerCut, NoFileOfBeforeTheBatchIsLostAndEveryNewOneIsAbsentOrWhole) {
  const std::string img = fresh_copy(GetParam());
  const std::string raw = file_bytes(img);
  const std::vector<uint8_t> base(raw.begin(), raw.end());
  const std::map<std::string, std::string> before = files_of_image(base);
  ASSERT_GT(before.size(), 40u);
  for (const Scenario& sc : scenarios()) {
    SCOPED_TRACE(sc.what);
    auto store = std::make_unique<PowerCutRecorder>(base);
    PowerCutRecorder* rec = store.get();
    std::string reason;
    auto d = FatDrive::open(std::move(store), 0, reason);
    ASSERT_TRUE(d) << reason;
    d->set_clock(fixed_clock);
    const uint32_t cb = d->volume()->cluster_bytes();
    d->set_write_behind(true);
    sc.run(*d, cb);
    ASSERT_EQ(d->flush(), 0);
    const auto outcomes = sc.outcomes(before, cb);
    std::set<std::string> touched;
    for (const auto& [names, bytes] : outcomes) touched.insert(names.begin(), names.end());
    int failures = 0;
    const size_t states = veldo::testing::for_each_power_cut(*rec, 8, 24, 2027, [&](size_t cut, veldo::testing::PowerCutImage& image) {
      if (failures > 3) return;
      const auto now = files_of_store(std::make_unique<BorrowedStore>(image));
      std::string wrong;
      for (const auto& [path, bytes] : before) {
        if (touched.count(path)) continue;
        auto it = now.find(path);
        if (it == now.end() || it->second != bytes) wrong += " " + path + " changed or lost;";
      }
      for (const auto& [names, bytes] : outcomes) {
        bool found = false;
        bool may_be_absent = false;
        for (const std::string& n : names) {
          if (n.empty()) {
            may_be_absent = true;
            continue;
          }
          auto it = now.find(n);
          if (it == now.end()) continue;
          const bool either = bytes.rfind("old|", 0) == 0;
          if (either) {
            const size_t mid = bytes.find("|new|");
            found = found || it->second == bytes.substr(4, mid - 4) || it->second == bytes.substr(mid + 5);
          } else {
            found = found || it->second == bytes;
          }
          if (!found) wrong += " " + n + " holds " + std::to_string(it->second.size()) + " wrong bytes;";
        }
        if (!found && !may_be_absent) wrong += " " + names[0] + " lost;";
      }
      if (!wrong.empty()) {
        ++failures;
        ADD_FAILURE() << "cut after write " << cut << " of " << rec->writes().size() << ":" << wrong;
      }
    });
    std::printf("%s, %s: %zu writes, %zu syncs, %zu images checked\n", GetParam(), sc.what, rec->writes().size(),
                rec->syncs().size(), states);
    EXPECT_GT(states, rec->writes().size());
    // Uncut, the batch did all it was asked, and fsck.fat finds it clean.
    const auto& bytes = static_cast<MemoryStore&>(rec->inner()).bytes();
    const std::string done_img = temp_dir() + "/done.img";
    write_file(done_img, std::string(bytes.begin(), bytes.end()));
    std::string report;
    EXPECT_TRUE(fsck_clean(done_img, &report)) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, PowerCut, ::testing::Values("fd2hd.hdm", "fat16.img", "fat32.img"), image_test_name);

}  // namespace
