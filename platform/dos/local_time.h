// Local broken-down time from the wall clock's seconds, converted once a
// second. The waits read the time of day at every pass; within one second
// of the wall clock only the hundredths move, and those come from the same
// reading, so the conversion (the time zone's rules) runs once per second,
// or once per change of the wall clock, which always lands on another
// second or gives the same answer.
#ifndef BELLSCAN_PLATFORM_DOS_LOCAL_TIME_H_
#define BELLSCAN_PLATFORM_DOS_LOCAL_TIME_H_

#include <ctime>

namespace platform {

class LocalSeconds {
 public:
  // localtime_r, or a test's stand-in for it.
  using Convert = std::tm* (*)(const std::time_t*, std::tm*);
  explicit LocalSeconds(Convert convert = &::localtime_r) : convert_(convert) {}

  // The local time of the wall clock's second `second`.
  const std::tm& At(std::time_t second) {
    if (!valid_ || second != second_) {
      second_ = second;
      valid_ = convert_(&second_, &tm_) != nullptr;
      if (!valid_) tm_ = std::tm{};
    }
    return tm_;
  }

 private:
  Convert convert_;
  std::time_t second_ = 0;
  bool valid_ = false;
  std::tm tm_{};
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_LOCAL_TIME_H_
