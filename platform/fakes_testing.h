// Test doubles for the platform: a console that records what it is asked to
// do and a clock that moves only when waited on or set.
#ifndef BELLSCAN_PLATFORM_FAKES_TESTING_H_
#define BELLSCAN_PLATFORM_FAKES_TESTING_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"

namespace platform {

class FakeConsole final : public Console {
 public:
  void Present(const VideoMemory&) override { ++presents; }
  bool KeyWaiting() override {
    ++key_tests;
    if (key_after >= 0 && key_tests > key_after) return true;
    return key_waiting;
  }
  void Tone(unsigned divisor) override { tones.push_back(divisor); }
  void Restore() override { ++restores; }

  bool key_waiting = false;
  // When not negative: a key is waiting from the (key_after + 1)th test on.
  long key_after = -1;
  long key_tests = 0;
  int presents = 0;
  int restores = 0;
  std::vector<unsigned> tones;  // every Tone() divisor, 0 for silence
};

// Time of day in hundredths since midnight plus a day count. Waits move the
// time on and roll the date over at midnight.
class FakeClock final : public Clock {
 public:
  DosTime TimeOfDay() override;
  DosDate Date() override;
  void SleepMs(unsigned ms) override;

  void SetTime(int hour, int minute, int second, int hundredths = 0);
  void SetDate(int year, int month, int day, int weekday);
  // Moves time on by ms, carrying into the date.
  void Advance(std::int64_t ms);

  std::int64_t slept_ms = 0;  // total of all SleepMs calls
  long sleeps = 0;
  // Called after every SleepMs, for tests that act at a moment of the run.
  std::function<void()> on_sleep;
  // Moves time on by this many ms at every reading of the time of day, to
  // stand for the time the work between waits takes.
  int ms_per_reading = 0;

 private:
  std::int64_t ms_of_day_ = 0;
  DosDate date_{2026, 12, 22, 2};
};

// Installs fresh fakes and clears video memory for the life of a test.
class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakeConsole console;
  FakeClock clock;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_FAKES_TESTING_H_
