// The hex dump: a range of the cursor file, 24 lines of 16 bytes a page,
// each line its address, the bytes in hexadecimal and the same bytes as
// characters; Shift_JIS two-byte characters are shown whole, also when the
// line ends between their two bytes.
#include <cstdio>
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
  DUMP_LINE_BYTES = 16,
  DUMP_PAGE_LINES = 24,
  // The range prompt edits at most 15 bytes; the editor also reads the
  // cursor-position reply into the same buffer.
  RANGE_LINE_SIZE = 16,
};

// The largest size MS-DOS can report; host files of 4 GiB and more have it.
constexpr long long DOS_SIZE_MAX = 0xFFFFFFFFll;

// The character shown for a byte the console must not act on or cannot show.
unsigned char shown_byte(unsigned char b) { return (b < 0x20 || b > 0xFC) ? '.' : b; }

bool is_hex_digit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

// The typed range: start, optionally ",end", each up to five hexadecimal
// digits; end keeps the value it came with when the line gives none. An
// empty line is start 0. A line that begins with anything but a digit is
// refused (the return is 0), so a slip of the finger never dumps from 0.
int parse_range(const char* line, long long* start, long long* end) {
  const char* p = line;
  while (*p == ' ') ++p;
  if (*p == '\0') {
    *start = 0;
    return 1;
  }
  if (!is_hex_digit(*p)) return 0;
  unsigned long first = 0;
  unsigned long second = 0;
  int got = std::sscanf(p, "%5lx,%5lx", &first, &second);
  if (got < 1) return 0;
  // Five digits always fit; the casts keep a typed sign ("0,-1") negative.
  *start = static_cast<long>(first);
  if (got == 2) *end = static_cast<long>(second);
  return 1;
}

// Asks for a range until one is usable; 0 with the file positioned at start,
// -1 for ESC.
int ask_range(int handle, long long size, long long* start, long long* end) {
  for (;;) {
    con_puts(CON_OUT, "\r\t実行開始位置(Hex)：");
    char line[RANGE_LINE_SIZE] = {};
    if (edit_line_here(line) < 0) return -1;
    *start = 0;
    *end = size - 1;
    if (parse_range(line, start, end) && *start >= 0 && *start <= *end && dos_seek(handle, static_cast<long>(*start), 0) >= 0)
      return 0;
    set_colour(COLOUR_MAGENTA);
    con_puts(CON_OUT, "\n\t実行開始位置が不適当です\n");
    set_colour(COLOUR_WHITE);
  }
}

}  // namespace

int dump_line(const unsigned char* line, int shown, int n, int lead, int char_view) {
  int count = n - shown < DUMP_LINE_BYTES ? n - shown : DUMP_LINE_BYTES;
  // One line is at most 16 x 3 + 4 + 16 bytes (the carried character takes
  // the place of a blank).
  char out[96];
  int k = 0;
  for (int i = 0; i < DUMP_LINE_BYTES; ++i) {
    if (i < count) {
      k += std::snprintf(out + k, sizeof out - k, "%02X%c", line[i], i == 7 ? '-' : ' ');
    } else {
      std::memcpy(out + k, "   ", 3);
      k += 3;
    }
  }

  if (char_view) {
    con_write(CON_OUT, out, k);
    // Graphic mode: every byte is one one-byte character.
    con_puts(CON_ERR, "\033)3");
    k = 0;
    std::memcpy(out, "    ", 4);
    k = 4;
    for (int i = 0; i < count; ++i) out[k++] = static_cast<char>(shown_byte(line[i]));
    con_write(CON_OUT, out, k);
    con_puts(CON_ERR, "\033)0");
    return lead;
  }

  unsigned char b[DUMP_LINE_BYTES];
  for (int i = 0; i < count; ++i) b[i] = shown_byte(line[i]);
  int i = 0;
  if (lead != 0 && count > 0 && b[0] >= 0x40) {
    // The character that began at the end of the line above, whole, one
    // column to the left of this line's characters.
    std::memcpy(out + k, "   ", 3);
    k += 3;
    out[k++] = static_cast<char>(lead);
    out[k++] = static_cast<char>(b[0]);
    i = 1;
  } else {
    std::memcpy(out + k, "    ", 4);
    k += 4;
  }
  int carried = 0;
  while (i < count) {
    unsigned char ch = b[i];
    if (!is_lead(ch)) {
      out[k++] = static_cast<char>(ch);
      ++i;
    } else if (i + 1 == count) {
      out[k++] = '.';
      carried = ch;
      ++i;
    } else if (is_trail(b[i + 1])) {
      out[k++] = static_cast<char>(ch);
      out[k++] = static_cast<char>(b[i + 1]);
      i += 2;
    } else {
      // A lead byte without its second byte: the following byte on its own.
      out[k++] = '.';
      ++i;
    }
  }
  con_write(CON_OUT, out, k);
  return carried;
}

