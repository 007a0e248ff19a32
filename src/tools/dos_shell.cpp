// The command processor, interactive or for one command line.
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "platform/common/sjis.h"
#include "core/core.h"
#include "tools/tools.h"

namespace {

enum : int {
  SHELL_FIND_ATTR = 0x07,   // normal, read-only, hidden and system files
  COMMAND_LINE_LIMIT = 68,  // bytes typed at the prompt
  COMMAND_COLUMN = 11,      // behind "コマンド = "
  // A command tail holds 127 bytes: the switch character, "c " and at most
  // 123 bytes of the line.
  TAIL_LINE_MAX = 123,
  TAIL_SIZE = 128,
  ROOT_DIR_LEN = 3,  // "A:\"
};

// The tail that has the command processor run one line and return.
void build_tail(char* tail, const char* command_line) {
  if (command_line[0] == '\0') {
    tail[0] = '\0';
    return;
  }
  std::snprintf(tail, TAIL_SIZE, "%cc %s", dos_get_switch_char(), command_line);
}

// Puts the DOS path written at path in double quotes when it holds a byte
// the shell would end a word at or read as its own (a blank, & | ; < > ( ),
// a quote, ` or $): MS-DOS allows most of them in names, and the command
// line takes a DOS path to its word's end. Trail bytes of two-byte
// characters are not looked at.
void quote_path_for_shell(char* path) {
  int n = static_cast<int>(std::strlen(path));
  bool needs_quotes = false;
  for (int k = 0; k < n; ++k) {
    unsigned char b = static_cast<unsigned char>(path[k]);
    if (veldo::sjis::is_lead(b) && k + 1 < n) {
      ++k;
      continue;
    }
    if (b != 0 && std::strchr(" &|;<>()'\"`$", b)) needs_quotes = true;
  }
  if (!needs_quotes) return;
  std::memmove(path + 1, path, n);
  path[0] = '"';
  path[n + 1] = '"';
  path[n + 2] = '\0';
}

// Appends the destination for the cursor entry: its namesake's full path,
// or the destination directory itself when it has none.
void append_dest_path(char* line, int c, DosFindRecord* record) {
  int n = static_cast<int>(std::strlen(line));
  line[n++] = ' ';
  append_entry_name(PATH_DEST, entry_names[c]);
  if (dos_find_first(dest_path, find_attr, record) == 0) {
    std::memcpy(line + n, dest_path, dest_len);
    std::strcpy(line + n + dest_len, record->name);
  } else {
    // The directory without its final backslash, except that a root keeps it.
    int cut = dest_len < 4 ? ROOT_DIR_LEN : dest_len - 1;
    std::memcpy(line + n, dest_path, cut);
    line[n + cut] = '\0';
  }
  dest_path[dest_len] = '\0';
  quote_path_for_shell(line + n);
}

// The command line prefilled with the cursor file's full path (and in the
// two-path view its destination); empty for a directory, "..", a vanished
// entry or a file no longer there.
void prefill_command_line(char* line, int c, DosFindRecord* record) {
  line[0] = '\0';
  if (entry_flags[c] & (EF_PARENT | EF_DIR | EF_GONE)) return;
  append_entry_name(PATH_SOURCE, entry_names[c]);
  int found = dos_find_first(source_path, find_attr, record);
  source_path[source_len] = '\0';
  if (found != 0) return;
  std::memcpy(line, source_path, source_len);
  std::strcpy(line + source_len, record->name);
  quote_path_for_shell(line);
  if (mode_flags & MF_TWO_PATH) append_dest_path(line, c, record);
}

// Why nothing runs, in red with the bell on the message line (text's %s
// is the name, shown safely); the screen stays as it is.
void refuse_to_run(const char* text, const char* name) {
  char shown[TAIL_SIZE * 2];
  safe_name_copy(shown, sizeof shown, name);
  set_colour(COLOUR_RED);
  bell();
  locate(0, MESSAGE_ROW);
  con_printf(CON_OUT, text, shown);
  set_colour(COLOUR_WHITE);
}

void refuse_to_start(const char* comspec) { refuse_to_run("コマンドプロセッサ[ %s ]を起動出来ません", comspec); }

}  // namespace

int run_shell(const char* command_line) {
  clear_message_area();
  const char* comspec = dos_getenv("COMSPEC");
  if (comspec == nullptr || dos_find_first(comspec, SHELL_FIND_ATTR, &find_records[0]) != 0) {
    refuse_to_start("COMMAND.COM");
    return -1;
  }
  // A file that is there but cannot be run (no execute permission) is
  // named as the variable gives it.
  if (dos_exec_check(comspec) != 0) {
    refuse_to_start(comspec);
    return -1;
  }
  // The command tail holds 127 bytes: a longer line is refused before the
  // screen is given away, as the command processor refuses it.
  if (std::strlen(command_line) > TAIL_LINE_MAX) {
    refuse_to_run("コマンドラインが長過ぎます%s", "");
    return -1;
  }
  clear_screen();
  set_terminal(1);
  set_shell_key(0);
  if (command_line[0] == '\0') {
    set_colour(COLOUR_CYAN);
    con_puts(CON_OUT, "\n元の状態に戻る場合は、EXITとコマンド入力して下さい\n");
  }
  set_colour(COLOUR_WHITE);

  char tail[TAIL_SIZE];
  build_tail(tail, command_line);
  // The command's own exit status is its business, not a failure here.
  int result = dos_exec(comspec, tail) < 0 ? -1 : 0;

  set_shell_key(1);
  set_terminal(0);
  if (command_line[0] != '\0') wait_any_key("");
  mode_flags |= MF_REDRAW;
  clear_screen();
  return result;
}

int run_command(int c, DosFindRecord* record) {
  clear_message_area();
  char* line = copy_buffer;
  prefill_command_line(line, c, record);
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_CYAN);
  con_puts(CON_OUT, "コマンド = ");
  set_colour(COLOUR_WHITE);
  int n = edit_line(COMMAND_COLUMN, MESSAGE_ROW, COMMAND_LINE_LIMIT, line, 0);
  clear_field(0, MESSAGE_ROW, 0);
  if (n <= 0) return 0;
  return run_shell(line);
}
