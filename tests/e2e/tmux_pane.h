// The real binary in an 80x25 (or 80xrows) tmux pane of its own: one tmux server per pane
// (its own socket), so tests running side by side never share a server.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/shell_helpers.h"
#include "support/temp_dir.h"

namespace e2e {

// Skips the test (from SetUp or the test body) when the binary or tmux is
// missing.
#define VELDO_SKIP_WITHOUT_TMUX()                                                             \
  do {                                                                                        \
    if (!std::filesystem::exists(VELDO_BINARY_DIR "/veldo")) GTEST_SKIP() << "no binary";     \
    if (::e2e::run("command -v tmux").empty()) GTEST_SKIP() << "no tmux";                     \
  } while (0)

// veldo started with args in dir under sh; when it ends the shell prints
// EXIT=<status> and keeps the pane open for the test to read.
class Pane {
 public:
  // With a script, that shell command runs instead (in dir), each %VELDO%
  // in it standing for the binary: for pipelines and checks around the run.
  Pane(const std::string& dir, const std::string& args, int rows = 25, const std::string& script = "") {
    socket_ = "veldo-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
    std::string shell = "cd " + quote(dir) + " && " + quote(VELDO_BINARY_DIR "/veldo") + " " + args +
                        "; echo EXIT=$?; sleep 30";
    if (!script.empty()) {
      std::string body = script;
      for (size_t at = body.find("%VELDO%"); at != std::string::npos; at = body.find("%VELDO%", at)) {
        body.replace(at, 7, quote(VELDO_BINARY_DIR "/veldo"));
      }
      shell = "cd " + quote(dir) + " && " + body;
    }
    run(tmux() + " new-session -d -x 80 -y " + std::to_string(rows) + " -s v " +
        quote("env LANG=C.UTF-8 TERM=xterm-256color sh -c " + quote(shell)));
  }
  ~Pane() { run(tmux() + " kill-server 2>/dev/null"); }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  // The pane's text; coloured() with the terminal's colour sequences.
  std::string screen() { return run(tmux() + " capture-pane -p -t v"); }
  std::string coloured() { return run(tmux() + " capture-pane -p -e -t v"); }
  std::vector<std::string> rows() {
    std::vector<std::string> r;
    std::string s = screen();
    size_t start = 0;
    for (size_t p = s.find('\n'); p != std::string::npos; p = s.find('\n', start)) {
      r.push_back(s.substr(start, p - start));
      start = p + 1;
    }
    return r;
  }
  // Row row of the pane (0 the top), "" past the last.
  std::string line(int row) {
    std::vector<std::string> r = rows();
    return row < static_cast<int>(r.size()) ? r[row] : "";
  }

  // tmux key names (send-keys), or text typed as it stands.
  void send(const std::string& keys) { run(tmux() + " send-keys -t v " + keys); }
  void type(const std::string& text) { run(tmux() + " send-keys -t v -l " + quote(text)); }

  // A tmux format expanded for the pane ("#{pane_tty}"), without the newline.
  std::string display(const std::string& format) {
    std::string s = run(tmux() + " display -p -t v " + quote(format));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  bool wait_for(const std::string& text, int ms = 5000) {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, ms);
  }
  bool wait_gone(const std::string& text, int ms = 5000) {
    return wait_until([&] { return screen().find(text) == std::string::npos; }, ms);
  }
  // Quits with f10 and y: a failure with the screen unless the question
  // came and veldo then exited with status 0, each within ms.
  ::testing::AssertionResult quit(int ms = 5000) {
    send("F10");
    if (!wait_for("終了しますか？ (y/n)", ms)) return ::testing::AssertionFailure() << "no quit question\n" << screen();
    send("y");
    if (!wait_for("EXIT=0", ms)) return ::testing::AssertionFailure() << "no EXIT=0\n" << screen();
    return ::testing::AssertionSuccess();
  }
  // Until row y starts with prefix.
  bool wait_row(int y, const std::string& prefix, int ms = 5000) {
    return wait_until([&] {
      std::vector<std::string> r = rows();
      return static_cast<int>(r.size()) > y && r[y].compare(0, prefix.size(), prefix) == 0;
    }, ms);
  }

 private:
  std::string tmux() const { return "tmux -u -L " + socket_ + " -f /dev/null"; }
  std::string socket_;
  static inline int counter_ = 0;
};

// A test of the binary over a fresh directory under TMPDIR (named after
// prefix), skipped without the binary or tmux; the directory goes at the end.
class PaneTest : public ::testing::Test {
 protected:
  explicit PaneTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    VELDO_SKIP_WITHOUT_TMUX();
    dir_ = veldo::testing::make_temp_dir(prefix_);
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    pane_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // A file below the directory, its own directories made first.
  void file(const std::string& rel, const std::string& bytes = "x") {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << bytes;
  }
  // For fixtures that start veldo once per test: the pane, started on the
  // directory with args.
  void start_pane(const std::string& args) { pane_.emplace(dir_, args); }

  std::string dir_;
  std::optional<Pane> pane_;

 private:
  std::string prefix_;
};

}  // namespace e2e
