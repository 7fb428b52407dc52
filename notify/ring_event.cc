#include "notify/ring_event.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace notify {

std::string IsoLocalTime(const platform::DosDate& date, const platform::DosTime& time) {
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  tm.tm_isdst = -1;  // the zone's rules say whether summer time applied
  std::tm probe = tm;
  long offset = 0;
  if (std::mktime(&probe) != static_cast<std::time_t>(-1)) offset = probe.tm_gmtoff;
  return IsoText(date, time, offset);
}

std::string IsoText(const platform::DosDate& date, const platform::DosTime& time,
                    long utc_offset_s) {
  const char sign = utc_offset_s < 0 ? '-' : '+';
  const long minutes = std::labs(utc_offset_s) / 60;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", date.year,
                date.month, date.day, time.hour, time.minute, time.second, sign, minutes / 60,
                minutes % 60);
  return text;
}

}  // namespace notify
