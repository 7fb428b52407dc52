#include "platform/dos/exit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

constexpr int kMaxActions = 8;
ExitAction actions[kMaxActions];
int action_count = 0;

}  // namespace

void WriteAll(const char* data, std::size_t size, int fd) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void AtProgramExit(ExitAction action) {
  for (int i = 0; i < action_count; ++i) {
    if (actions[i] == action) return;
  }
  if (action_count < kMaxActions) actions[action_count++] = action;
}

void RunExitActions() {
  // An action that ends the program itself (a fatal error while closing)
  // must not run the rest twice, so each is forgotten before it runs.
  while (action_count > 0) {
    ExitAction action = actions[--action_count];
    action();
  }
}

}  // namespace platform

void ProgramExit(int code) {
  platform::RunExitActions();
  std::exit(code);
}

void RuntimeError(int code, std::uint16_t segment, std::uint16_t offset) {
  platform::RunExitActions();
  char report[48];
  const int n = std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.\r\n",
                              code % 1000, segment, offset);
  if (n > 0) platform::WriteAll(report, static_cast<std::size_t>(n));
  std::exit(code);
}
