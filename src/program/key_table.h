// The key table of the list view: for each key the command it runs in the
// one-path view and in the two-path view, the name the user reference gives
// it, and whether its guide label lights while the command runs. The
// command loop is a look-up in it; the reference test reads it against the
// README and the manual page.
#pragma once

#include <cstdint>

// What a key does: the cursor (an entry index) in and out through cursor;
// KEY_STAYS, or KEY_ENDS_PROGRAM when the user chose to end the program.
typedef int (*KeyCommand)(int* cursor);

enum : int {
  KEY_STAYS = 0,
  KEY_ENDS_PROGRAM = 1,
};

// Whose guide label lights while the command runs (the label of the key's
// own function key, label_key).
enum : uint8_t {
  LIT_ONE_PATH = 0x01,
  LIT_TWO_PATH = 0x02,
};

struct KeyBinding {
  uint16_t key;
  const char* name;     // as the reference names it: "RETURN", "f5", "SHIFT+f9", "CTRL+f6"
  KeyCommand one_path;  // nullptr: no binding in that view (see silent)
  KeyCommand two_path;
  int8_t label_key;     // 0..9 for f1..f10 (and SHIFT, CTRL), -1 for the other keys
  uint8_t lit;          // LIT_ bits
  uint8_t silent;       // 1: without a binding in a view the key does nothing, not even the bell
};

extern const KeyBinding key_table[];
extern const int key_table_size;

// The key's binding, or nullptr for a key the table does not hold.
const KeyBinding* find_key_binding(uint16_t key);
