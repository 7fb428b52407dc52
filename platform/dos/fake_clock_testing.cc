#include "platform/dos/fake_clock_testing.h"

namespace platform {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

DosTime FakeClock::TimeOfDay() {
  const std::int64_t t = ms_of_day_;
  if (ms_per_reading > 0) Advance(ms_per_reading);
  return DosTime{static_cast<int>(t / 3'600'000), static_cast<int>(t / 60'000 % 60),
                 static_cast<int>(t / 1000 % 60), static_cast<int>(t / 10 % 100)};
}

DosDate FakeClock::Date() { return date_; }

void FakeClock::SleepMs(unsigned ms) {
  slept_ms += ms;
  ++sleeps;
  Advance(ms);
  if (on_sleep) on_sleep();
}

void FakeClock::SetTime(int hour, int minute, int second, int hundredths) {
  ms_of_day_ = ((hour * 60 + minute) * 60 + second) * 1000LL + hundredths * 10LL;
}

void FakeClock::SetDate(int year, int month, int day, int weekday) {
  date_ = DosDate{year, month, day, weekday};
}

void FakeClock::Advance(std::int64_t ms) {
  monotonic_ms_ += ms;
  ms_of_day_ += ms;
  while (ms_of_day_ >= kMsPerDay) {
    ms_of_day_ -= kMsPerDay;
    date_.weekday = (date_.weekday + 1) % 7;
    if (++date_.day > DaysInMonth(date_.year, date_.month)) {
      date_.day = 1;
      if (++date_.month > 12) {
        date_.month = 1;
        ++date_.year;
      }
    }
  }
}

}  // namespace platform
