// Make directory from a typed path.
#include "console/console.h"
#include "fileops/fileops.h"

int make_dir(int c) {
  bell();
  return c;
}
