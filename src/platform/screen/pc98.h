// The PC-9801 console, keyboard BIOS, key definitions and text memory as the
// program calls them. Behind these functions sit the emulated text memory,
// the console's escape interpreter and the key buffer; the terminal front
// end (or a test's scripted keyboard) feeds and shows them.
#pragma once

#include <cstddef>
#include <cstdint>

// Console output through MS-DOS handles 1 (standard output: text, the bell,
// frame characters) and 2 (standard error: escape sequences). Both are
// unbuffered: bytes reach the console in the order written.
enum { CON_OUT = 1, CON_ERR = 2 };
void con_write(int stream, const void* data, size_t len);
void con_puts(int stream, const char* s);  // no line end added
void con_putc(int stream, int c);
int con_printf(int stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Console input through MS-DOS. The editing keys and f10 deliver their
// current key definitions; other keys their character codes.
// 07h: waits for one character, no echo, CTRL+C not acted on; 0-255.
int dos_char_input();
// 06h with DL = FFh: a waiting character, or 0 at once when none waits.
int dos_direct_input();
// One line of standard input (the line end removed, at most size - 1 bytes
// stored, the rest of the line dropped). Returns the length, or -1 at the
// end of input.
int con_read_line(char* buf, int size);
// Drops whatever waits in the standard input buffer.
void con_flush_input();

// Keyboard BIOS, INT 18h.
// 00h: waits; (scan code << 8) | character code.
uint16_t bios_key_read();
// 01h: non-zero while a key waits (it stays in the buffer).
int bios_key_sense();
// 02h: bit 0 SHIFT, bit 1 CAPS, bit 2 kana, bit 3 GRPH, bit 4 CTRL.
uint8_t bios_shift_state();
// 05h: takes a waiting key without waiting; returns 1 and stores it in *key
// when one was taken, 0 when the buffer was empty.
int bios_key_take(uint16_t* key);

// Key definitions, INT DCh. key 0Ah is f10 (16 bytes: FEh, a 5-byte label,
// the string); 01h-09h f1-f9 likewise; 15h-1Eh ROLL UP, ROLL DOWN, INS, DEL,
// UP, LEFT, RIGHT, DOWN, HOME/CLR, HELP (6 bytes: the string, zero-filled).
enum { KEYDEF_F10 = 0x0A, KEYDEF_ROLL_UP = 0x15, KEYDEF_HELP = 0x1E };
void keydef_read(int key, uint8_t* buf);        // CL = 0Ch
void keydef_write(int key, const uint8_t* buf); // CL = 0Dh

// Text memory: character plane at segment A000h (A100h undisplayed), the
// attribute plane at A200h (A300h undisplayed); 2 bytes a cell, cell (x, y)
// at offset y * 160 + x * 2. Returns the host address of a linear address in
// A0000h-A3FFFh, or nullptr outside it. Writes through it show on the screen.
uint8_t* text_memory(uint32_t linear);
inline uint8_t* far_pointer(uint16_t segment, uint16_t offset) {
  return text_memory(static_cast<uint32_t>(segment) * 16u + offset);
}
