// The progress of one long file copy: nothing for the first second, so that
// short copies draw nothing more than before; then the share, the bytes and
// the rate behind the walk's "( name )" field, refreshed four times a second.
#include "fileops/copy_progress.h"

#include <cerrno>
#include <cstdio>

#include "console/console.h"
#include "platform/dos/dos.h"

namespace {

constexpr int PROGRESS_COLUMN = 56;
constexpr int PROGRESS_WIDTH = 24;
constexpr long HUNDREDTHS_PER_DAY = 24L * 60 * 60 * 100;
constexpr long SHOW_AFTER = 100;  // hundredths: a second
constexpr long REFRESH_EVERY = 25;
constexpr long long KIB = 1024;
constexpr long long MIB = KIB * 1024;
constexpr long long GIB_10 = MIB * 1024 * 10;

long started;
long drawn_at;
// The source's size, asked for when the progress is first drawn (-1 until
// then): a copy done within the second costs no look at it.
long long total;
int source_handle;
long long done;
int shown;

long since(long from) {
  long now = dos_get_time();
  long d = now - from;
  return d < 0 ? d + HUNDREDTHS_PER_DAY : d;  // past midnight
}

// An amount in at most 8 columns: K below a MiB, then M (tenths) below
// 10 GiB, then G (tenths).
void amount(char* out, int size, long long bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes < MIB) {
    std::snprintf(out, size, "%lldK", bytes / KIB);
  } else if (bytes < GIB_10) {
    long long tenths = bytes * 10 / MIB;
    std::snprintf(out, size, "%lld.%lldM", tenths / 10, tenths % 10);
  } else {
    long long tenths = bytes * 10 / (MIB * 1024);
    std::snprintf(out, size, "%lld.%lldG", tenths / 10, tenths % 10);
  }
}

void draw(long elapsed) {
  char bytes[16], rate[16], line[48];
  int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  if (percent > 100) percent = 100;
  amount(bytes, sizeof bytes, done);
  amount(rate, sizeof rate, elapsed > 0 ? done * 100 / elapsed : 0);
  std::snprintf(line, sizeof line, "%3d%% %s %s/s", percent, bytes, rate);
  clear_field(PROGRESS_COLUMN, MESSAGE_ROW, PROGRESS_WIDTH);
  locate(PROGRESS_COLUMN, MESSAGE_ROW);
  set_colour(COLOUR_CYAN);
  con_puts(CON_OUT, line);
  set_colour(COLOUR_WHITE);
  shown = 1;
}

}  // namespace

void reset_progress_state() {
  started = 0;
  drawn_at = 0;
  total = -1;
  source_handle = -1;
  done = 0;
  shown = 0;
}

void progress_begin(int source) {
  int saved = errno;
  started = dos_get_time();
  drawn_at = started;
  total = -1;
  source_handle = source;
  errno = saved;
  done = 0;
  shown = 0;
}

void progress_step(long bytes) {
  if (bytes > 0) done += bytes;
  long elapsed = since(started);
  if (elapsed < SHOW_AFTER) return;
  if (shown && since(drawn_at) < REFRESH_EVERY) return;
  drawn_at = dos_get_time();
  if (total < 0) {
    int saved = errno;
    total = dos_file_size(source_handle);
    errno = saved;
  }
  draw(elapsed);
}

void progress_end() {
  if (shown) clear_field(PROGRESS_COLUMN, MESSAGE_ROW, PROGRESS_WIDTH);
  shown = 0;
}
