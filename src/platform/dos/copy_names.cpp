// The real names of entries a copy looked at (copy_names.h).
#include "platform/dos/copy_names.h"

#include <deque>

#include <cstring>

#include "platform/common/long_names.h"
#include "platform/common/sjis.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/machine.h"

namespace veldo::platform {

namespace {

// Only the last few (a copy's source is looked up, then opened, then its
// copy made), or that show as themselves under a DOS name that such an
// entry had just before (a directory NAME inside one whose host name is
// "name": the copy of the inner one is NAME, not its parent's "name"): a
// name typed later for something new is not taken for an old entry's.
struct RecentName {
  std::string dos, real;
  bool wanted = false;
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

bool recent_name_is_wanted(const std::string& dos_name) {
  auto& names = recent_names();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it->dos == dos_name) return it->wanted;
  }
  return false;
}

namespace {

struct WantedName {
  const Drive* drive;
  DosPath path;
  std::string wanted;
  // Taken only within the command that noted it: a name typed later (make
  // directory) is never given a copy's long name.
  uint64_t epoch;
};
// The last few: a copy notes its destination and makes it at once.
std::deque<WantedName>& wanted_names() {
  static std::deque<WantedName> names;
  return names;
}
constexpr size_t kWantedNames = 8;

const bool g_wanted_reset_with_machine = [] {
  dos_on_reset_machine([] { wanted_names().clear(); });
  return true;
}();

}  // namespace

void note_wanted_name(const Drive* d, const DosPath& path, const std::string& wanted) {
  auto& names = wanted_names();
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (it->drive == d && it->path == path) {
      names.erase(it);
      break;
    }
  }
  names.push_back({d, path, wanted, dos_command_epoch()});
  if (names.size() > kWantedNames) names.pop_front();
}

bool take_wanted_name(const Drive* d, const DosPath& path, std::string& wanted) {
  auto& names = wanted_names();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it->drive == d && it->path == path) {
      const bool now = it->epoch == dos_command_epoch();
      wanted = std::move(it->wanted);
      names.erase(std::next(it).base());
      return now;
    }
  }
  return false;
}

void forget_wanted_names() { wanted_names().clear(); }

}  // namespace veldo::platform

using namespace veldo::platform;

int dos_dest_name(const char* source, char* dest, int size) {
  DosCall call;
  forget_wanted_names();
  DosTarget a, b;
  if (resolve_dos_path(source, false, false, a) != 0 || a.path.empty()) return 0;
  if (resolve_dos_path(dest, false, false, b) != 0 || b.path.empty()) return 0;
  // Between drives that keep no long names nothing changes (and nothing
  // more is looked at).
  if (!a.d->keeps_long_names() && !b.d->keeps_long_names()) return 0;
  // The look-up notes the source's own name (recent names), which a host
  // drive gives the entry it makes next under that DOS name.
  DirEntry se;
  for (RecentName& n : recent_names()) n.wanted = false;
  if (a.d->stat(a.path, se) != 0) return 0;
  const std::string& dos = a.path.back();
  if (!b.d->keeps_long_names()) {
    auto& names = recent_names();
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (it->dos != dos) continue;
      it->wanted = true;
      break;
    }
    return 0;
  }
  const std::string* real = recent_real_name(dos);
  const std::string wanted = real ? *real : veldo::sjis::to_utf8(dos);
  // A plain upper-case 8.3 name is its own namesake and its own new name.
  if (auto exact = exact_short_name(wanted); exact && exact->case_bits == 0 && exact->dos == dos) return 0;
  DosPath to(b.path.begin(), b.path.end() - 1);
  std::string got;
  if (b.d->name_for(to, wanted, dos, got) != 0 || got.empty()) return 0;
  to.push_back(got);
  DirEntry there;
  const bool exists = b.d->stat(to, there) == 0;
  // dest ends in the source's DOS name: it is swapped for got.
  size_t len = std::strlen(dest), cut = 0;
  for (size_t k = 0; k < len; ++k) {
    if (veldo::sjis::is_lead(static_cast<uint8_t>(dest[k])) && k + 1 < len) {
      ++k;
      continue;
    }
    if (dest[k] == '\\' || dest[k] == ':') cut = k + 1;
  }
  if (cut + got.size() + 1 > static_cast<size_t>(size)) return call.fail(DOSERR_PATH_NOT_FOUND);
  std::memcpy(dest + cut, got.c_str(), got.size() + 1);
  if (!exists && wanted != veldo::sjis::to_utf8(got)) note_wanted_name(b.d, to, wanted);
  return 0;
}
