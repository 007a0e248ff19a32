// Rename of the entry under the cursor, inside the listed directory: files
// through Rename File, directories through an extended FCB in their parent.
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "fileops/fileops.h"
#include "listview/listview.h"
#include "platform/common/sjis.h"

uint8_t rename_fcb[RENAME_FCB_SIZE];

namespace {

enum : int {
  NAME_LIMIT = 12,
  PROMPT_X = 0,
  PROMPT_Y = MESSAGE_ROW,
  FIELD_X = 11,
};

// Offsets in the extended FCB: the 7-byte header, then the FCB with the
// drive, the old name and, at FCB offset 11h, the new name.
enum : int {
  XFCB_FLAG = 0,
  XFCB_ATTR = 6,
  XFCB_DRIVE = 7,
  XFCB_OLD_NAME = 8,
  XFCB_OLD_EXT = 16,
  XFCB_NEW_NAME = 24,
  XFCB_NEW_END = 35,
};

// A directory is looked up with its hidden and system bits too: the list
// shows hidden directories, and the FCB search would pass over them.
constexpr uint8_t DIR_SEARCH_ATTR = DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM;

// Whether the typed name could reach outside the listed directory or name
// several entries: a drive, a path separator, a wildcard, "." or "..".
bool leaves_directory(const char* name) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
  for (int i = 0; name[i] != '\0'; ++i) {
    auto b = static_cast<unsigned char>(name[i]);
    if (veldo::sjis::is_lead(b) && veldo::sjis::is_trail(static_cast<unsigned char>(name[i + 1]))) {
      ++i;  // the second byte of a pair may be 5Ch and is no separator
      continue;
    }
    if (b == '\\' || b == '/' || b == ':' || b == '*' || b == '?') return true;
  }
  return false;
}

// One field of the FCB form: at most width bytes of text, blank-filled.
void fill_field(char* out, const char* text, int length, int width) {
  int n = length < width ? length : width;
  std::memcpy(out, text, static_cast<size_t>(n));
  std::memset(out + n, ' ', static_cast<size_t>(width - n));
}

// The 11-byte FCB form of a typed name: name and extension fields when it
// has a dot, else its first 11 bytes across both fields.
void fcb_form(const char* name, char* out) {
  const char* dot = std::strchr(name, '.');
  if (dot != nullptr) {
    fill_field(out, name, static_cast<int>(dot - name), 8);
    fill_field(out + 8, dot + 1, static_cast<int>(std::strlen(dot + 1)), 3);
  } else {
    fill_field(out, name, static_cast<int>(std::strlen(name)), 11);
  }
}

// The name an 11-byte FCB form stands for ("NAME.EXT", "NAME").
void name_of_fcb_form(const uint8_t* form, char* out) {
  int n = 0;
  for (int k = 0; k < 8 && form[k] != ' '; ++k) out[n++] = static_cast<char>(form[k]);
  if (form[8] != ' ') {
    out[n++] = '.';
    for (int k = 8; k < 11 && form[k] != ' '; ++k) out[n++] = static_cast<char>(form[k]);
  }
  out[n] = '\0';
}

}  // namespace

int rename_dir(int i, const char* new_name) {
  int drive = source_path[0] - 64;
  fcb_form(new_name, work_path);
  std::memcpy(rename_fcb + XFCB_NEW_NAME, work_path, 11);

  // Work in the parent: make the source directory the drive's current one
  // for the FCB call, and give the drive its own back afterwards.
  std::memcpy(work_path, source_path, 3);
  work_path[3] = '\0';
  int cut = source_len > 3 ? source_len - 1 : 3;
  char kept = source_path[cut];
  source_path[cut] = '\0';
  int result = -1;
  if (dos_get_current_dir(drive, work_path + 3) == 0 && dos_chdir(source_path) == 0) {
    rename_fcb[XFCB_FLAG] = 0xFF;
    rename_fcb[XFCB_ATTR] = DIR_SEARCH_ATTR;
    rename_fcb[XFCB_DRIVE] = static_cast<uint8_t>(drive);
    std::memcpy(rename_fcb + XFCB_OLD_NAME, entry_names[i], 8);
    std::memcpy(rename_fcb + XFCB_OLD_EXT, entry_names[i] + 9, 3);
    rename_fcb[XFCB_NEW_END] = 0;
    result = dos_fcb_rename(rename_fcb);
    dos_chdir(work_path);
  }
  source_path[cut] = kept;
  return result;
}

int rename_entry(int c, DosFindRecord* record) {
  clear_message_area();
  // ".." names the parent, which is not an entry of this directory.
  if (entry_flags[c] & EF_PARENT) {
    bell();
    return c;
  }
  source_path[source_len] = '\0';
  append_entry_name(PATH_SOURCE, entry_names[c]);
  if (dos_find_first(source_path, find_attr, record) != 0) {
    bell();
    return c;
  }

  // The name is edited in the record itself; a control byte of a damaged
  // directory is shown (and offered) as a stand-in, never sent as a control.
  char shown[sizeof record->name];
  safe_name_copy(shown, sizeof shown, record->name);
  std::memcpy(record->name, shown, sizeof shown);
  locate(PROMPT_X, PROMPT_Y);
  set_colour(COLOUR_CYAN);
  con_puts(CON_OUT, "新・名前 = ");
  set_colour(COLOUR_WHITE);
  int length = edit_line(FIELD_X, PROMPT_Y, NAME_LIMIT, record->name, 0);
  clear_field(PROMPT_X, PROMPT_Y, 0);
  if (length <= 0) return c;
  record->name[NAME_LIMIT] = '\0';

  char new_name[NAME_LIMIT + 1];
  std::memcpy(new_name, record->name, sizeof new_name);
  if (leaves_directory(new_name)) {
    errno = 0;
    report_failed();
    return c;
  }

  bool dir = (entry_flags[c] & EF_DIR) != 0;
  int result = dir ? rename_dir(c, new_name) : 0;
  std::memcpy(work_path, source_path, static_cast<size_t>(source_len));
  std::strcpy(work_path + source_len, new_name);
  if (!dir) {
    result = dos_rename(source_path, work_path);
  } else if (result == 0) {
    // The directory now has the name of the FCB form, which for a long
    // name without a dot (ABCDEFGHIJ is ABCDEFGH.IJ) is not the typed one.
    name_of_fcb_form(rename_fcb + XFCB_NEW_NAME, work_path + source_len);
  }

  if (result != 0) {
    report_failed();
    return c;
  }
  if (dos_find_first(work_path, find_attr, record) == 0) {
    store_entry(record, c);
    draw_entry_cell(CELL_CURSOR, c);
  }
  return c;
}
