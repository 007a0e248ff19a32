#include "platform/common/unfinished_files.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace veldo::platform {
namespace {

constexpr int kUnfinishedSlots = 8;

struct Slot {
  volatile sig_atomic_t used = 0;
  char path[PATH_MAX] = {};
};
Slot g_slots[kUnfinishedSlots];

}  // namespace

int note_unfinished(const char* host_path) {
  if (std::strlen(host_path) >= PATH_MAX) return -1;
  for (int i = 0; i < kUnfinishedSlots; ++i) {
    if (g_slots[i].used) continue;
    std::strcpy(g_slots[i].path, host_path);
    // The path is whole before a handler can see the slot in use.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_slots[i].used = 1;
    return i;
  }
  return -1;
}

void note_finished(int slot) {
  if (slot >= 0 && slot < kUnfinishedSlots) g_slots[slot].used = 0;
}

void remove_unfinished_now() {
  for (Slot& s : g_slots) {
    if (!s.used) continue;
    s.used = 0;
    unlink(s.path);
  }
}

}  // namespace veldo::platform
