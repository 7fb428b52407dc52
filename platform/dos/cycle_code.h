// The code every cycle runs, and bringing it back after a sleep.
//
// A wake-up after a long sleep finds the program's code gone from the
// caches, and an instruction fetch that misses waits for memory one line at
// a time. Read as data, the same lines come in side by side. So after a
// sleep the clock's wait sweeps over the functions a cycle runs (those
// marked [[gnu::hot]], which the linker gathers by cycle_code.ld) before
// they are run. Its calls into the kernel are made from that code too
// (cycle_calls.h), not from the C library's.
#ifndef BELLSCAN_PLATFORM_DOS_CYCLE_CODE_H_
#define BELLSCAN_PLATFORM_DOS_CYCLE_CODE_H_

namespace platform {

struct CodeSpan {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool Holds(const void* p) const { return begin <= p && p < end; }
};

// Where the linker put the cycle's code; empty in a program linked without
// cycle_code.ld.
CodeSpan CycleCode();

// Asks the processor to bring the cycle's code into its caches. A hint
// only: it changes nothing the program does, and costs next to nothing
// when the code is there already.
void WarmCycleCode();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_CYCLE_CODE_H_
