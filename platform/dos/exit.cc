#include "platform/dos/exit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/dos/journal.h"

namespace platform {
namespace {

constexpr int kMaxActions = 8;
// A plain action, or an object's own (owner set).
struct Entry {
  ExitAction plain = nullptr;
  const void* owner = nullptr;
  std::function<void()> call;
};
Entry actions[kMaxActions];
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
    if (actions[i].owner == nullptr && actions[i].plain == action) return;
  }
  if (action_count < kMaxActions) actions[action_count++] = Entry{action, nullptr, {}};
}

void AtProgramExit(const void* owner, std::function<void()> action) {
  if (owner == nullptr) return;
  for (int i = 0; i < action_count; ++i) {
    if (actions[i].owner == owner) {
      actions[i].call = std::move(action);
      return;
    }
  }
  if (action_count < kMaxActions) actions[action_count++] = Entry{nullptr, owner, std::move(action)};
}

void ForgetExitAction(const void* owner) {
  if (owner == nullptr) return;
  int kept = 0;
  for (int i = 0; i < action_count; ++i) {
    if (actions[i].owner == owner) continue;
    if (kept != i) actions[kept] = std::move(actions[i]);
    ++kept;
  }
  for (int i = kept; i < action_count; ++i) actions[i] = Entry{};
  action_count = kept;
}

void RunExitActions() {
  // An action that ends the program itself (a fatal error while closing)
  // must not run the rest twice, so each is forgotten before it runs.
  while (action_count > 0) {
    Entry entry = std::move(actions[--action_count]);
    actions[action_count] = Entry{};
    if (entry.plain != nullptr) entry.plain();
    if (entry.call) entry.call();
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
  if (n <= 0) std::exit(code);
  // To the journal it is a failure like any other, filed as an error; to
  // anything else the report goes byte for byte.
  if (platform::IsJournalStream(1)) {
    const std::string line = platform::JournalLine(platform::Priority::kError, report, true);
    platform::WriteAll(line.data(), line.size());
  } else {
    platform::WriteAll(report, static_cast<std::size_t>(n));
  }
  std::exit(code);
}
