// The key buffer behind the keyboard BIOS and the MS-DOS console input, the
// shift state, the SHIFT/CTRL latches and the key definitions.
//
// System key definitions (what MS-DOS console input delivers until the
// program sets others), chosen after the PC-98 MS-DOS template keys:
//   f1 "C1" ESC S, f2 "CU" ESC T, f3 "CA" ESC U, f4 "S1" ESC V, f5 "SU" ESC W,
//   f6 "VOID" ESC E, f7 "NWL" ESC J, f8 "INS" ESC P, f9 "REP" ESC Q,
//   f10 "^Z" 1Ah;
//   ROLL UP, ROLL DOWN, HELP: nothing; INS ESC P; DEL 7Fh; UP 0Bh;
//   LEFT 08h; RIGHT 0Ch; DOWN 0Ah; HOME/CLR 1Ah.
// SHIFT+HOME/CLR and SHIFT+ROLL UP/DOWN deliver the unshifted key's
// definition; SHIFT+f1-f10 and CTRL+f1-f10 deliver nothing.
//
// At the end of input the waiting readers see ESC (BIOS 00h and 01h report
// an ESC key, MS-DOS 07h gives 1Bh), the non-waiting ones nothing, line input
// -1. A program still asking after 100 such ESCs is stopped through
// Frontend::input_exhausted().
#pragma once

#include <cstddef>
#include <cstdint>

namespace veldo::screen {

// Empty buffer, no modifier held or latched, system key definitions, not at
// the end of input.
void keyboard_reset();

// One key into the buffer (it holds 256 keys, enough for a pasted line;
// more are dropped). releases_latch: the key was taken with a latched modifier, which
// lets go once the program has taken the key and looks at the keyboard again.
void keyboard_push(uint8_t scan, uint8_t ch, bool releases_latch = false);
// Each byte as one key (scan code 0), e.g. the console's cursor report.
void keyboard_push_text(const char* bytes);
size_t keyboard_pending();
void keyboard_clear();

// Modifiers really held (bit 0 SHIFT, bit 4 CTRL) and latched.
void keyboard_set_held(uint8_t bits);
uint8_t keyboard_held();
void keyboard_set_latch(uint8_t bits);
uint8_t keyboard_latch();

bool keyboard_at_end();

}  // namespace veldo::screen
