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

// The C library's functions a cycle calls: its wait, its frame and its
// clock reading. Each is a few lines of its own, each on a page of its own.
// Through the GOT (-fno-plt), these are the functions' own addresses.
const void* const kLibraryCalls[] = {
    reinterpret_cast<const void*>(&::epoll_pwait2),
    reinterpret_cast<const void*>(&::write),
    reinterpret_cast<const void*>(&::clock_gettime),
};
constexpr long kLinesPerLibraryCall = 2;

}  // namespace

CodeSpan CycleCode() {
  if (__bellscan_cycle_code_start == nullptr || __bellscan_cycle_code_end == nullptr) return {};
  return {__bellscan_cycle_code_start, __bellscan_cycle_code_end};
}

[[gnu::hot]] void WarmCycleCode() {
  const CodeSpan code = CycleCode();
  for (const char* line = code.begin; line < code.end; line += kLine) __builtin_prefetch(line, 0, 3);
  for (const void* call : kLibraryCalls) {
    const char* line = static_cast<const char*>(call);
    for (long i = 0; i < kLinesPerLibraryCall; ++i) __builtin_prefetch(line + i * kLine, 0, 3);
  }
}

}  // namespace platform
