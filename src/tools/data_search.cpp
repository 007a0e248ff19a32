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

int hex_value(int b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

// The first place in data[0, size) where the n bytes of s begin, or nullptr.
// memchr and memmem find the first byte a word at a time and compare the
// rest only where it stands.
const char* find_bytes(const char* data, int size, const char* s, int n) {
  if (n == 1) return static_cast<const char*>(std::memchr(data, static_cast<unsigned char>(s[0]), size));
  return static_cast<const char*>(memmem(data, size, s, n));
}

}  // namespace

int read_search_data(char* line_buffer, char* data) {
  int length = edit_search_line("探索データ列 = ", LINE_COLUMN, LINE_MAX, line_buffer);
  if (length <= 0) {
    clear_field(0, MESSAGE_ROW, 0);
    return 0;
  }

  int n = 0;
  bool quoted = false;
  int pending = NONE_PENDING;
  for (int i = 0; i < length; ++i) {
    int b = static_cast<unsigned char>(line_buffer[i]);
    // A lone first digit before a separator, a quote or the end of the line
    // is a byte of its own value: "4 41" gives 04h and 41h.
    bool completes_pending = b == '\'' || (!quoted && (b <= 0x20 || b >= 0x80));
    if (completes_pending && pending != NONE_PENDING) {
      data[n++] = static_cast<char>(pending);
      pending = NONE_PENDING;
    }
    if (b == '\'') {
      quoted = !quoted;
    } else if (quoted) {
      data[n++] = static_cast<char>(b);
    } else if (b <= 0x20 || b >= 0x80) {
      // a separator
    } else if (int v = hex_value(b); v >= 0) {
      if (pending == NONE_PENDING) {
        pending = v;
      } else {
        data[n++] = static_cast<char>(pending * 16 + v);
        pending = NONE_PENDING;
      }
    } else {
      clear_field(0, MESSAGE_ROW, 0);
      locate(0, MESSAGE_ROW);
      set_colour(COLOUR_RED);
      con_puts(CON_OUT, "探索データ列に誤りがあります");
      set_colour(COLOUR_WHITE);
      return -1;
    }
  }
  if (pending != NONE_PENDING) data[n++] = static_cast<char>(pending);
  clear_field(0, MESSAGE_ROW, 0);
  return n;
}

int file_contains(const char* path, char* buffer, const char* data, int n) {
  // Devices, FIFOs and sockets list with size 0 and are never opened (a
  // read could wait for ever); an empty file holds no string either.
  DosFindRecord rec;
  if (dos_find_first(path, DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_READONLY, &rec) == 0 && rec.size == 0)
    return 0;

  int handle = dos_open(path, 0);
  if (handle < 0) return -1;
  int keep = 0;
  for (;;) {
    long got = dos_read(handle, buffer + keep, static_cast<unsigned>(SEARCH_BLOCK_SIZE - keep));
    if (got < 0) {
      dos_close(handle);
      return -1;
    }
    int valid = keep + static_cast<int>(got);
    if (valid < n) break;
    if (find_bytes(buffer, valid, data, n) != nullptr) {
      dos_close(handle);
      return 1;
    }
    // The last n - 1 bytes go to the front: a string that spans two reads
    // is found in the next scan.
    keep = n - 1;
    std::memmove(buffer, buffer + valid - keep, keep);
  }
  dos_close(handle);
  return 0;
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
  for (int i = 0; i < entry_count; ++i) {
    if (stop_requested()) break;
    if (entry_flags[i] & (EF_PARENT | EF_DIR | EF_GONE)) continue;
    append_entry_name(PATH_SOURCE, entry_names[i]);
    int found = file_contains(source_path, copy_buffer, work_path, n);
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

  clear_field(0, MESSAGE_ROW, 0);
  if (failed) {
    report_failed();
  } else {
    show_found_count(count);
  }
  draw_entry_cell(CELL_CURSOR, c);
  return count;
}
