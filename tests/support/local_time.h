// Host times of tests from local date and time fields, as a user sets a
// file's stamp (daylight saving as the zone has it on that day).
#pragma once

#include <ctime>

namespace veldo::testing {

inline time_t local_stamp(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace veldo::testing
