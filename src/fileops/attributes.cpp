// Attribute and date-time change of files and directories.
#include "core/core.h"
#include "fileops/fileops.h"

int change_entry_attributes(int i, int attr_change) { return -1; }
int apply_attributes(char* path, int attr_change) { return -1; }
int apply_date_time(char* path, DosFindRecord* record) { return -1; }
int merge_menu_date_time(DateTimeFields* fields) { return 1; }
int set_last_access_date(int handle, DosStamp stamp) { return -1; }
void unpack_date_time(DosStamp stamp, DateTimeFields* fields) {}
DosStamp pack_date_time(const DateTimeFields* fields) { return 0; }
