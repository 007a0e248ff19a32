// The data search over the listed files: a byte string typed as
// hexadecimal values and quoted text is looked for in every listed file;
// the files that hold it get EF_FOUND and the number found is shown.
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "listview/listview.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"
#include "shared/shared.h"
#include "tools/tools.h"

namespace {

enum : int { LINE_COLUMN = 15, LINE_MAX = 64, NONE_PENDING = -1 };
// Files named to the scan ahead of the one whose answer is awaited, and
// how long one wait for an answer lasts before the keyboard is polled
// again (ESC is answered within it, however long the file).
enum : int { SCAN_AHEAD = 16, SCAN_WAIT_MS = 20 };

int hex_value(int b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

bool searched(int i) { return !(entry_flags[i] & (EF_PARENT | EF_DIR | EF_GONE)); }

// The answer for ticket, the keyboard polled between waits: 1, 0 or -1 as
// file_contains gives them, DOS_SCAN_PENDING when the user stopped the
// search meanwhile.
int scan_answer(int ticket) {
  for (;;) {
    int found = dos_scan_result(ticket, SCAN_WAIT_MS);
    if (found != DOS_SCAN_PENDING) return found;
    if (stop_requested()) return DOS_SCAN_PENDING;
  }
}

// The bytes of the typed line (length bytes) into data; when text is
// given, each byte's mark there: 1 typed in quotes (text), 0 a hexadecimal
// value. The number of bytes, or -1 at a syntax error.
int parse_search_line(const char* line, int length, char* data, char* text) {
  int n = 0;
  bool quoted = false;
  int pending = NONE_PENDING;
  auto append = [&](int b, bool is_text) {
    if (text) text[n] = is_text ? 1 : 0;
    data[n++] = static_cast<char>(b);
  };
  for (int i = 0; i < length; ++i) {
    int b = static_cast<unsigned char>(line[i]);
    // A lone first digit before a separator, a quote or the end of the line
    // is a byte of its own value: "4 41" gives 04h and 41h.
    bool completes_pending = b == '\'' || (!quoted && (b <= 0x20 || b >= 0x80));
    if (completes_pending && pending != NONE_PENDING) {
      append(pending, false);
      pending = NONE_PENDING;
    }
    if (b == '\'') {
      quoted = !quoted;
    } else if (quoted) {
      append(b, true);
    } else if (b <= 0x20 || b >= 0x80) {
      // a separator
    } else if (int v = hex_value(b); v >= 0) {
      if (pending == NONE_PENDING) {
        pending = v;
      } else {
        append(pending * 16 + v, false);
        pending = NONE_PENDING;
      }
    } else {
      return -1;
    }
  }
  if (pending != NONE_PENDING) append(pending, false);
  return n;
}

}  // namespace

int read_search_data(char* line_buffer, char* data) {
  int length = edit_search_line("探索データ列 = ", LINE_COLUMN, LINE_MAX, line_buffer);
  if (length <= 0) {
    clear_field(0, MESSAGE_ROW, 0);
    return 0;
  }
  int n = parse_search_line(line_buffer, length, data, nullptr);
  clear_field(0, MESSAGE_ROW, 0);
  if (n < 0) {
    locate(0, MESSAGE_ROW);
    set_colour(COLOUR_RED);
    con_puts(CON_OUT, "探索データ列に誤りがあります");
    set_colour(COLOUR_WHITE);
  }
  return n;
}

int file_contains(const char* path, char* buffer, const char* data, int n) {
  // The scan reads into buffers of its own.
  (void)buffer;
  dos_scan_begin(data, nullptr, n);
  int found = dos_scan_add(path) < 0 ? -1 : 0;
  if (found == 0) {
    while ((found = dos_scan_result(0, SCAN_WAIT_MS)) == DOS_SCAN_PENDING) {
    }
  }
  dos_scan_end();
  return found;
}

int data_search(int c) {
  clear_message_area();
  draw_entry_cell(CELL_NORMAL, c);
  int n = read_search_data(copy_buffer, work_path);
  if (n <= 0) {
    draw_entry_cell(CELL_CURSOR, c);
    return 0;
  }

  show_search_status("只今、データの探索中です");

  int16_t count = 0;
  bool failed = false;
  // The files are named to the scan ahead of the one answered; their
  // answers come in list order.
  // Which bytes were typed as text: the line is still in copy_buffer.
  char text[SEARCH_DATA_MAX], again[SEARCH_DATA_MAX];
  const char* marks = parse_search_line(copy_buffer, static_cast<int>(std::strlen(copy_buffer)), again, text) == n
                          ? text
                          : nullptr;
  dos_scan_begin(work_path, marks, n);
  int next_named = 0, named = 0, answered = 0;
  for (int i = 0; i < entry_count; ++i) {
    if (stop_requested()) break;
    if (!searched(i)) continue;
    for (; next_named < entry_count && (next_named <= i || named < answered + SCAN_AHEAD); ++next_named) {
      if (!searched(next_named)) continue;
      append_entry_name(PATH_SOURCE, entry_names[next_named]);
      dos_scan_add(source_path);
      ++named;
    }
    int found = scan_answer(answered++);
    if (found == DOS_SCAN_PENDING) break;
    if (found < 0) {
      failed = true;
      break;
    }
    if (found == 1) {
      entry_flags[i] |= EF_FOUND;
      ++count;
    } else {
      entry_flags[i] &= static_cast<uint8_t>(~EF_FOUND);
    }
    if (entry_on_page(i)) draw_entry_cell(CELL_NORMAL, i);
  }

  dos_scan_end();
  clear_field(0, MESSAGE_ROW, 0);
  if (failed) {
    report_failed();
  } else {
    show_found_count(count);
  }
  draw_entry_cell(CELL_CURSOR, c);
  return count;
}
