// Running a shell command for what it prints, in tests and benchmarks. Only
// C and string headers, so that sources built with a Shift_JIS execution
// charset can include it too.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace veldo::testing {

struct CommandResult {
  std::string out;  // its standard output
  int status = -1;  // its exit status, -1 when it did not exit normally
};

// Runs cmd through the shell.
inline CommandResult run_command(const std::string& cmd) {
  CommandResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string command_output(const std::string& cmd) { return run_command(cmd).out; }

// s as one single-quoted shell word.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace veldo::testing
