// The text viewer: the cursor file as text, 24 screen lines a page, long
// lines continued on the next screen line. Any key pages forward; CTRL+B
// goes back a page, CTRL+K switches the console's graphic mode, CTRL+T the
// tab width. Going back keeps no text: the length of every page shown is
// kept in copy_buffer and the file pointer is moved back by it.
//
// A file whose start is UTF-8 with characters beyond ASCII (the usual text
// of a Linux host) is read as UTF-8: each character is written in its
// Shift_JIS form, or as the stand-in 〓 where Shift_JIS has none; a
// character's bytes are taken whole, so pages keep their exact lengths.
#include <cstdint>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "platform/common/sjis.h"
#include "shared/shared.h"
#include "tools/tools.h"

namespace {

using veldo::sjis::is_lead;
using veldo::sjis::is_trail;

enum : int {
  VIEW_SCREEN_LINES = 24,
  VIEW_COLUMNS = 80,
  TEXT_END_BYTE = 0x1A,
  TEXT_BLOCK_SIZE = 512,
  // A run of carriage returns is handed back in pieces of at most this many
  // bytes, so that one read never takes more than the page has room for.
  CR_RUN_LIMIT = 255,
  // The most file bytes one character can take: the carriage returns before
  // it and a four-byte UTF-8 character.
  CHAR_MAX_TAKEN = CR_RUN_LIMIT + 3,
  TEXT_END = -1,
  TEXT_NOTHING = -2,  // carriage returns taken, no character
};

// The file read as MS-DOS text mode reads it: carriage returns dropped, the
// first 1Ah ends the text. Read in blocks; the position of the text is the
// file pointer less what waits in the block.
struct TextReader {
  int handle;
  int len;
  int at;
  unsigned char block[TEXT_BLOCK_SIZE];
};

int fill_block(TextReader* r) {
  if (r->at < r->len) return 1;
  long n = dos_read(r->handle, r->block, TEXT_BLOCK_SIZE);
  r->at = 0;
  r->len = n > 0 ? static_cast<int>(n) : 0;
  return r->len > 0;
}

// The next byte of the text, TEXT_END, or TEXT_NOTHING after a long run of
// carriage returns; *taken counts the file bytes it used. A read failure
// ends the text as the end of the file does.
int text_read(TextReader* r, int* taken) {
  *taken = 0;
  for (;;) {
    if (!fill_block(r)) return TEXT_END;
    unsigned char b = r->block[r->at];
    if (b == TEXT_END_BYTE) return TEXT_END;  // left unread: the text ends here for good
    ++r->at;
    ++*taken;
    if (b != '\r') return b;
    if (*taken >= CR_RUN_LIMIT) return TEXT_NOTHING;
  }
}

// The next byte without taking it; -1 at the end.
int text_peek(TextReader* r) {
  if (!fill_block(r)) return -1;
  return r->block[r->at];
}

// Moves the text back by bytes from its position. 0, or -1 when the move
// failed.
int text_back(TextReader* r, long bytes) {
  long waiting = r->len - r->at;
  r->len = 0;
  r->at = 0;
  return dos_seek(r->handle, -(bytes + waiting), 1) < 0 ? -1 : 0;
}

// What the viewer writes, gathered and written in pieces.
struct ViewOutput {
  int len;
  char bytes[256];
};

void flush_output(ViewOutput* out) {
  if (out->len > 0) con_write(CON_OUT, out->bytes, out->len);
  out->len = 0;
}

void put_byte(ViewOutput* out, int b) {
  if (out->len == static_cast<int>(sizeof out->bytes)) flush_output(out);
  out->bytes[out->len++] = static_cast<char>(b);
}

// One character of the text as the screen shows it.
struct ViewChar {
  int bytes[2];
  int count;   // bytes to write (a TAB writes blanks instead)
  int blanks;  // for a TAB
  int taken;   // file bytes
};

void put_char(ViewOutput* out, const ViewChar* ch) {
  if (ch->blanks > 0) {
    for (int i = 0; i < ch->blanks; ++i) put_byte(out, ' ');
    return;
  }
  for (int i = 0; i < ch->count; ++i) {
    // An escape byte of the file never reaches the console: a sequence in
    // a text could otherwise switch the console's modes behind the viewer.
    if (ch->bytes[i] != 0x1B) put_byte(out, ch->bytes[i]);
  }
}

// --- UTF-8 -----------------------------------------------------------------

enum : int {
  UTF8_INVALID = 0,
  UTF8_SHORT = -1,  // a valid start cut off by the end of the bytes
  STAND_IN_LEAD = 0x81,  // 〓 (81ACh), for a character Shift_JIS lacks
  STAND_IN_TRAIL = 0xAC,
  BYTE_ORDER_MARK = 0xFEFF,
};

// The length of the UTF-8 sequence at p (len bytes there), its character in
// *cp; UTF8_INVALID or UTF8_SHORT.
int utf8_sequence(const unsigned char* p, int len, uint32_t* cp) {
  unsigned b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  int need;
  unsigned low = 0x80, high = 0xBF;  // the allowed second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return UTF8_INVALID;
  }
  uint32_t v = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (int i = 1; i < need; ++i) {
    if (i >= len) return UTF8_SHORT;
    unsigned c = p[i];
    if (i == 1 ? (c < low || c > high) : (c & 0xC0) != 0x80) return UTF8_INVALID;
    v = (v << 6) | (c & 0x3F);
  }
  *cp = v;
  return need;
}

