#include "platform/terminal/key_relay.h"

#include <string_view>

namespace veldo::terminal {
namespace {

constexpr std::string_view kF10 = "\033[21~";

}  // namespace

void KeyRelay::feed(const char* p, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    held_ += p[i];
    if (held_ == kF10) {
      out += f10_;
      held_.clear();
      continue;
    }
    // Not (or no longer) the start of F10: pass bytes on until what is
    // held could begin it again.
    while (!held_.empty() && kF10.substr(0, held_.size()) != held_) {
      out += held_[0];
      held_.erase(0, 1);
    }
  }
}

void KeyRelay::release(std::string& out) {
  out += held_;
  held_.clear();
}

}  // namespace veldo::terminal
