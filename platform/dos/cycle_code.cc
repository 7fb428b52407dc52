#include "platform/dos/cycle_code.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <ctime>

// Bounds that cycle_code.ld gives; weak, so that a program linked without
// it still links, and finds the span empty.
extern "C" [[gnu::weak]] const char __bellscan_cycle_code_start[];
extern "C" [[gnu::weak]] const char __bellscan_cycle_code_end[];

namespace platform {
namespace {

constexpr long kLine = 64;
constexpr long kLinesPerLibraryCall = 2;

[[gnu::always_inline]] inline void WarmLibraryCall(const void* call) {
  const char* line = static_cast<const char*>(call);
  for (long i = 0; i < kLinesPerLibraryCall; ++i) __builtin_prefetch(line + i * kLine, 0, 3);
}

}  // namespace

CodeSpan CycleCode() {
  if (__bellscan_cycle_code_start == nullptr || __bellscan_cycle_code_end == nullptr) return {};
  return {__bellscan_cycle_code_start, __bellscan_cycle_code_end};
}

[[gnu::hot]] void WarmCycleCode() {
  const CodeSpan code = CycleCode();
  for (const char* line = code.begin; line < code.end; line += kLine) __builtin_prefetch(line, 0, 3);
  // The C library's functions a cycle calls: its wait, its frame and its
  // clock reading, a few lines each, each on a page of its own. Their
  // addresses come from the GOT (-fno-plt), which every cycle reads anyway;
  // a table of them would be relocated at start and lie on a page of its
  // own.
  WarmLibraryCall(reinterpret_cast<const void*>(&::epoll_pwait2));
  WarmLibraryCall(reinterpret_cast<const void*>(&::write));
  WarmLibraryCall(reinterpret_cast<const void*>(&::clock_gettime));
}

}  // namespace platform
