/*
 * Keeps the program's one console pointer, which is never null: SetConsole(nullptr) brings the
 * silent console back. An installed console is not owned, so it must be withdrawn before it dies.
 */
#include "platform/screen/console.h"

namespace platform {
namespace {

class SilentConsole final : public Console {
 public:
  void Present(const VideoMemory&) override {}
  bool KeyWaiting() override { return false; }
  void Tone(unsigned) override {}
  void Restore() override {}
  bool Attended() const override { return false; }
};

SilentConsole silent_console;
Console* console = &silent_console;

}  // namespace

[[gnu::hot]] Console& TheConsole() { return *console; }
void SetConsole(Console* c) { console = c != nullptr ? c : &silent_console; }

}  // namespace platform
