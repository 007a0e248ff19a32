// The key definitions: the bytes each function key and editing key types
// through MS-DOS console input, and the labels the function-key line shows.
// The keyboard types them; the console draws their labels.
#pragma once

#include <cstdint>

namespace veldo::screen {

// The system's definitions again (see keyboard.h).
void key_definitions_reset();
// Function key n (1-10): 16 bytes; FEh, a 5-byte label and 10 bytes to type,
// or up to 16 bytes to type with the first 6 as the label.
uint8_t* fkey_definition(int n);
// Editing key i (0-9: ROLL UP, ROLL DOWN, INS, DEL, UP, LEFT, RIGHT, DOWN,
// HOME/CLR, HELP): 6 bytes to type, up to the first 0.
uint8_t* edit_key_definition(int i);
// The label of function key n (1-10) for the function-key line: 6 bytes.
void keydef_label(int n, uint8_t out[6]);

}  // namespace veldo::screen
