#include "platform/lines/sim_line.h"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/dos/clock.h"

namespace platform {
namespace {

std::atomic<bool> ring_level{false};
std::atomic<std::uint32_t> ring_rises{0};
std::atomic<std::uint32_t> ring_falls{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

extern "C" void OnRingSignal(int signal_number) {
  if (signal_number == SIGUSR1) {
    ring_rises.fetch_add(1, std::memory_order_relaxed);
    ring_level.store(true, std::memory_order_release);
  } else {
    ring_falls.fetch_add(1, std::memory_order_relaxed);
    ring_level.store(false, std::memory_order_release);
  }
  WakeSleeper();
}


}  // namespace

std::uint32_t SimLine::ServicesSinceFall() {
  const std::uint32_t falls = ring_falls.load(std::memory_order_acquire);
  if (falls != falls_seen_) {
    falls_seen_ = falls;
    services_since_fall_ = 0;
  }
  return services_since_fall_;
}

bool SimLine::Service() {
  if (ServicesSinceFall() < kFreshServices) ++services_since_fall_;
  return false;
}

ModemInputs SimLine::Inputs() {
  const std::uint32_t rises = ring_rises.load(std::memory_order_acquire);
  ModemInputs in;
  in.ri = ring_level.load(std::memory_order_acquire);
  if (rises != rings_seen_) {
    rings_seen_ = rises;
    if (!in.ri) in.ri = ServicesSinceFall() < kFreshServices;
  }
  return in;
}

bool InstallRingSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnRingSignal;
  // Each handler runs whole before the other: with both pending, the rise
  // (the lower number) is delivered first, and a fall that nested inside it
  // would be undone by the rest of the rise.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGUSR1);
  sigaddset(&action.sa_mask, SIGUSR2);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGUSR1, &action, nullptr) == 0 && sigaction(SIGUSR2, &action, nullptr) == 0;
}

}  // namespace platform
