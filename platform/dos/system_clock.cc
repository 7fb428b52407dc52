#include "platform/dos/system_clock.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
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

namespace {

// The thread asleep on the clock (the loop's), while it is. WakeSleeper
// called on another thread sends it SIGURG, and so does a descriptor that
// SignalWhenReady armed when it becomes ready; the handler ends the sleep.
// SIGURG is ignored by default: a terminal makes its foreground group the
// owner of an armed file for a moment, and a signal sent to the group then
// must harm none of it. The two flags are each set before the other is
// read, so that either the sleeper sees the wake-up or the waker the
// sleeper.
constexpr int kWakeSignal = SIGURG;
std::atomic<bool> clock_sleeping{false};
std::atomic<pid_t> clock_sleeper{0};
thread_local bool sleeps_on_clock = false;

extern "C" void OnSleepWakeSignal(int, siginfo_t*, void* ucontext) {
  WakeSleeper();
  CutCycleSleepShort(ucontext);
}

bool ClockSleepReady() {
  static const bool ready = [] {
    if (!CycleSleepCanBeCut()) return false;
    struct sigaction action {};
    action.sa_sigaction = OnSleepWakeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    if (::sigaction(kWakeSignal, &action, nullptr) != 0) return false;
    sleeps_on_clock = true;
    clock_sleeper.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    return true;
  }();
  // One thread only: another's wait takes the set.
  return ready && sleeps_on_clock;
}

}  // namespace

bool SignalWhenReady(int fd) {
  if (fd < 0 || !ClockSleepReady()) return false;
  f_owner_ex owner{};
  owner.type = F_OWNER_TID;
  owner.pid = clock_sleeper.load();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETSIG, kWakeSignal) != 0 ||
      ::fcntl(fd, F_SETOWN_EX, &owner) != 0 || ::fcntl(fd, F_SETFL, flags | O_ASYNC) != 0) {
    return false;
  }
  // Turning it on made a terminal's foreground group the owner again.
  if (::fcntl(fd, F_SETOWN_EX, &owner) != 0) {
    ::fcntl(fd, F_SETFL, flags);
    return false;
  }
  return true;
}

[[gnu::hot]] int SystemClock::SleepThenLook(int epoll_fd, epoll_event* ready, int max,
                                            std::int64_t until, std::int64_t may_sleep_to,
                                            bool look) {
  if (spinning_waits || epoll_fd < 0 || may_sleep_to == kNever || !ClockSleepReady()) {
    return Wait(epoll_fd, ready, max, until, may_sleep_to);
  }
  if (may_sleep_to < until) may_sleep_to = until;
  const std::int64_t left = may_sleep_to - MonotonicNs();
  const timespec at = AsTimespec(may_sleep_to);
  clock_sleeping.store(true);
  const int slept = CycleSleepUnlessWoken(&at, &wake_pending);
  clock_sleeping.store(false, std::memory_order_relaxed);
  if (left >= kColdAfterNs) WarmCycleCode();
  // The time came and nothing rang: nothing in the set that has to be seen
  // before the next look is ready.
  if (slept == 0 && !look) return 0;
  const timespec now{};
  const int n = CycleWait(epoll_fd, ready, max, &now);
  // A signal, as an epoll wait would tell it, when nothing is ready.
  if (n == 0 && slept == EINTR && !WakeUpPending()) return -1;
  return n;
}

void SetSpinningWaits(bool spin) { spinning_waits = spin; }

void WakeSleeper() {
  if (wake_fd < 0) return;
  const std::uint64_t one = 1;
  // Only a full counter refuses, and then a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  wake_pending.store(true);
  // On the sleeper's own thread this is a handler, whose signal ends the
  // sleep by itself (and EndSleepFromHandler covers the moment before).
  if (!sleeps_on_clock && clock_sleeping.load()) {
    const int saved_errno = errno;
    ::syscall(SYS_tgkill, ::getpid(), clock_sleeper.load(), kWakeSignal);
    errno = saved_errno;
  }
}

void EndSleepFromHandler(void* ucontext) { CutCycleSleepShort(ucontext); }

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
