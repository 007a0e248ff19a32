// Moving through directories inside the view, reloading the listing,
// exchanging source and destination, typed path changes and the switch
// between the two views.
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"

namespace {

bool destination_held() { return (mode_flags & (MF_TWO_PATH | MF_SWITCHABLE)) != 0; }

void cut_paths_back() {
  source_path[source_len] = '\0';
  dest_path[dest_len] = '\0';
}

// A message on the message line, in red, the whole area cleared first.
void message_line_error(const char* text, const char* argument) {
  clear_message_area();
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_RED);
  char shown[PATH_BUFFER_SIZE * 2];
  safe_name_copy(shown, sizeof shown, argument);
  con_printf(CON_OUT, text, shown);
  set_colour(COLOUR_WHITE);
}

void clear_header_rows() {
  clear_field(0, HEADER_ROW, 0);
  clear_field(0, FREE_SPACE_ROW, 0);
}

// The resolved path of n bytes in copy_buffer becomes the destination and
// the view is built again as the two-path view; -1 after the same-path
// message when it names the source directory.
int take_destination(int n) {
  if (std::strcmp(copy_buffer, source_path) == 0) {
    view_same_path_message();
    return -1;
  }
  clear_header_rows();
  std::strcpy(dest_path, copy_buffer);
  dest_len = n;
  if (mode_flags & MF_TWO_PATH) {
    mode_flags |= MF_SWITCH;
  } else {
    mode_flags = MF_TWO_PATH | MF_SWITCH;
  }
  return 0;
}

// Whether a directory path in the normal form (final '\\') names an
// existing directory, asked without a message.
bool directory_exists(char* path, int len) {
  if (len <= 3) {
    DosFindRecord probe;
    std::strcpy(path + len, "*.*");
    int found = dos_find_first(path, FIND_ATTR_WITH_SYSTEM, &probe);
    path[len] = '\0';
    return found == 0 || dos_last_error() == DOSERR_NO_MORE_FILES || dos_last_error() == DOSERR_FILE_NOT_FOUND;
  }
  path[len - 1] = '\0';
  int attr = dos_get_attr(path);
  path[len - 1] = '\\';
  return attr >= 0 && (attr & DOS_ATTR_DIRECTORY) != 0;
}

// Resolves a directory path again. One that vanished falls back to its
// nearest existing parent (the root of its drive at worst), and the view
// note says which directory was not found. Returns -1 after a fall-back.
int resolve_or_parent(char* path, int& len) {
  path[len] = '\0';
  char wanted[PATH_BUFFER_SIZE];
  std::strcpy(wanted, path);
  int n = resolve_path(path);
  if (n >= 0) {
    len = n;
    return 0;
  }
  std::strcpy(path, wanted);
  int k = len;
  while (k > 3) {
    int cut = k - 2;
    while (cut > 2 && !is_path_separator(path, cut)) --cut;
    k = cut + 1;
    path[k] = '\0';
    if (directory_exists(path, k)) break;
  }
  path[k] = '\0';
  n = resolve_path(path);
  len = n >= 0 ? n : 3;
  if (n < 0) path[3] = '\0';
  wanted[std::strlen(wanted) > 3 ? std::strlen(wanted) - 1 : 3] = '\0';
  set_view_note("ディレクトリ[ %s ]が見つかりません", wanted);
  return -1;
}

// The new source directory for CR on entry c; its length, or -1 when it
// would be too long.
int opened_path_length(int c) {
  source_path[source_len] = '\0';
  if (entry_flags[c] & EF_PARENT) {
    int k = source_len - 2;
    while (k > 2 && !is_path_separator(source_path, k)) --k;
    source_path[k + 1] = '\0';
    return k + 1;
  }
  append_entry_name(PATH_SOURCE, entry_names[c]);
  std::strcat(source_path, "\\");
  int n = static_cast<int>(std::strlen(source_path));
  if (n > PATH_MAX_LEN) {
    source_path[source_len] = '\0';
    return -1;
  }
  return n;
}

}  // namespace

void same_path_message() {
  con_puts(CON_OUT, "\n\t送り側と受け側は同じパス名にできません\n");
  bell();
}

void view_same_path_message() {
  locate(0, INFO_ROW);
  set_colour(COLOUR_RED);
  same_path_message();
  set_colour(COLOUR_WHITE);
}

