#include <cstdint>

#include "monitor/monitor.h"
#include "platform/dos/clock.h"

[[gnu::hot]] double ClockSeconds() {
  const platform::DosTime t = platform::TheClock().TimeOfDay();
  const double h = t.hour, m = t.minute, s = t.second, c = t.hundredths;
  return (h * 3600 + m * 60) + s + c / 100;
}

[[gnu::hot]] bool WaitElapsed(double start, std::int16_t wait) {
  const double now = ClockSeconds();
  // A reading below the start means midnight has passed since it was taken
  // (or the clock was set back, which then ends the wait).
  start = platform::DayStartBefore(start, now);
  const double elapsed = ClockSeconds() - start;
  const auto k = static_cast<std::int32_t>(elapsed);
  return wait <= k;
}
