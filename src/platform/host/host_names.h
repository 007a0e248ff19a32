// The 8.3 names under which host directory entries appear.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
// The same, also giving the look-up from DOS name to index it built. The
// names in previous (host name to DOS name, given on an earlier listing of
// the same directory) are kept first, so that no name shown once moves to
// another entry when the directory changes.
std::vector<std::string> assign_dos_names(const std::vector<std::string>& host_names,
                                          std::unordered_map<std::string, uint32_t>& by_dos,
                                          const std::unordered_map<std::string, std::string>* previous);

}  // namespace veldo::platform
