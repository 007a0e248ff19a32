// The one-line editor with its byte limit and Shift_JIS pairs, and the small
// dialogues: edit where the cursor stands, press any key, yes / no, and the
// three questions of the message line.
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "platform/common/sjis.h"
#include "platform/screen/pc98.h"

namespace {

using veldo::sjis::is_lead;
using veldo::sjis::is_trail;

uint8_t byte_at(const char* buffer, int i) { return static_cast<uint8_t>(buffer[i]); }

// A Shift_JIS pair at buffer[i], buffer[i + 1].
bool pair_at(const char* buffer, int i) { return is_lead(byte_at(buffer, i)) && is_trail(byte_at(buffer, i + 1)); }

// Where the character that ends at index n begins. The buffer is read from
// its first byte, as the path separator test reads a path: the two bytes
// next to the cursor alone cannot tell a kanji whose second byte has a
// lead-byte value (語 is 8Ch EAh) from a pair when a one-byte character
// follows it, and BS or LEFT would then split the kanji. A lead byte with
// no second byte before n counts on its own.
int char_start_before(const char* buffer, int n) {
  int i = 0;
  int start = 0;
  while (i < n) {
    start = i;
    i += i + 1 < n && pair_at(buffer, i) ? 2 : 1;
  }
  return start;
}

// A path taken from the listing can hold a name's control bytes.
void write_from(const char* buffer, int n) { con_put_name(CON_OUT, buffer + n); }
void write_blanks(int count) { con_printf(CON_OUT, "%*s", count, ""); }

enum : int { EDIT_HERE_LIMIT = 15, EDIT_HERE_BUFFER = 16 };

}  // namespace

int edit_line(int x, int y, int limit, char* buffer, int vertical_exit) {
  locate(x, y);
  write_from(buffer, 0);
  int end = static_cast<int>(std::strlen(buffer));
  int n = end;
  bool lead_pending = false;
  bool drop_trail = false;
  con_puts(CON_ERR, "\033[>5l");

  int k;
  for (;;) {
    k = read_char();
    const uint8_t b = static_cast<uint8_t>(k);  // a character read is one byte
    if (k == KEY_CR || k == KEY_ESC) break;
    if (vertical_exit && (k == KEY_UP || k == KEY_DOWN)) break;

    if (k == KEY_BS) {
      if (n > 0) {
        int w = n - char_start_before(buffer, n);
        std::memmove(buffer + n - w, buffer + n, end - n + 1);
        n -= w;
        end -= w;
        locate(x + n, y);
        write_from(buffer, n);
        write_blanks(w);
      }
    } else if (k == KEY_HOME_CLR) {
      n = end = 0;
      buffer[0] = '\0';
      clear_field(x, y, limit);
      lead_pending = false;
    } else if (k == KEY_RIGHT) {
      if (n < end) {
        ++n;
        if (n < end && pair_at(buffer, n - 1)) ++n;
      }
    } else if (k == KEY_LEFT) {
      if (n > 0) n = char_start_before(buffer, n);
    } else if (k == KEY_DEL) {
      if (n < end) {
        int w = n + 1 < end && pair_at(buffer, n) ? 2 : 1;
        std::memmove(buffer + n, buffer + n + w, end - n - w + 1);
        end -= w;
        locate(x + n, y);
        write_from(buffer, n);
        write_blanks(w);
      }
    } else if (k < 0x20) {
      // INS, TAB and the vertical keys of the plain form change nothing.
    } else if (drop_trail && is_trail(b)) {
      // The second byte of a character refused for lack of room: taken on
      // its own it would insert a stray character the user never typed.
    } else if (end >= limit || (!lead_pending && is_lead(b) && end == limit - 1)) {
      // No room (for the second byte of a pair either).
      drop_trail = !lead_pending && is_lead(b);
      locate(x + n, y);
      continue;
    } else {
      std::memmove(buffer + n + 1, buffer + n, end - n + 1);
      buffer[n] = static_cast<char>(k);
      if (!lead_pending && is_lead(b)) {
        lead_pending = true;
      } else if (lead_pending && is_trail(b)) {
        locate(x + n - 1, y);
        write_from(buffer, n - 1);
        lead_pending = false;
      } else {
        locate(x + n, y);
        write_from(buffer, n);
        lead_pending = false;
      }
      ++n;
      ++end;
    }
    drop_trail = false;
    locate(x + n, y);
  }

  con_puts(CON_ERR, "\033[>5h");
  if (vertical_exit) return k;
  return k == KEY_ESC ? -1 : end;
}

int edit_line_here(char* buffer) {
  con_puts(CON_ERR, "\033[6n");
  // The reply "\033[%2d;%2dR" arrives as typed characters; anything past
  // the buffer is read and dropped.
  int len = 0;
  for (;;) {
    int c = read_char();
    if (len < EDIT_HERE_BUFFER - 1) buffer[len++] = static_cast<char>(c);
    if (c == 'R') break;
  }
  buffer[len] = '\0';
  int row = 0;
  int column = 0;
  if (std::sscanf(buffer, "\033[%2d;%2dR", &row, &column) != 2 || row < 1 || row > 25 || column < 1 || column > 80) {
    // An unreadable reply (keys typed ahead of it): edit at the start of the
    // message line rather than at an unknown place (the reply counts from 1).
    row = MESSAGE_ROW + 1;
    column = 1;
  }
  buffer[0] = '\0';
  return edit_line(column - 1, row - 1, EDIT_HERE_LIMIT, buffer, 0);
}

int wait_any_key(const char* text) {
  set_colour(-COLOUR_YELLOW);
  con_puts(CON_ERR, "どれかキーを押して下さい");
  set_colour(COLOUR_BLUE);
  con_printf(CON_ERR, "%s", text);
  set_colour(COLOUR_WHITE);
  while (poll_key() != 0) {
  }
  return read_char();
}

// Y, y and RETURN answer yes, N, n and ESC no; every other key is ignored
// (folding case with a 5Fh mask would make '-' a RETURN, ';' an ESC and
// the half-width katakana D9h a Y).
int ask_yes_no() {
  con_puts(CON_ERR, "\033[>5l");
  int answer;
  for (;;) {
    int k = read_char();
    if (k == 'Y' || k == 'y' || k == KEY_CR) {
      answer = 1;
      break;
    }
    if (k == 'N' || k == 'n' || k == KEY_ESC) {
      answer = 0;
      break;
    }
  }
  con_puts(CON_ERR, "\033[>5h");
  return answer;
}

int ask_confirm(int kind) {
  clear_field(0, MESSAGE_ROW, kind == CONFIRM_CONTINUE ? 30 : 0);
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_MAGENTA);
  bell();
  const char* word = kind == CONFIRM_CONTINUE ? "続行" : kind == CONFIRM_EXECUTE ? "実行" : "上書き";
  con_puts(CON_OUT, word);
  con_puts(CON_OUT, "しますか？ (y/n)");
  int answer = ask_yes_no();
  clear_field(0, MESSAGE_ROW, 0);
  return answer ? CONFIRM_YES : CONFIRM_NO;
}
