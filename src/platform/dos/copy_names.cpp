// The real names of entries a copy looked at (copy_names.h).
#include "platform/dos/copy_names.h"

#include <deque>

namespace veldo::platform {

namespace {

// Only the last few (a copy's source is looked up, then opened, then its
// copy made), or that show as themselves under a DOS name that such an
// entry had just before (a directory NAME inside one whose host name is
// "name": the copy of the inner one is NAME, not its parent's "name"): a
// name typed later for something new is not taken for an old entry's.
struct RecentName {
  std::string dos, real;
};
std::deque<RecentName>& recent_names() {
  static std::deque<RecentName> names;
  return names;
}
constexpr size_t kRecentNames = 8;

}  // namespace

const std::string* recent_real_name(const std::string& dos_name) {
  auto& names = recent_names();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it->dos == dos_name) return &it->real;
  }
  return nullptr;
}

void remember_name(const std::string& dos_name, const std::string& real_name) {
  auto& names = recent_names();
  if (!names.empty() && names.back().dos == dos_name && names.back().real == real_name) return;
  if (dos_name == real_name) {
    const std::string* before = recent_real_name(dos_name);
    if (!before || *before == real_name) return;
  }
  names.push_back({dos_name, real_name});
  if (names.size() > kRecentNames) names.pop_front();
}

void forget_recent_names() { recent_names().clear(); }

}  // namespace veldo::platform
