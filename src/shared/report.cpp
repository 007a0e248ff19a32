// The report of one step's outcome in the result field of row 22: done with
// the free space after it, or not done with the error number and its text.
#include <cerrno>

#include "console/console.h"
#include "platform/dos/dos.h"
#include "shared/shared.h"

namespace {

// Column of the error text on the message row.
constexpr int ERROR_COLUMN = 30;
constexpr int COLOUR_DONE = COLOUR_GREEN;
constexpr int COLOUR_FAILED = COLOUR_RED;
constexpr int COLOUR_ERROR_TEXT = COLOUR_BLUE;
// Right of the error number, where a copy's refusal stands.
constexpr int DETAIL_COLUMN = 50;

}  // namespace

const char* const error_texts[48] = {
    "Error 0",
    "Invalid function number",
    "No such file or directory",
    "Path not found",
    "Too many open files",
    "Permission denied",
    "Bad file number",
    "Memory arena trashed",
    "Not enough memory",
    "Invalid memory block address",
    "Invalid environment",
    "Invalid format",
    "Invalid access code",
    "Invalid data",
    "",
    "No such device",
    "Attempted to remove current directory",
    "Not same device",
    "No more files",
    "Invalid argument",
    "Arg list too big",
    "Exec format error",
    "Cross-device link",
    "", "", "", "", "", "", "", "", "", "",
    "Math argument",
    "Result too large",
    "File already exists",
    "Possible deadlock",
    "", "", "", "", "", "", "", "", "", "", "",
};

void report_done(const char* path) {
  locate(RESULT_COLUMN, RESULT_ROW);
  set_colour(COLOUR_DONE);
  con_puts(CON_OUT, "完了済\n");
  show_free_space(path);
  set_colour(COLOUR_WHITE);
}

void report_failed() {
  locate(RESULT_COLUMN, RESULT_ROW);
  set_colour(COLOUR_FAILED);
  con_puts(CON_OUT, "未完了\n");
  if (errno != 0) {
    bell();
    set_colour(COLOUR_ERROR_TEXT);
    locate(ERROR_COLUMN, MESSAGE_ROW);
    // Numbers past the table (a raw disk-service code from the directory
    // stamp writer) show with an empty text, never a read beyond it.
    int n = errno;
    const char* text = n < 0 ? error_texts[0] : n < 48 ? error_texts[n] : "";
    con_printf(CON_OUT, "%d:%s", n, text);
    // What the drive said beyond the number (a damaged image: the check of
    // its FAT that failed), right of it where the refusals stand.
    const char* detail = dos_take_error_detail();
    if (detail[0] != '\0') {
      // Blank to column 78, so a shorter line leaves nothing of an earlier one.
      locate(DETAIL_COLUMN, MESSAGE_ROW);
      con_printf(CON_OUT, "%-29.29s", detail);
    }
  }
  set_colour(COLOUR_WHITE);
  errno = 0;
}
