// The process's time zone (TZ) for the length of a test: set, and put back
// as it was, set or not, at the end.
#ifndef BELLSCAN_PLATFORM_DOS_TIME_ZONE_TESTING_H_
#define BELLSCAN_PLATFORM_DOS_TIME_ZONE_TESTING_H_

#include <string>

namespace platform {

class ScopedTimeZone {
 public:
  ScopedTimeZone();
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // TZ, as the system's rules name a zone ("Europe/Berlin", "UTC0").
  static void Set(const char* tz);

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_TIME_ZONE_TESTING_H_