// Whether the text's first block reads as UTF-8 with at least one character
// beyond ASCII. A sequence cut off by the end of a full block still counts.
int starts_as_utf8(const unsigned char* p, int len, int full) {
  int multi = 0;
  int i = 0;
  while (i < len && p[i] != TEXT_END_BYTE) {
    uint32_t cp;
    int n = utf8_sequence(p + i, len - i, &cp);
    if (n == UTF8_SHORT) return full && multi;
    if (n == UTF8_INVALID) return 0;
    if (n > 1) multi = 1;
    i += n;
  }
  return multi;
}

// NEC's two-byte half-width characters show one column wide.
bool is_half_width_pair(int lead, int trail) { return lead == 0x85 || (lead == 0x86 && trail < 0xA0); }

// Reads the rest of a UTF-8 character whose first byte b was read: fills
// ch with its Shift_JIS bytes (the stand-in where there are none; nothing
// for a byte-order mark). Returns the columns it takes.
int read_utf8_char(TextReader* r, int b, ViewChar* ch) {
  unsigned char seq[4];
  seq[0] = static_cast<unsigned char>(b);
  int have = 1;
  uint32_t cp = 0;
  int n;
  // Continuation bytes are taken one at a time while they fit the sequence;
  // a broken sequence leaves the byte that broke it for the next character.
  for (;;) {
    n = utf8_sequence(seq, have, &cp);
    if (n != UTF8_SHORT) break;
    int next = text_peek(r);
    if (next < 0 || (next & 0xC0) != 0x80) {
      n = UTF8_INVALID;
      break;
    }
    int more = 0;
    text_read(r, &more);
    ch->taken += more;
    seq[have++] = static_cast<unsigned char>(next);
  }
  if (n != UTF8_INVALID && cp == BYTE_ORDER_MARK) {
    ch->count = 0;
    return 0;
  }
  uint8_t sj[2];
  int len = n == UTF8_INVALID ? 0 : veldo::sjis::from_code_point(cp, sj);
  if (len == 0) {
    sj[0] = STAND_IN_LEAD;
    sj[1] = STAND_IN_TRAIL;
    len = 2;
  }
  ch->bytes[0] = sj[0];
  ch->bytes[1] = sj[1];
  ch->count = len;
  if (len == 1) return sj[0] >= 0x20 ? 1 : 0;
  return is_half_width_pair(sj[0], sj[1]) ? 1 : 2;
}

uint16_t page_length_at(int i) {
  uint16_t v;
  std::memcpy(&v, copy_buffer + 2 * i, 2);
  return v;
}

void push_page_length(int i, long length) {
  uint16_t v = static_cast<uint16_t>(length);
  std::memcpy(copy_buffer + 2 * i, &v, 2);
}

// Everything the viewer keeps from one page to the next.
struct Viewer {
  TextReader reader;
  ViewOutput out;
  int utf8;
  int tab_width;
  int graphic;
  int pages;
  int column;
  ViewChar carried;
  int has_carry;
  long page_bytes;
};

// Pages are moved back by signed 16-bit amounts: a page ends when it has no
// room for another character.
int page_is_full(const Viewer* v) { return v->page_bytes > VIEW_MAX_PAGE_BYTES - CHAR_MAX_TAKEN; }

// Completes the character whose first byte b was read into ch (a TAB's
// blanks, a UTF-8 character, a lead byte's trail byte). Returns its columns.
int complete_char(Viewer* v, int b, ViewChar* ch) {
  int width = 0;
  if (b == '\t') {
    width = (v->column / v->tab_width + 1) * v->tab_width - v->column;
    ch->blanks = width;
  } else if (v->utf8 && !v->graphic && b >= 0x80) {
    v->page_bytes -= ch->taken;
    width = read_utf8_char(&v->reader, b, ch);
    v->page_bytes += ch->taken;
  } else if (b >= 0x20) {
    width = 1;
    // In the normal mode the console joins a lead byte and its trail
    // byte into one character: it moves to the next line whole, never
    // split over two.
    int next = v->graphic || !is_lead(static_cast<unsigned char>(b)) ? -1 : text_peek(&v->reader);
    if (next >= 0 && is_trail(static_cast<unsigned char>(next))) {
      int more = 0;
      text_read(&v->reader, &more);
      ch->taken += more;
      v->page_bytes += more;
      ch->bytes[1] = next;
      ch->count = 2;
      width = is_half_width_pair(b, next) ? 1 : 2;
    }
  }
  return width;
}

