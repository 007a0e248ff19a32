/* The floor of a delete: a tree removed with the calls a removal needs
 * (the directory read, unlinkat of each file, each directory removed
 * after its contents), as rm -rf makes them.
 * Usage: floor_delete DIR */
#include "floor_common.h"

static int remove_at(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct floor_entry* e;
  long n = floor_read_dir(fd, &e);
  int bad = n < 0;
  for (long i = 0; i < n; ++i) {
    if (e[i].type == DT_DIR) {
      if (remove_at(fd, e[i].name) != 0) bad = 1;
    } else if (unlinkat(fd, e[i].name, 0) != 0) {
      bad = 1;
    }
  }
  if (n >= 0) free(e);
  close(fd);
  return bad || unlinkat(parent, name, AT_REMOVEDIR) != 0 ? -1 : 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return remove_at(AT_FDCWD, argv[1]) == 0 ? 0 : 1;
}
