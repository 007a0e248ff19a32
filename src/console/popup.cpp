// The screen under a pop-up window, saved into the undisplayed half of text
// memory before the window opens and copied back when it closes.
#include <cstring>

#include "console/console.h"
#include "platform/screen/pc98.h"

namespace {

enum : uint16_t {
  CHAR_PLANE = 0xA000,
  CHAR_SAVE = 0xA100,
  ATTR_PLANE = 0xA200,
  ATTR_SAVE = 0xA300,
};

void copy_cells(uint16_t from_segment, uint16_t to_segment, uint16_t offset, size_t count) {
  uint8_t* src = far_pointer(from_segment, offset);
  uint8_t* dst = far_pointer(to_segment, offset);
  if (src != nullptr && dst != nullptr) std::memcpy(dst, src, count);
}

}  // namespace

void popup_area(int x, int y, int w, int h, int restore) {
  for (int r = y; r < y + h; ++r) {
    auto offset = static_cast<uint16_t>(r * 160 + x * 2);
    size_t count = static_cast<size_t>(w) * 2;
    if (restore == 0) {
      copy_cells(CHAR_PLANE, CHAR_SAVE, offset, count);
      copy_cells(ATTR_PLANE, ATTR_SAVE, offset, count);
      clear_field(x, r, w);
    } else {
      copy_cells(CHAR_SAVE, CHAR_PLANE, offset, count);
      copy_cells(ATTR_SAVE, ATTR_PLANE, offset, count);
    }
  }
}
