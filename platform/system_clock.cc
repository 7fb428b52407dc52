#include "platform/system_clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// How late a wait may start and still count from the previous deadline.
constexpr std::int64_t kSlackNs = 2 * kNsPerMs;

std::int64_t MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * kNsPerSecond + ts.tv_nsec;
}

// Local broken-down time with the hundredths of the same reading.
std::tm LocalNow(int* hundredths) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  if (hundredths != nullptr) *hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return tm;
}

// The benchmark's baseline, never set in use: waits that spin on the clock
// the way a DOS busy wait does, to show what sleeping saves.
bool NaiveDelay() {
  static const bool naive = std::getenv("BELLSCAN_NAIVE_DELAY") != nullptr;
  return naive;
}

SystemClock system_clock;
Clock* clock = &system_clock;

}  // namespace

DosTime SystemClock::TimeOfDay() {
  int hundredths = 0;
  const std::tm tm = LocalNow(&hundredths);
  // A leap second (tm_sec 60) is shown as the last second of its minute.
  return DosTime{tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, hundredths};
}

DosDate SystemClock::Date() {
  const std::tm tm = LocalNow(nullptr);
  return DosDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday};
}

std::int64_t SystemClock::NextDeadline(std::int64_t last_deadline, std::int64_t now,
                                       std::int64_t wait) {
  if (last_deadline + kSlackNs < now) return now + wait;
  return last_deadline + wait;
}

void SystemClock::SleepMs(unsigned ms) {
  if (ms == 0) return;
  deadline_ = NextDeadline(deadline_, MonotonicNow(), static_cast<std::int64_t>(ms) * kNsPerMs);
  timespec until{};
  until.tv_sec = static_cast<time_t>(deadline_ / kNsPerSecond);
  until.tv_nsec = static_cast<long>(deadline_ % kNsPerSecond);
  if (NaiveDelay()) {
    while (MonotonicNow() < deadline_) {
    }
    return;
  }
  // An absolute deadline makes a wait cut short by a signal simply resume.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

Clock& TheClock() { return *clock; }
void SetClock(Clock* c) { clock = c != nullptr ? c : &system_clock; }

}  // namespace platform
