/*
 * Saves TZ on construction and restores it on destruction; tzset follows each change because the C
 * library keeps its own parsed zone.
 */
#include "platform/dos/time_zone_testing.h"

#include <cstdlib>
#include <ctime>

namespace platform {

ScopedTimeZone::ScopedTimeZone() {
  const char* tz = std::getenv("TZ");
  had_ = tz != nullptr;
  // Copied, because a later setenv may invalidate getenv's pointer.
  if (had_) saved_ = tz;
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_) {
    ::setenv("TZ", saved_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

void ScopedTimeZone::Set(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

}  // namespace platform
