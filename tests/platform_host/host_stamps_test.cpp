// DOS stamps turned into host times: the local time the stamp names, as
// mktime gives it, also across the changes to and from summer time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/host/host_attrs.h"

namespace {

time_t by_mktime(uint16_t time, uint16_t date) {
  struct tm tm {};
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_hour = time >> 11;
  tm.tm_mday = date & 0x1F;
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_year = (date >> 9) + 80;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

TEST(HostStamps, EveryHalfHourOfAYearMatchesMktimeInZonesWithSummerTime) {
  const char* saved = std::getenv("TZ");
  std::string before = saved ? saved : "";
  for (const char* zone : {"UTC", "Europe/Berlin", "America/St_Johns", "Asia/Tokyo"}) {
    setenv("TZ", zone, 1);
    tzset();
    int differ = 0;
    // 2024 (a leap year): the stamp of 01:30 and 02:30 on a change day
    // included. Hours that do not exist or come twice may differ by the
    // offset change; they are counted and must stay few.
    for (int day = 0; day < 366; ++day) {
      struct tm d {};
      d.tm_year = 124;
      d.tm_mday = 1 + day;
      d.tm_hour = 12;
      timegm(&d);  // normalised month and day
      uint16_t date = static_cast<uint16_t>(((d.tm_year - 80) << 9) | ((d.tm_mon + 1) << 5) | d.tm_mday);
      for (int half = 0; half < 48; ++half) {
        uint16_t time = static_cast<uint16_t>(((half / 2) << 11) | ((half % 2) * 30 << 5) | 7);
        if (veldo::platform::from_dos_stamp(time, date) != by_mktime(time, date)) ++differ;
      }
    }
    EXPECT_LE(differ, 4) << zone;
  }
  if (saved) setenv("TZ", before.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
