// The directory time-stamp writer.
#include "direntry/direntry.h"

int write_dir_stamp(char* path, uint16_t time, uint16_t date, DosFindRecord* record, int required) {
  return -1;
}
