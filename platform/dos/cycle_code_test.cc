#include "platform/dos/cycle_code.h"

#include <gtest/gtest.h>

#include "platform/dos/clock.h"
#include "platform/dos/cycle_calls.h"
#include "platform/dos/signals.h"
#include "platform/dos/system_clock.h"

namespace platform {
namespace {

// The sweep after a sleep is only as good as its bounds: a linker that
// left the script out, or put the cycle's functions elsewhere, would leave
// it sweeping nothing, or the wrong code, with nothing else to show it.
TEST(CycleCode, TheSpanHoldsTheCycleFunctionsAndNoOthers) {
#ifndef __OPTIMIZE__
  GTEST_SKIP() << "without optimisation the compiler leaves hot functions among the others";
#endif
  const CodeSpan code = CycleCode();
  ASSERT_NE(code.begin, nullptr);
  ASSERT_LT(code.begin, code.end);
  EXPECT_TRUE(code.Holds(reinterpret_cast<const void*>(&StopRequested)));
  EXPECT_TRUE(code.Holds(reinterpret_cast<const void*>(&TheClock)));
  EXPECT_TRUE(code.Holds(reinterpret_cast<const void*>(&CycleWait)));
  EXPECT_TRUE(code.Holds(reinterpret_cast<const void*>(&CycleWrite)));
  EXPECT_TRUE(code.Holds(reinterpret_cast<const void*>(&CycleClock)));
  EXPECT_TRUE(code.Holds(reinterpret_cast<const void*>(&CycleSleepUntil)));
  EXPECT_TRUE(code.Holds(reinterpret_cast<const void*>(&WakeUpPending)));
  EXPECT_FALSE(code.Holds(reinterpret_cast<const void*>(&SetSpinningWaits)));
  EXPECT_FALSE(code.Holds(reinterpret_cast<const void*>(&WakeSleeper)));
  WarmCycleCode();
}

}  // namespace
}  // namespace platform