int navigate(int c, int mode) {
  dest_path[dest_len] = '\0';
  if (mode == NAV_RELOAD || mode == NAV_SWAP) {
    // A refused exchange keeps the listing, so it keeps the paths the listing
    // and the header belong to: a directory that vanished must not leave the
    // root of its drive behind as the place the next command works on.
    char old_source[PATH_BUFFER_SIZE];
    char old_dest[PATH_BUFFER_SIZE];
    int old_source_len = source_len;
    int old_dest_len = dest_len;
    source_path[source_len] = '\0';
    std::memcpy(old_source, source_path, PATH_BUFFER_SIZE);
    std::memcpy(old_dest, dest_path, PATH_BUFFER_SIZE);
    if (mode == NAV_SWAP) {
      // A destination that vanished is refused with resolve_path's message
      // on the message line; nothing changes.
      clear_message_area();
      locate(0, INFO_ROW);
      set_colour(COLOUR_RED);
      int n = resolve_path(dest_path);
      set_colour(COLOUR_WHITE);
      if (n < 0) {
        std::memcpy(dest_path, old_dest, PATH_BUFFER_SIZE);
        return c;
      }
      dest_len = n;
    }
    bool source_gone = resolve_or_parent(source_path, source_len) < 0;
    if ((mode_flags & MF_TWO_PATH) && mode != NAV_SWAP) {
      // The source's note, when both vanished.
      char note[VIEW_NOTE_SIZE];
      std::strcpy(note, view_note);
      resolve_or_parent(dest_path, dest_len);
      if (source_gone) std::strcpy(view_note, note);
    }
    if (mode == NAV_SWAP) {
      std::strcpy(dest_path + dest_len, "*.*");
      int found = dos_find_first(dest_path, find_attr, &find_records[0]);
      dest_path[dest_len] = '\0';
      if (found != 0) {
        message_line_error("[ %s ]に、ファイルがありません", dest_path);
        view_note[0] = '\0';  // nothing was listed anew
        std::memcpy(source_path, old_source, PATH_BUFFER_SIZE);
        std::memcpy(dest_path, old_dest, PATH_BUFFER_SIZE);
        source_len = old_source_len;
        dest_len = old_dest_len;
        return c;
      }
      std::strcpy(work_path, source_path);
      std::strcpy(source_path, dest_path);
      std::strcpy(dest_path, work_path);
      int len = source_len;
      source_len = dest_len;
      dest_len = len;
    }
  } else {
    if (name_is_refused(entry_names[c])) {
      message_line_error("%s は使用できない名前です", entry_names[c]);
      return c;
    }
    int n = opened_path_length(c);
    if (n < 0) {
      message_line_error("%s", "パス名が長過ぎます");
      return c;
    }
    source_len = n;
  }

  for (;;) {
    clear_screen();
    con_puts(CON_OUT, "\n\t少々お待ち下さい");
    source_path[source_len] = '\0';
    entry_count = read_directory(&find_records[0]);
    if (entry_count > 0) break;
    set_colour(COLOUR_YELLOW);
    con_puts(CON_OUT, "\nディスクの準備が出来たら、");
    con_puts(CON_OUT, "どれかキーを押して下さい");
    set_colour(COLOUR_WHITE);
    if (read_char() == KEY_ESC) {
      mode_flags |= MF_LEAVE;
      clear_screen();
      return c;
    }
  }

  reset_defaults();
  mode_flags = (mode_flags & (MF_TWO_PATH | MF_SWITCHABLE)) | MF_REDRAW;
  clear_screen();
  return saved_cursor;
}

void switch_view() {
  clear_message_area();
  if (!destination_held()) return;
  source_path[source_len] = '\0';
  if (mode_flags & MF_TWO_PATH) {
    dest_path[dest_len] = '\0';
    mode_flags = MF_SWITCHABLE | MF_SWITCH;
  } else {
    mode_flags = MF_TWO_PATH | MF_SWITCH;
  }
  clear_header_rows();
}

int ask_path(const char* side_word, char* buffer) {
  clear_message_area();
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_CYAN);
  con_printf(CON_OUT, "%sパス名 = ", side_word);
  set_colour(COLOUR_WHITE);
  int r = edit_line(15, MESSAGE_ROW, PATH_MAX_LEN, buffer, 0);
  clear_field(0, MESSAGE_ROW, 0);
  if (r <= 0) return r;
  // ~/src, ./docs, /mnt/usb: host paths, as at the parameter prompt.
  dos_take_host_path(buffer, PATH_BUFFER_SIZE);
  locate(0, INFO_ROW);
  set_colour(COLOUR_RED);
  r = resolve_path(buffer);
  set_colour(COLOUR_WHITE);
  return r;
}

int change_source_path(int c) {
  cut_paths_back();
  std::strcpy(copy_buffer, source_path);
  int n = ask_path("送り側", copy_buffer);
  if (n < 1) return c;
  if (destination_held() && std::strcmp(copy_buffer, dest_path) == 0) {
    view_same_path_message();
    return c;
  }
  std::strcpy(source_path, copy_buffer);
  source_len = n;
  return navigate(c, NAV_RELOAD);
}

int change_dest_path() {
  if ((mode_flags & MF_SWITCHABLE) && !(mode_flags & MF_TWO_PATH)) return 0;
  cut_paths_back();
  std::strcpy(copy_buffer, dest_path);
  int n = ask_path("受け側", copy_buffer);
  if (n == 0 && (mode_flags & MF_TWO_PATH)) {
    dest_len = 0;
    dest_path[0] = '\0';
    mode_flags = MF_SWITCH;
    clear_header_rows();
    return 0;
  }
  if (n < 1) return n;
  return take_destination(n);
}

int dest_from_source() {
  if (!(mode_flags & MF_TWO_PATH)) return 0;
  source_path[source_len] = '\0';
  std::strcpy(copy_buffer, source_path);
  copy_buffer[0] = dest_path[0];
  locate(0, INFO_ROW);
  set_colour(COLOUR_RED);
  int n = resolve_path(copy_buffer);
  set_colour(COLOUR_WHITE);
  if (n < 0) return -1;
  return take_destination(n);
}
