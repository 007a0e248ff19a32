// The copy options menu: verify, new name per copy, date-time only, newer
// only.
#include "console/console.h"
#include "fileops/fileops.h"

void copy_options_menu() { bell(); }
