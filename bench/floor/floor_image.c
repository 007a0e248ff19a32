/* The floor of a copy into a disk image: every file of the tree read and
 * its data written into the image file one cluster-rounded piece after the
 * other, the image synced at the end (fdatasync), as a copy must at least
 * do; the FAT and directory sectors a real copy also writes are left out,
 * so this is below what any FAT writer can reach.
 * Usage: floor_image SRC IMAGE OFFSET CLUSTER */
#include "floor_common.h"

static int g_image;
static off_t g_at;
static long g_cluster;
static char g_buf[1 << 20];

static int put_tree(int fd) {
  struct floor_entry* e;
  long n = floor_read_dir(fd, &e);
  if (n < 0) return -1;
  int bad = 0;
  for (long i = 0; i < n && !bad; ++i) {
    int sub = openat(fd, e[i].name, (e[i].type == DT_DIR ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (sub < 0) {
      bad = 1;
      break;
    }
    if (e[i].type == DT_DIR) {
      bad = put_tree(sub) != 0;
    } else {
      ssize_t r;
      while ((r = read(sub, g_buf, sizeof g_buf)) > 0) {
        if (pwrite(g_image, g_buf, (size_t)r, g_at) != r) bad = 1;
        g_at += (r + g_cluster - 1) / g_cluster * g_cluster;
      }
      if (r < 0) bad = 1;
    }
    close(sub);
  }
  free(e);
  return bad ? -1 : 0;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  int src = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_image = open(argv[2], O_RDWR | O_CLOEXEC);
  g_at = atol(argv[3]);
  g_cluster = atol(argv[4]);
  if (src < 0 || g_image < 0 || g_cluster <= 0) return 1;
  if (put_tree(src) != 0) return 1;
  return fdatasync(g_image) == 0 ? 0 : 1;
}
