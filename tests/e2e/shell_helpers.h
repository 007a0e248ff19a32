// Small helpers the end-to-end tests share: running a shell command for its
// output, quoting a word for the shell, and waiting for a pane to show something.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/command_output.h"

namespace e2e {

// Runs cmd through the shell and returns what it printed on standard output.
inline std::string run(const std::string& cmd) { return veldo::testing::command_output(cmd); }

// s as one single-quoted shell word.
inline std::string quote(const std::string& s) { return veldo::testing::shell_quote(s); }

// Asks ok every 50 ms until it holds (true) or ms have passed (false).
inline bool wait_until(const std::function<bool()>& ok, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace e2e