// Writes ch (first byte b, width columns) or carries it to the next screen
// line. Returns the screen lines it ended: 0 or 1.
int place_char(Viewer* v, int b, const ViewChar* ch, int width) {
  if (b == '\n') {
    put_byte(&v->out, '\n');
    v->column = 0;
    return 1;
  }
  if (v->column + width <= VIEW_COLUMNS) {
    put_char(&v->out, ch);
    v->column += width;
    return 0;
  }
  // The character starts the next screen line, where the console
  // continues by itself.
  v->carried = *ch;
  v->has_carry = 1;
  v->column = width;
  return 1;
}

// Shows one page of the text. Returns 1 when the text ended on it; sets
// *ended_by_line_feed when its last screen line ended with a line feed.
int show_page(Viewer* v, int* ended_by_line_feed) {
  int lines = 0;
  *ended_by_line_feed = 0;
  while (lines < VIEW_SCREEN_LINES) {
    if (v->has_carry) {
      put_char(&v->out, &v->carried);
      v->has_carry = 0;
    }
    ViewChar ch = {};
    int b = text_read(&v->reader, &ch.taken);
    if (b == TEXT_END) {
      flush_output(&v->out);
      return 1;
    }
    v->page_bytes += ch.taken;
    if (b == TEXT_NOTHING) {
      if (page_is_full(v)) lines = VIEW_SCREEN_LINES;
      continue;
    }
    ch.bytes[0] = b;
    ch.count = 1;
    int width = complete_char(v, b, &ch);
    lines += place_char(v, b, &ch, width);
    *ended_by_line_feed = b == '\n';
    if (page_is_full(v)) lines = VIEW_SCREEN_LINES;
  }
  flush_output(&v->out);
  return 0;
}

// The page prompt; returns the key pressed.
int page_prompt(const Viewer* v, int at_end, int ended_by_line_feed) {
  if (v->graphic) con_puts(CON_ERR, "\033)0\r");
  if (at_end) {
    con_puts(CON_OUT, "\n");
    show_view_done();
  } else if (ended_by_line_feed) {
    con_puts(CON_OUT, "\r\t");
  } else {
    con_puts(CON_OUT, "\n\t");
  }
  int key = wait_any_key(" ^B ^K ^T");
  con_puts(CON_OUT, "\n");
  return key;
}

// Acts on the key pressed after a page: moves the text to the page shown
// next and switches a mode. Returns 1 when the viewer leaves.
int turn_page(Viewer* v, int key, int at_end) {
  if (key == KEY_ESC) return 1;
  int again = key == KEY_CTRL_B || key == KEY_CTRL_K || key == KEY_CTRL_T;
  if (at_end && !again) return 1;
  if (again || v->pages == VIEW_MAX_PAGES) {
    if (text_back(&v->reader, v->page_bytes) != 0) return 1;
    v->has_carry = 0;
    v->column = 0;
    if (key == KEY_CTRL_B && v->pages > 0) {
      --v->pages;
      if (text_back(&v->reader, page_length_at(v->pages)) != 0) return 1;
    } else if (key == KEY_CTRL_K) {
      v->graphic = !v->graphic;
    } else if (key == KEY_CTRL_T) {
      v->tab_width = v->tab_width == 8 ? 4 : 8;
    }
  } else {
    // A carried character belongs to the next page.
    push_page_length(v->pages++, v->page_bytes - (v->has_carry ? v->carried.taken : 0));
  }
  if (v->graphic) con_puts(CON_ERR, "\033)3\r");
  v->page_bytes = v->has_carry ? v->carried.taken : 0;
  return 0;
}

}  // namespace

int view_text(int c) {
  int handle = open_cursor_file(c);
  // The list is drawn again also after a failed open.
  if (handle != CURSOR_NOT_A_FILE) mode_flags |= MF_REDRAW;
  if (handle < 0) return -1;
  clear_screen();

  Viewer v = {};
  v.reader.handle = handle;
  fill_block(&v.reader);
  v.utf8 = starts_as_utf8(v.reader.block, v.reader.len, v.reader.len == TEXT_BLOCK_SIZE);
  v.tab_width = 8;

  for (;;) {
    int ended_by_line_feed = 0;
    int at_end = show_page(&v, &ended_by_line_feed);
    int key = page_prompt(&v, at_end, ended_by_line_feed);
    if (turn_page(&v, key, at_end)) break;
  }

  if (v.graphic) con_puts(CON_ERR, "\033)0\r");
  dos_close(handle);
  clear_screen();
  return 0;
}
