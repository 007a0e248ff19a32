// The user's keys on their way to a shell on a pseudo-terminal: passed on
// as they come, except that F10's sequence (ESC [21~, as xterm, VTE, tmux,
// rxvt and the Linux console send it) becomes the text of the f10 key
// definition. A part of the sequence is held until the next byte shows
// what it is, or until the caller gives up waiting (release).
#pragma once

#include <cstddef>
#include <string>

namespace veldo::terminal {

class KeyRelay {
 public:
  explicit KeyRelay(std::string f10_text) : f10_(std::move(f10_text)) {}

  // Appends to out what the bytes stand for.
  void feed(const char* p, size_t n, std::string& out);
  bool holding() const { return !held_.empty(); }
  // The held part as it is (no more bytes came).
  void release(std::string& out);

 private:
  std::string f10_;
  std::string held_;
};

}  // namespace veldo::terminal
