// What every drive has unless it does better.
#include "platform/dos/drive.h"

#include <utility>

#include "platform/common/long_names.h"
#include "platform/dos/dos.h"

namespace veldo::platform {
namespace {

// A search over a list read whole.
class ListedSearch final : public DriveSearch {
 public:
  explicit ListedSearch(std::vector<DirEntry> entries) : entries_(std::move(entries)) {}
  DosError next(DirEntry& out) override {
    // next_ stays at the end once the list is used up, so every further call gives the same error.
    if (next_ >= entries_.size()) return DOSERR_NO_MORE_FILES;
    // The entry is moved out of the list, which works because next_ only goes forward and no entry
    // is handed out twice.
    out = std::move(entries_[next_++]);
    return 0;
  }

 private:
  std::vector<DirEntry> entries_;
  size_t next_ = 0;
};

// wanted's 8.3 name as it stands (case folded), for drives without long
// names; empty when it has none.
std::string plain_name_of(const std::string& wanted) {
  auto exact = exact_short_name(wanted);
  return exact ? exact->dos : std::string();
}

DosPath child_of(const DosPath& dir, const std::string& name) {
  DosPath p = dir;
  p.push_back(name);
  return p;
}

}  // namespace

// The name wanted has itself is tried before alias, so it wins when both exist. Any stat error
// counts as no match, and the caller sees only FILE_NOT_FOUND.
DosError Drive::find_named(const DosPath& dir, const std::string& wanted, const std::string& alias, DirEntry& out) {
  std::string name = plain_name_of(wanted);
  if (!name.empty() && stat(child_of(dir, name), out) == 0) return 0;
  if (!alias.empty() && alias != name && stat(child_of(dir, alias), out) == 0) return 0;
  return DOSERR_FILE_NOT_FOUND;
}

// alias can only match an entry that exists; it is never proposed for a new one. If wanted has no
// 8.3 name and alias is LONGFI~1.TXT, the result is LONGFI~1.TXT when that entry is there, else
// PATH_NOT_FOUND with dos_name left empty.
DosError Drive::name_for(const DosPath& dir, const std::string& wanted, const std::string& alias, std::string& dos_name) {
  DirEntry e;
  if (find_named(dir, wanted, alias, e) == 0) {
    dos_name = e.name;
    return 0;
  }
  dos_name = plain_name_of(wanted);
  return dos_name.empty() ? DOSERR_PATH_NOT_FOUND : 0;
}

DosError Drive::create_named(const DosPath& dir, const std::string& wanted, uint8_t attr,
                             std::unique_ptr<DriveFile>& out, std::string& dos_name) {
  dos_name = plain_name_of(wanted);
  if (dos_name.empty()) return DOSERR_PATH_NOT_FOUND;
  // dos_name is already set here, so it holds a name even when create fails.
  return create(child_of(dir, dos_name), attr, out);
}

DosError Drive::make_dir_named(const DosPath& dir, const std::string& wanted, std::string& dos_name) {
  dos_name = plain_name_of(wanted);
  if (dos_name.empty()) return DOSERR_PATH_NOT_FOUND;
  return make_dir(child_of(dir, dos_name));
}

DosError Drive::rename_named(const DosPath& from, const DosPath& to_dir, const std::string& wanted,
                             std::string& dos_name) {
  dos_name = plain_name_of(wanted);
  if (dos_name.empty()) return DOSERR_PATH_NOT_FOUND;
  return rename(from, child_of(to_dir, dos_name));
}

DosError Drive::search(const DosPath& dir, const char* pattern, std::unique_ptr<DriveSearch>& out) {
  std::vector<DirEntry> entries;
  // On failure out is left as the caller passed it.
  if (DosError e = find(dir, pattern, entries)) return e;
  out = std::make_unique<ListedSearch>(std::move(entries));
  return 0;
}

void DriveFile::transfer_to(DriveFile& dest, void* buffer, uint32_t count, TransferStep& step) {
  step = {};
  uint32_t got = 0;
  if (DosError e = read(buffer, count, got)) {
    step.read_error = e;
    return;
  }
  step.read = got;
  // The end of the source must not reach write, where a count of 0 would cut dest off at its
  // position.
  if (got == 0) return;
  uint32_t put = 0;
  if (DosError e = dest.write(buffer, got, put)) {
    step.write_error = e;
    return;
  }
  // Fewer bytes than step.read with no error means a full disk; the caller has to compare the two.
  step.written = put;
}

DosError DriveFile::carry_to(DriveFile& dest, bool) {
  uint16_t time = 0, date = 0;
  if (DosError e = get_time(time, date)) return e;
  return dest.set_time(time, date);
}

DosError Drive::carry_dir_to(const DosPath& from, Drive& dest, const DosPath& to, bool) {
  DirEntry e;
  if (DosError r = stat(from, e)) return r;
  // The base set_dir_time returns 1, so a dest that does not override it makes this call fail.
  return dest.set_dir_time(to, e.time, e.date);
}

}  // namespace veldo::platform
