// Paths in the normal form (drive letter, ":\", the absolute upper-case
// directory path and a final '\'), resolved through MS-DOS itself, and the
// file paths built behind a directory part.
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "platform/common/sjis.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"

namespace {

using veldo::sjis::is_lead;
using veldo::sjis::is_trail;

// Length of the character that starts at p: 2 for a Shift_JIS pair.
int char_length(const char* p) {
  auto b = static_cast<unsigned char>(p[0]);
  return is_lead(b) && is_trail(static_cast<unsigned char>(p[1])) ? 2 : 1;
}

void upper_case(char* p) {
  while (*p != '\0') {
    int n = char_length(p);
    if (n == 1 && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    p += n;
  }
}

// letter, ":\" and the current directory of the drive; -1 when the drive
// does not exist.
int read_current_dir(char letter, char* out) {
  out[0] = letter;
  out[1] = ':';
  out[2] = '\\';
  return dos_get_current_dir(letter - 64, out + 3) == 0 ? 0 : -1;
}

// The length the normal form of p would have (final '\\' included): the
// drive's current directory (saved in work_path) joined in front of a
// relative path. Used only for a path MS-DOS refused, to tell a path too
// long for MS-DOS from one that names nothing.
int normal_length_of(const char* p) {
  const char* rest = p[0] != '\0' && p[1] == ':' ? p + 2 : p;
  int n = static_cast<int>(std::strlen(rest));
  int len;
  if (rest[0] == '\\' || rest[0] == '/') {
    len = 2 + n;
  } else {
    int cur = static_cast<int>(std::strlen(work_path));
    len = cur + (cur > 3 ? 1 : 0) + n;
  }
  if (n > 0 && !is_path_separator(rest, n - 1) && rest[n - 1] != '/') ++len;
  return len;
}

void too_long_message() {
  con_puts(CON_OUT, "\n\tパス名が長過ぎます\n");
  bell();
}

char* path_buffer(int which) { return which == PATH_SOURCE ? source_path : dest_path; }
int path_length(int which) { return which == PATH_SOURCE ? source_len : dest_len; }

}  // namespace

int is_path_separator(const char* path, int index) {
  int i = 0;
  while (i < index && path[i] != '\0') i += char_length(path + i);
  return i == index && path[index] == '\\';
}

int resolve_path(char* p) {
  upper_case(p);

  char letter;
  if (p[0] != '\0' && p[1] == ':') {
    letter = p[0];
  } else {
    letter = static_cast<char>('A' + dos_get_current_drive());
  }
  // Only letters name drives; drive number 0 would mean the current one.
  if (letter < 'A' || letter > 'Z') return -1;

  if (read_current_dir(letter, work_path) != 0) return -1;

  int len = static_cast<int>(std::strlen(p));
  if (len > 1 && is_path_separator(p, len - 1) && p[len - 2] != ':') p[--len] = '\0';

  bool bare_drive = len == 2 && p[1] == ':';
  if (len > 0 && !bare_drive) {
    if (dos_chdir(p) != 0) {
      // MS-DOS refuses a path over its 64 bytes as it refuses a missing
      // one; the user is told which it was.
      if (normal_length_of(p) > PATH_MAX_LEN) {
        too_long_message();
        return -1;
      }
      con_puts(CON_OUT, "\n\tディレクトリ[ ");
      con_put_name(CON_OUT, p);
      con_puts(CON_OUT, " ]が見つかりません\n");
      bell();
      return -1;
    }
  }

  if (read_current_dir(letter, p) != 0) return -1;
  if (dos_chdir(work_path) != 0) return -1;

  len = static_cast<int>(std::strlen(p));
  if (!is_path_separator(p, len - 1)) {
    p[len++] = '\\';
    p[len] = '\0';
  }
  if (len > PATH_MAX_LEN) {
    too_long_message();
    return -1;
  }
  return len;
}

void append_entry_name(int which, const char* slot) {
  char* out = path_buffer(which) + path_length(which);
  for (int i = 0; i < 8 && slot[i] != '\0'; ++i) {
    if (slot[i] != ' ') *out++ = slot[i];
  }
  if (slot[8] != '\0' && slot[9] != ' ' && slot[9] != '\0') {
    *out++ = '.';
    for (int i = 9; slot[i] != '\0'; ++i) {
      if (slot[i] != ' ') *out++ = slot[i];
    }
  }
  *out = '\0';
}

int name_is_refused(const char* name) {
  return std::strchr(name, static_cast<char>(DOS_NAME_REFUSED_BYTE)) != nullptr;
}

void append_walk_path(int which, int depth) {
  char* buffer = path_buffer(which);
  int k = path_length(which);
  buffer[k] = '\0';
  // Seven names of twelve bytes behind a directory part of 64 would run
  // past the buffer; the path is cut at its end instead (MS-DOS refuses a
  // path that long in the call that follows).
  for (int d = 0; d < depth && d < WALK_MAX_DEPTH; ++d) {
    const char* name = which == PATH_DEST ? walk_dest_names[d] : walk_names[d];
    for (const char* s = name; *s != '\0' && k < PATH_BUFFER_SIZE - 2; ++s) buffer[k++] = *s;
    if (k < PATH_BUFFER_SIZE - 1) buffer[k++] = '\\';
    buffer[k] = '\0';
  }
}
