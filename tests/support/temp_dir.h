// Temporary directories of the tests and benchmarks: made under $TMPDIR
// (or /tmp when it is unset or empty), as mkdtemp makes them.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace veldo::testing {

// The directory temporary trees go under.
inline std::string temp_base() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// A new empty directory "<base>/<prefix>XXXXXX"; empty when none can be made.
inline std::string make_temp_dir(const std::string& prefix) {
  std::string pattern = temp_base() + "/" + prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  return std::string(buf.data());
}

}  // namespace veldo::testing
