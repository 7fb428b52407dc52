#include "platform/dos/system_clock.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/dos/local_time.h"
#include "platform/dos/wake_sources.h"

namespace platform {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// How late a wait may start and still count from the previous deadline.
constexpr std::int64_t kSlackNs = 2 * kNsPerMs;

std::int64_t MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * kNsPerSecond + ts.tv_nsec;
}

// Local broken-down time with the hundredths of the same reading; the
// conversion runs once per second of the wall clock.
std::tm LocalNow(int* hundredths) {
  static LocalSeconds local;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (hundredths != nullptr) *hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return local.At(ts.tv_sec);
}

// Set only by a start-up that asks for it (SetSpinningWaits).
bool spinning_waits = false;

// Readable once somebody has called WakeSleeper since the last wait took
// note. Made before main, so that it exists before any signal handler does.
int wake_fd = -1;

timespec AsTimespec(std::int64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
  ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
  return ts;
}

// Takes note of the wake-ups so far; true when there were any.
bool TakeWakeUps() {
  std::uint64_t count = 0;
  return wake_fd >= 0 && ::read(wake_fd, &count, sizeof count) == sizeof count;
}

SystemClock system_clock;
Clock* clock = &system_clock;

}  // namespace

DosTime SystemClock::TimeOfDay() {
  int hundredths = 0;
  const std::tm tm = LocalNow(&hundredths);
  // A leap second (tm_sec 60) is shown as the last second of its minute.
  return DosTime{tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, hundredths};
}

DosDate SystemClock::Date() {
  const std::tm tm = LocalNow(nullptr);
  return DosDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday};
}

SystemClock::SystemClock() {
  if (wake_fd < 0) wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

std::int64_t SystemClock::NextDeadline(std::int64_t last_deadline, std::int64_t slept_until,
                                       std::int64_t now, std::int64_t wait) {
  if (std::max(last_deadline, slept_until) + kSlackNs < now) return now + wait;
  return last_deadline + wait;
}

std::int64_t Clock::MonotonicNs() { return MonotonicNow(); }

bool SystemClock::WaitOnSources(std::int64_t until) {
  // The wake-up descriptor sits in the wake sources' epoll set beside them:
  // one call sleeps on all of them, and costs no more than a bare sleep.
  // A wake-up that came before this wait began counts too: the eventfd
  // holds it and the wait returns at once, so none can be missed.
  static const int epoll = [] {
    const int set = WakeSourcesEpoll();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd;
    if (set >= 0 && wake_fd >= 0) ::epoll_ctl(set, EPOLL_CTL_ADD, wake_fd, &ev);
    return set;
  }();
  const std::int64_t now = MonotonicNow();
  if (until <= now) return false;
  const timespec left = AsTimespec(until - now);
  epoll_event ready[1 + kMaxWakeSources];
  int n = -1;
  if (epoll >= 0) {
    n = ::epoll_pwait2(epoll, ready, 1 + kMaxWakeSources, &left, nullptr);
    if (n < 0 && errno == ENOSYS) {
      const std::int64_t ms = (until - now + kNsPerMs - 1) / kNsPerMs;
      n = ::epoll_pwait(epoll, ready, 1 + kMaxWakeSources, static_cast<int>(ms), nullptr);
    }
  } else {
    n = ::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, nullptr) == 0 ? 0 : -1;
  }
  slept_until_ = MonotonicNow();
  if (n == 0) return false;
  // n < 0: a signal came, and whatever it changed is looked at now.
  pollfd fds[1 + kMaxWakeSources];
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.fd == wake_fd) {
      TakeWakeUps();
      continue;
    }
    fds[count++] = pollfd{ready[i].data.fd, 0, static_cast<short>(ready[i].events)};
  }
  DispatchWakeSources(fds, count);
  return true;
}

void SystemClock::SleepMs(unsigned ms) {
  const std::int64_t through = through_ns_;
  through_ns_ = 0;
  if (ms == 0) return;
  const std::int64_t now = MonotonicNow();
  const std::int64_t wait = static_cast<std::int64_t>(ms) * kNsPerMs;
  deadline_ = NextDeadline(deadline_, slept_until_, now, wait);
  if (deadline_ <= now) return;  // an earlier wait slept through this one
  if (spinning_waits) {
    while (MonotonicNow() < deadline_) {
    }
    return;
  }
  const std::int64_t end = std::max(deadline_, deadline_ - wait + through);
  // Woken early, the wait still lasts to its deadline, so that the waits
  // keep adding up to their sum; what woke it has been looked at.
  if (!WaitOnSources(end) || slept_until_ >= deadline_) return;
  const timespec until = AsTimespec(deadline_);
  // An absolute deadline makes a wait cut short by a signal simply resume.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void SetSpinningWaits(bool spin) { spinning_waits = spin; }

void WakeSleeper() {
  if (wake_fd < 0) return;
  const std::uint64_t one = 1;
  // Only a full counter refuses, and then a wake-up is pending anyway.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
}

Clock& TheClock() { return *clock; }
void SetClock(Clock* c) { clock = c != nullptr ? c : &system_clock; }

}  // namespace platform
