#include "platform/screen/frontend.h"

namespace veldo::screen {
namespace {

Frontend* g_frontend = nullptr;

}  // namespace

void set_frontend(Frontend* f) { g_frontend = f; }
Frontend* frontend() { return g_frontend; }

}  // namespace veldo::screen
