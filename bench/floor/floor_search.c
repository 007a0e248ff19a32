/* The floor of a name search: a walk of the tree, each directory opened
 * relative to its parent's descriptor, subdirectories known from the
 * directory read, names compared folding case; the paths of the matches
 * printed. Seven levels below the start at most, as the walk goes.
 * Usage: floor_search DIR NAME */
#include <strings.h>

#include "floor_common.h"

static const char* g_name;
static char g_path[4096];

static void walk(int fd, size_t len, int level) {
  struct floor_entry* e;
  long n = floor_read_dir(fd, &e);
  if (n < 0) return;
  for (long i = 0; i < n; ++i) {
    size_t add = strlen(e[i].name);
    if (len + add + 2 >= sizeof g_path) continue;
    g_path[len] = '/';
    memcpy(g_path + len + 1, e[i].name, add + 1);
    if (strcasecmp(e[i].name, g_name) == 0) puts(g_path);
    if (e[i].type == DT_DIR && level < 8) {
      int sub = openat(fd, e[i].name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        walk(sub, len + 1 + add, level + 1);
        close(sub);
      }
    }
  }
  g_path[len] = 0;
  free(e);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_name = argv[2];
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  snprintf(g_path, sizeof g_path, "%s", argv[1]);
  walk(fd, strlen(g_path), 1);
  return 0;
}
