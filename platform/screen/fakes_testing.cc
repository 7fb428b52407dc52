/*
 * Puts the platform's shared state into a known condition before a test and again after it.
 */
#include "platform/screen/fakes_testing.h"

#include "platform/dos/exit.h"
#include "platform/dos/signals.h"
#include "platform/loop/event_loop.h"
#include "platform/screen/screen_kit.h"

namespace platform {

FakePlatform::FakePlatform() {
  Video().Reset();
  SetConsole(&console);
  SetClock(&clock);
  TheLoop().Reset();
  SetIdleHook(nullptr);
  SetLinesWakeTest(nullptr);
  SetLinesLookTest(nullptr);
  ClearStopRequest();
}

FakePlatform::~FakePlatform() {
  // Comes before the fakes are withdrawn, so exit actions still find this test's console and
  // clock.
  RunExitActions();
  SetConsole(nullptr);
  TheLoop().Reset();
  SetClock(nullptr);
  SetIdleHook(nullptr);
  SetLinesWakeTest(nullptr);
  SetLinesLookTest(nullptr);
  ClearStopRequest();
}

}  // namespace platform
