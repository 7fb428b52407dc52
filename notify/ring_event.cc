/*
 * Turns a local clock reading into ISO 8601 text with its UTC offset.
 */
#include "notify/ring_event.h"

#include <cstdio>
#include <cstdlib>

namespace notify {

std::string IsoText(const platform::LocalTime& at) {
  const platform::DosDate& date = at.date;
  const platform::DosTime& time = at.time;
  const char sign = at.utc_offset_s < 0 ? '-' : '+';
  // Without its sign the offset divides cleanly: -34200 s gives 570 minutes, printed as -09:30.
  const long minutes = std::labs(at.utc_offset_s) / 60;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", date.year,
                date.month, date.day, time.hour, time.minute, time.second, sign, minutes / 60,
                minutes % 60);
  return text;
}

}  // namespace notify
