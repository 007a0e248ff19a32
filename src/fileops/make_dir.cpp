// Make directory from a typed path; the field starts with the directory the
// view works towards, so that only the new name needs typing.
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"

namespace {

enum : int {
  PROMPT_X = 0,
  PROMPT_Y = MESSAGE_ROW,
  FIELD_X = 21,
  PATH_LIMIT = 58,
};

}  // namespace

int make_dir(int c) {
  clear_message_area();
  source_path[source_len] = '\0';
  dest_path[dest_len] = '\0';
  bool two_path = (mode_flags & MF_TWO_PATH) != 0;
  // A control byte of a damaged directory name shows as a stand-in.
  safe_name_copy(copy_buffer, PATH_BUFFER_SIZE, two_path ? dest_path : source_path);

  locate(PROMPT_X, PROMPT_Y);
  set_colour(COLOUR_CYAN);
  con_puts(CON_OUT, "作成ディレクトリ名 = ");
  set_colour(COLOUR_WHITE);
  int length = edit_line(FIELD_X, PROMPT_Y, PATH_LIMIT, copy_buffer, 0);
  clear_field(PROMPT_X, PROMPT_Y, 0);
  if (length <= 0) return c;

  if (dos_mkdir(copy_buffer) != 0) {
    report_failed();
    return c;
  }
  if (two_path) {
    mode_flags |= MF_SWITCH;
    return c;
  }
  return navigate(0, NAV_RELOAD);
}
