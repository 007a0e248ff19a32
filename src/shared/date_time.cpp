// The date and time words of a directory entry, packed in one DosStamp or
// taken apart into fields.
#include "shared/shared.h"

void unpack_date_time(DosStamp stamp, DateTimeFields* fields) {
  uint16_t date = static_cast<uint16_t>((static_cast<uint32_t>(stamp) >> 16) & 0xFFFF);
  uint16_t time = static_cast<uint16_t>(stamp & 0xFFFF);
  fields->year = static_cast<int8_t>(date >> 9);
  fields->month = static_cast<int8_t>((date >> 5) & 0x0F);
  fields->day = static_cast<int8_t>(date & 0x1F);
  fields->hour = static_cast<int8_t>(time >> 11);
  fields->minute = static_cast<int8_t>((time >> 5) & 0x3F);
  fields->second = static_cast<int8_t>((time & 0x1F) * 2);
}

DosStamp pack_date_time(const DateTimeFields* fields) {
  uint32_t date = ((fields->year & 0x7Fu) << 9) | ((fields->month & 0x0Fu) << 5) | (fields->day & 0x1Fu);
  uint32_t time = ((fields->hour & 0x1Fu) << 11) | ((fields->minute & 0x3Fu) << 5) | ((fields->second / 2) & 0x1Fu);
  return static_cast<DosStamp>((date << 16) | time);
}
