// What every drive has unless it does better.
#include "platform/dos/drive.h"

#include <utility>

#include "platform/dos/dos.h"

namespace veldo::platform {
namespace {

// A search over a list read whole.
class ListedSearch final : public DriveSearch {
 public:
  explicit ListedSearch(std::vector<DirEntry> entries) : entries_(std::move(entries)) {}
  DosError next(DirEntry& out) override {
    if (next_ >= entries_.size()) return DOSERR_NO_MORE_FILES;
    out = std::move(entries_[next_++]);
    return 0;
  }

 private:
  std::vector<DirEntry> entries_;
  size_t next_ = 0;
};

}  // namespace

DosError Drive::search(const DosPath& dir, const char* pattern, std::unique_ptr<DriveSearch>& out) {
  std::vector<DirEntry> entries;
  if (DosError e = find(dir, pattern, entries)) return e;
  out = std::make_unique<ListedSearch>(std::move(entries));
  return 0;
}

}  // namespace veldo::platform
