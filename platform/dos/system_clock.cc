#include "platform/dos/system_clock.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/dos/cycle_calls.h"
#include "platform/dos/cycle_code.h"
#include "platform/dos/local_time.h"

namespace platform {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// A sleep this long leaves the caches to whatever else ran: the wait
// brings the cycle's code back when it returns. Shorter ones (a sampling
// line's millisecond) find it where it was.
constexpr std::int64_t kColdAfterNs = 10 * kNsPerMs;

// Set only by a start-up that asks for it (SetSpinningWaits).
bool spinning_waits = false;

// Readable once somebody has called WakeSleeper since the loop last took
// note. Made before main, so that it exists before any signal handler does.
int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
// Set after the counter is written and cleared before it is read, so that
// a wake-up is never pending in the counter while this says none is.
std::atomic<bool> wake_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");

timespec AsTimespec(std::int64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
  ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
  return ts;
}

SystemClock system_clock;
Clock* clock = &system_clock;

}  // namespace

SystemClock::SystemClock() = default;

[[gnu::hot]] LocalTime SystemClock::Now() {
  // The waits read the time at every pass: the time zone's rules are
  // applied once per second of the wall clock.
  static LocalSeconds local;
  timespec ts{};
  CycleClock(CLOCK_REALTIME, &ts);
  const std::tm& tm = local.At(ts.tv_sec);
  LocalTime now;
  now.date = DosDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday};
  // A leap second (tm_sec 60) is shown as the last second of its minute.
  now.time = DosTime{tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec,
                     static_cast<int>(ts.tv_nsec / 10'000'000)};
  now.wall_s = ts.tv_sec;
  now.utc_offset_s = tm.tm_gmtoff;
  return now;
}

std::optional<LocalTime> Clock::LocalAt(std::int64_t wall_s) {
  const auto t = static_cast<std::time_t>(wall_s);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  LocalTime at;
  at.date = DosDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday};
  // A zone that counts leap seconds says 60 for one; so does this.
  at.time = DosTime{tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  at.wall_s = wall_s;
  at.utc_offset_s = tm.tm_gmtoff;
  return at;
}

[[gnu::hot]] std::int64_t SystemClock::MonotonicNs() {
  timespec ts{};
  CycleClock(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * kNsPerSecond + ts.tv_nsec;
}

[[gnu::hot]] int SystemClock::Wait(int epoll_fd, epoll_event* ready, int max, std::int64_t until,
                      std::int64_t may_sleep_to) {
  if (may_sleep_to < until) may_sleep_to = until;
  if (epoll_fd < 0) {
    // No set to wait on (a sampled line's pass, or the kernel would not
    // make one): the time passes all the same; with no end, in steps a
    // signal's effect is seen after.
    const timespec at = AsTimespec(until != kNever ? until : MonotonicNs() + 10 * kNsPerMs);
    return CycleSleepUntil(CLOCK_MONOTONIC, &at) == 0 ? 0 : -1;
  }
  if (spinning_waits && until != kNever) {
    while (MonotonicNs() < until) {
    }
    return ::epoll_wait(epoll_fd, ready, max, 0);
  }
  // With no end, the wait has no time-out and lasts until something is
  // ready.
  const bool endless = may_sleep_to == kNever;
  std::int64_t left = 0;
  if (!endless) left = std::max<std::int64_t>(may_sleep_to - MonotonicNs(), 0);
  const timespec timeout = AsTimespec(left);
  int n = CycleWait(epoll_fd, ready, max, endless ? nullptr : &timeout);
  if (n < 0 && errno == ENOSYS) {
    const std::int64_t ms = endless ? -1 : (left + kNsPerMs - 1) / kNsPerMs;
    n = ::epoll_pwait(epoll_fd, ready, max, static_cast<int>(ms), nullptr);
  }
  if (endless || left >= kColdAfterNs) WarmCycleCode();
  return n;
}

void SetSpinningWaits(bool spin) { spinning_waits = spin; }

void WakeSleeper() {
  if (wake_fd < 0) return;
  const std::uint64_t one = 1;
  // Only a full counter refuses, and then a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  wake_pending.store(true);
}

int WakeUpFd() { return wake_fd; }

bool TakeWakeUps() {
  wake_pending.store(false);
  std::uint64_t count = 0;
  return wake_fd >= 0 && ::read(wake_fd, &count, sizeof count) == sizeof count;
}

[[gnu::hot]] bool WakeUpPending() { return wake_pending.load(std::memory_order_relaxed); }

[[gnu::hot]] Clock& TheClock() { return *clock; }
void SetClock(Clock* c) { clock = c != nullptr ? c : &system_clock; }

}  // namespace platform
