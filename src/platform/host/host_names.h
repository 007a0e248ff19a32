// The 8.3 names under which host directory entries appear.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veldo::platform {

// The Shift_JIS 8.3 name a host name shows as unchanged (upper-cased), or
// nothing when it needs an alias: too long, several dots, a leading dot,
// blanks or characters MS-DOS forbids, characters Shift_JIS cannot hold,
// bytes that are not UTF-8.
std::optional<std::string> plain_dos_name(std::string_view host_name);

// The DOS names of one directory's entries, parallel to host_names. Plain
// names keep their form; every other name, and every later one of names
// that differ only in case, gets an alias "BASE~N.EXT" unique in the
// directory. The result depends only on the set of names (they are decided
// in sorted order), so the same directory gives the same aliases on every
// run.
std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names);
// The look-up from a directory's DOS names to their entries' indexes. An
// open table of 16-byte slots keyed by the 11-byte directory form: a
// directory of thousands of names is indexed without an allocation per
// name.
class DosNameIndex {
 public:
  static constexpr uint32_t npos = UINT32_MAX;

  // Empties the index and makes room for about count names.
  void reset(size_t count);
  // The index of the entry named name (an 8.3 name as the drives use it),
  // or npos.
  uint32_t find(std::string_view name) const;
  // Gives name to entry; when another entry holds it already, nothing
  // changes and the result points at the holder's index (which the caller
  // may change to hand the name over). Returns nullptr when name was free.
  uint32_t* insert(std::string_view name, uint32_t entry);
  // Takes name away from entry (nothing when another entry holds it).
  void erase(std::string_view name, uint32_t entry);
  size_t size() const { return count_; }

 private:
  struct Slot {
    char form[11];
    bool used;
    uint32_t entry;
  };
  static bool form_of(std::string_view name, char form[11]);
  size_t home(const char form[11]) const;
  void grow();

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// The same, also giving the look-up from DOS name to index it built. The
// names in previous (host name to DOS name, given on an earlier listing of
// the same directory) are kept first, so that no name shown once moves to
// another entry when the directory changes.
std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names, DosNameIndex& by_dos,
                                          const std::unordered_map<std::string, std::string>* previous);
// The same, the names of the directory's last listing kept as well (its
// host names and the DOS names they got, parallel): a directory of many
// aliases keeps them through that listing instead of a copy of each name
// in previous.
std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names, DosNameIndex& by_dos,
                                          const std::unordered_map<std::string, std::string>* previous,
                                          const std::vector<std::string>* last_host,
                                          const std::vector<std::string>* last_dos);

}  // namespace veldo::platform
