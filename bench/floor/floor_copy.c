/* The floor of a whole copy: a tree copied with the calls such a copy
 * needs per file (open the source and look at it, create the new file
 * exclusively, the data moved in the kernel, its extended attributes, its
 * mode where the creation could not give it, its nanosecond times), and per
 * directory the same after its contents.
 * Usage: floor_copy SRC DST (DST must not exist) */
#include <sys/xattr.h>

#include "floor_common.h"

static mode_t g_umask;

static int copy_xattrs(int from, int to) {
  static char names[65536], value[65536];
  ssize_t len = flistxattr(from, names, sizeof names);
  if (len < 0) return 0; /* none kept here */
  for (ssize_t at = 0; at < len; at += (ssize_t)strlen(names + at) + 1) {
    ssize_t v = fgetxattr(from, names + at, value, sizeof value);
    if (v < 0 || fsetxattr(to, names + at, value, (size_t)v, 0) != 0) return -1;
  }
  return 0;
}

static int finish(int from, int to, const struct stat* st) {
  if (copy_xattrs(from, to) != 0) return -1;
  if ((st->st_mode & 07777 & ~g_umask) != (st->st_mode & 07777) && fchmod(to, st->st_mode & 07777) != 0) return -1;
  struct timespec ts[2] = {st->st_atim, st->st_mtim};
  return futimens(to, ts);
}

static int copy_file(int sdir, int ddir, const char* name) {
  int in = openat(sdir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st;
  if (fstat(in, &st) != 0) return -1;
  int out = openat(ddir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) return -1;
  for (off_t left = st.st_size; left > 0;) {
    ssize_t n = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
    if (n <= 0) return -1;
    left -= n;
  }
  int r = finish(in, out, &st);
  close(in);
  return close(out) != 0 ? -1 : r;
}

static int copy_dir(int sparent, int dparent, const char* sname, const char* dname) {
  int sd = openat(sparent, sname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sd < 0) return -1;
  struct stat st;
  if (fstat(sd, &st) != 0 || mkdirat(dparent, dname, 0700) != 0) return -1;
  int dd = openat(dparent, dname, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dd < 0) return -1;
  struct floor_entry* e;
  long n = floor_read_dir(sd, &e);
  int bad = n < 0;
  for (long i = 0; i < n && !bad; ++i) {
    if (e[i].type == DT_DIR) bad = copy_dir(sd, dd, e[i].name, e[i].name) != 0;
    else bad = copy_file(sd, dd, e[i].name) != 0;
  }
  if (n >= 0) free(e);
  /* The directory's own metadata last: its contents changed its times. */
  if (!bad && (copy_xattrs(sd, dd) != 0 || fchmod(dd, st.st_mode & 07777) != 0)) bad = 1;
  struct timespec ts[2] = {st.st_atim, st.st_mtim};
  if (!bad && futimens(dd, ts) != 0) bad = 1;
  close(sd);
  close(dd);
  return bad ? -1 : 0;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_umask = umask(0);
  umask(g_umask);
  return copy_dir(AT_FDCWD, AT_FDCWD, argv[1], argv[2]) == 0 ? 0 : 1;
}
