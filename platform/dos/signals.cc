#include "platform/dos/signals.h"

#include <atomic>
#include <csignal>

#include "platform/dos/clock.h"

namespace platform {
namespace {

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<WindowChangeHandler> window_change{nullptr};
static_assert(std::atomic<WindowChangeHandler>::is_always_lock_free);

// The stop is looked at after the wait it ends; the wake-up makes sure a
// signal that comes just before a wait begins ends that wait too.
void OnStopSignal(int) {
  RequestStop();
  WakeSleeper();
}
void OnWindowChange(int) {
  if (WindowChangeHandler handler = window_change.load(std::memory_order_relaxed)) handler();
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallStopSignals(WindowChangeHandler on_window_change) {
  window_change.store(on_window_change, std::memory_order_relaxed);
  Install(SIGTERM, OnStopSignal);
  Install(SIGHUP, OnStopSignal);
  Install(SIGINT, OnStopSignal);
  Install(SIGWINCH, on_window_change != nullptr ? OnWindowChange : SIG_IGN);
  Install(SIGPIPE, SIG_IGN);
  // A stray SIGUSR1 or SIGUSR2 must not end a monitor on a real line; the
  // simulated line takes them over when it is chosen.
  Install(SIGUSR1, SIG_IGN);
  Install(SIGUSR2, SIG_IGN);
}

void RequestStop() { stop_requested.store(true, std::memory_order_relaxed); }
bool StopRequested() { return stop_requested.load(std::memory_order_relaxed); }
void ClearStopRequest() { stop_requested.store(false, std::memory_order_relaxed); }

}  // namespace platform
