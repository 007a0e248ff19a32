#include "platform/common/command_boundary.h"

namespace veldo::platform {
namespace {

uint64_t g_epoch = 1;
bool g_boundary_due = false;

}  // namespace

void note_command_boundary() { g_boundary_due = true; }

uint64_t command_epoch() {
  if (g_boundary_due) {
    g_boundary_due = false;
    ++g_epoch;
  }
  return g_epoch;
}

}  // namespace veldo::platform
