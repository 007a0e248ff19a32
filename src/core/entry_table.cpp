// The entry table: the source directory read through find first / next into
// display slots and flag bytes, in the order MS-DOS returns the names.
#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"

namespace {

const char PARENT_SLOT[SLOT_SIZE] = "..      \\   ";

}  // namespace

void store_entry(const DosFindRecord* rec, int index) {
  char* slot = entry_names[index];
  std::memset(slot, ' ', SLOT_SIZE - 1);
  slot[SLOT_SIZE - 1] = '\0';
  const char* name = rec->name;
  size_t length = 0;
  while (length < sizeof rec->name && name[length] != '\0') ++length;
  const char* dot = static_cast<const char*>(std::memchr(name, '.', length));
  // An 8.3 name has at most eight bytes before the dot and three after it;
  // the bounds keep a malformed record from spilling into the next slot.
  for (int i = 0; i < 8 && name[i] != '\0' && name + i != dot; ++i) slot[i] = name[i];
  if (dot != nullptr) {
    for (int i = 0; i < 4 && dot[i] != '\0'; ++i) slot[8 + i] = dot[i];
  }
  if (rec->attrib & DOS_ATTR_DIRECTORY) {
    slot[8] = '\\';
    entry_flags[index] = EF_DIR;
  } else {
    slot[8] = '.';
    entry_flags[index] = 0;
  }
}

int read_directory(DosFindRecord* rec) {
  std::strcpy(source_path + source_len, "*.*");
  dos_disk_reset();
  errno = 0;
  int count = 0;
  if (dos_find_first(source_path, find_attr, rec) == 0 && errno == 0) {
    do {
      const char* name = rec->name;
      if (name[0] == '.' && name[1] == '\0') continue;
      if (name[0] == '.') {
        std::memcpy(entry_names[count], PARENT_SLOT, SLOT_SIZE);
        entry_flags[count] = EF_PARENT | EF_DIR;
      } else {
        store_entry(rec, count);
      }
      ++count;
    } while (count < MAX_ENTRIES && dos_find_next(rec) == 0);
  }
  // A directory holds more than the list: the user must know that marks
  // and batch runs see only the first MAX_ENTRIES.
  // The numbers count the directory's own entries, not "..".
  if (count == MAX_ENTRIES) {
    int parent = (entry_flags[0] & EF_PARENT) ? 1 : 0;
    // The rest counted by name: no look at each entry.
    int total = count + static_cast<int>(dos_find_count_rest(rec));
    if (total > count) set_view_note_counts(count - parent, total - parent);
  }
  if (count > 0) return count;

  source_path[source_len] = '\0';
  bell();
  con_puts(CON_OUT, "\n\t[ ");
  con_put_name(CON_OUT, source_path);
  con_puts(CON_OUT, " ]に、ファイルがありません\n");
  return 0;
}
