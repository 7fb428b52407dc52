// Test doubles for the screen: a console that records what it is asked to do,
// and the fakes of the whole platform installed for one test.
#ifndef BELLSCAN_PLATFORM_SCREEN_FAKES_TESTING_H_
#define BELLSCAN_PLATFORM_SCREEN_FAKES_TESTING_H_

#include <functional>
#include <vector>

#include "platform/dos/fake_clock_testing.h"
#include "platform/screen/console.h"

namespace platform {

class FakeConsole final : public Console {
 public:
  void Present(const VideoMemory& video) override {
    ++presents;
    if (on_present) on_present(video);
  }
  bool KeyWaiting() override {
    ++key_tests;
    if (key_after >= 0 && key_tests > key_after) return true;
    return key_waiting;
  }
  void Tone(unsigned divisor) override { tones.push_back(divisor); }
  void Restore() override { ++restores; }
  bool Attended() const override { return attended; }

  bool attended = true;
  bool key_waiting = false;
  // When not negative: a key is waiting from the (key_after + 1)th test on.
  long key_after = -1;
  long key_tests = 0;
  int presents = 0;
  int restores = 0;
  std::vector<unsigned> tones;  // every Tone() divisor, 0 for silence
  // Called at every Present, for tests that record what was shown when.
  std::function<void(const VideoMemory&)> on_present;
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

#endif  // BELLSCAN_PLATFORM_SCREEN_FAKES_TESTING_H_
