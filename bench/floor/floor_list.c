/* The floor of a listing: the whole directory read, and the entries a
 * screen list holds (the first 1,024) looked at with their stored DOS
 * attributes (user.DOSATTRIB), as a listing that shows sizes, dates and
 * attributes needs.
 * Usage: floor_list DIR */
#include <sys/xattr.h>

#include "floor_common.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct floor_entry* e;
  long n = floor_read_dir(fd, &e);
  if (n < 0) return 1;
  unsigned long sum = 0;
  for (long i = 0; i < n && i < 1024; ++i) {
    struct stat st;
    if (fstatat(fd, e[i].name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 1;
    char attr[64];
    char path[300];
    snprintf(path, sizeof path, "%s/%s", argv[1], e[i].name);
    (void)lgetxattr(path, "user.DOSATTRIB", attr, sizeof attr);
    sum += (unsigned long)st.st_size;
  }
  printf("%ld %lu\n", n, sum);
  return 0;
}
