#include "platform/dos/cycle_code.h"

// Bounds that cycle_code.ld gives; weak, so that a program linked without
// it still links, and finds the span empty.
extern "C" [[gnu::weak]] const char __bellscan_cycle_code_start[];
extern "C" [[gnu::weak]] const char __bellscan_cycle_code_end[];

namespace platform {
namespace {

constexpr long kLine = 64;

}  // namespace

CodeSpan CycleCode() {
  if (__bellscan_cycle_code_start == nullptr || __bellscan_cycle_code_end == nullptr) return {};
  return {__bellscan_cycle_code_start, __bellscan_cycle_code_end};
}

[[gnu::hot]] void WarmCycleCode() {
  const CodeSpan code = CycleCode();
  for (const char* line = code.begin; line < code.end; line += kLine) __builtin_prefetch(line, 0, 3);
}

}  // namespace platform
