// One work cycle: the disk prompt, the paths resolved, the source directory
// read, and the view entered again for as long as a command asks for it.
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "program/program.h"
#include "platform/screen/pc98.h"

namespace {

// Copies a path of the list into its buffer (the parameter prompt's paths
// already lie there). A command-line argument longer than the buffer is
// refused like a path that is too long, rather than cut to something that
// may name another directory.
int load_path(char* buffer, const char* path) {
  if (path == nullptr) path = "";
  size_t n = std::strlen(path);
  if (n >= PATH_BUFFER_SIZE) {
    buffer[0] = '\0';
    con_puts(CON_OUT, "\n\tパス名が長過ぎます\n");
    bell();
    return -1;
  }
  if (buffer != path) std::memmove(buffer, path, n + 1);
  return 0;
}

}  // namespace

int run_work_cycle(int count, const char* const* paths) {
  set_colour(COLOUR_YELLOW);
  con_puts(CON_OUT, "\nディスクの準備が出来たら、どれかキーを押して下さい");
  set_colour(COLOUR_WHITE);
  int k = read_char();
  if (k == KEY_ESC || k == KEY_CTRL_C) return 1;

  con_puts(CON_OUT, "\n\t少々お待ち下さい");

  if (load_path(source_path, count > 0 ? paths[0] : "") != 0) return 0;
  mode_flags = 0;
  source_len = resolve_path(source_path);
  if (source_len < 0) return 0;

  if (count >= 2) {
    if (load_path(dest_path, paths[1]) != 0) return 0;
    mode_flags = MF_TWO_PATH;
    dest_len = resolve_path(dest_path);
    if (dest_len < 0) return 0;
    if (std::strcmp(source_path, dest_path) == 0) {
      same_path_message();
      return 0;
    }
  }

  entry_count = read_directory(&find_records[0]);
  if (entry_count == 0) return 0;

  clear_screen();
  set_terminal(0);

  int result;
  do {
    locate(0, HEADER_ROW);
    set_colour(-COLOUR_GREEN);
    con_printf(CON_OUT, "%sモード", label_table[LABEL_MODE_NAMES + (mode_flags & MF_MODE)]);
    result = (mode_flags & MF_TWO_PATH) ? two_path_view() : one_path_view();
  } while (mode_flags & (MF_SWITCH | MF_REDRAW));

  set_terminal(1);
  con_puts(CON_ERR, "\033[u");
  return result;
}
