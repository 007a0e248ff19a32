/* What the floor programs share: reading a directory open as fd with
 * getdents64 into names and types. Each floor program makes only the system
 * calls its row's work needs and no more: the least any program doing that
 * work safely can cost. */
#ifndef VELDO_FLOOR_COMMON_H
#define VELDO_FLOOR_COMMON_H

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct floor_entry {
  char name[256];
  unsigned char type;
};

/* The entries of the directory open as fd, "." and ".." left out; their
 * count, -1 on an error. *out is allocated (free it). */
static long floor_read_dir(int fd, struct floor_entry** out) {
  static char buf[32768];
  long n = 0, cap = 64;
  struct floor_entry* e = malloc(sizeof *e * (size_t)cap);
  for (;;) {
    long got = getdents64(fd, buf, sizeof buf);
    if (got < 0) {
      free(e);
      return -1;
    }
    if (got == 0) break;
    for (long off = 0; off < got;) {
      struct dirent64* d = (struct dirent64*)(buf + off);
      off += d->d_reclen;
      if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0))) continue;
      if (n == cap) {
        cap *= 2;
        e = realloc(e, sizeof *e * (size_t)cap);
      }
      strncpy(e[n].name, d->d_name, sizeof e[n].name - 1);
      e[n].name[sizeof e[n].name - 1] = 0;
      e[n].type = d->d_type;
      ++n;
    }
  }
  *out = e;
  return n;
}

#endif