int dump_pages(int handle, long long start, long long end) {
  long long page_start = start;
  int lead = 0;
  int char_view = 0;
  for (;;) {
    long n = dos_read(handle, copy_buffer, DUMP_PAGE_BYTES);
    if (n < 0) return -1;
    if (n == 0) return 0;
    int reaches_end = 0;
    if (page_start <= end && end < page_start + n) {
      n = static_cast<long>(end - page_start + 1);
      reaches_end = 1;
    }
    const unsigned char* page = reinterpret_cast<const unsigned char*>(copy_buffer);

    int key;
    for (;;) {
      clear_screen();
      for (int shown = 0; shown < n && shown < DUMP_PAGE_LINES * DUMP_LINE_BYTES; shown += DUMP_LINE_BYTES) {
        con_printf(CON_OUT, "%05llX   ", page_start + shown);
        lead = dump_line(page + shown, shown, static_cast<int>(n), lead, char_view);
        con_puts(CON_OUT, "\n");
      }
      if (reaches_end) {
        show_view_done();
      } else {
        con_puts(CON_OUT, "\r\t");
      }
      key = wait_any_key(" ^A ^B ^K");
      if (key != KEY_CTRL_K) break;
      char_view = !char_view;
      lead = 0;
    }

    if (key == KEY_CTRL_A) return 1;
    if (key == KEY_ESC) return 0;
    if (key == KEY_CTRL_B) {
      page_start = page_start < DUMP_PAGE_BYTES ? 0 : page_start - DUMP_PAGE_BYTES;
      if (dos_seek(handle, static_cast<long>(page_start), 0) < 0) return -1;
      lead = 0;
      continue;
    }
    if (reaches_end) return 0;
    page_start += n;
  }
}

int hex_dump(int c) {
  int handle = open_cursor_file(c);
  if (handle < 0) return -1;
  // The size before the screen is cleared, so that a failure leaves the
  // list and its report on the screen.
  long long size = dos_seek(handle, 0, 2);
  if (size < 0) {
    report_failed();
    dos_close(handle);
    return -1;
  }
  // The pointer's position has 32 bits and wraps past 4 GiB; the directory
  // gives such a file the largest size, which is the one to show.
  DosFindRecord listed;
  if (dos_find_first(source_path, find_attr, &listed) == 0 && listed.size == DOS_SIZE_MAX) size = DOS_SIZE_MAX;

  clear_screen();
  char shown_path[PATH_BUFFER_SIZE];
  safe_name_copy(shown_path, sizeof shown_path, source_path);
  set_colour(COLOUR_YELLOW);
  con_printf(CON_OUT, "ファイル[ %s ]のサイズ(Hex)：%llX\n", shown_path, size);
  set_colour(COLOUR_WHITE);

  int result;
  for (;;) {
    con_puts(CON_ERR, "\033[>5l");
    long long start = 0;
    long long end = 0;
    result = ask_range(handle, size, &start, &end);
    if (result == 0) {
      con_puts(CON_ERR, "\033[>5h");
      result = dump_pages(handle, start, end);
    }
    con_puts(CON_ERR, "\r\033[0K");
    if (result != 1) break;
  }

  dos_close(handle);
  clear_screen();
  mode_flags |= MF_REDRAW;
  return result;
}
