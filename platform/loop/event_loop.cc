#include "platform/loop/event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// Tells the wake-up counter apart from the watched descriptors, whose data
// is their generation and fd.
constexpr std::uint64_t kWakeUpTag = ~std::uint64_t{0};
// Descriptors taken from the kernel per turn; any beyond stay ready and come
// in the next turn. The program watches a handful, and the array is on the
// stack of every wait: kept small, a wake-up touches one page of stack less
// more often.
constexpr int kBatch = 16;
// How late a paced wait may start and still count from the previous
// deadline.
constexpr std::int64_t kSlackNs = 2 * kNsPerMs;
// A sampled line's pass, a thousand a second, is a paced wait this short.
// Asking the set costs such a pass about a tenth more than sleeping
// on the clock alone, so most passes sleep on the clock and the set is
// asked at least this often: what it holds waits for it in the kernel
// (the keyboard, the line's bytes, the sockets), and is only late by as
// much, well inside a cycle. A wake-up still ends the next pass's sleep,
// and a signal the one it cuts short.
constexpr std::int64_t kPassNs = 2 * kNsPerMs;
constexpr std::int64_t kAskSetEveryNs = 10 * kNsPerMs;
// The longest wait that sleeps on the clock while nothing is to be seen at
// once: a cycle (100 ms), or a post-ring stretch to the bullets' next step.
constexpr std::int64_t kOnClockNs = 120 * kNsPerMs;
// How often such sleeps look at the whole set, armed descriptors and all.
constexpr std::int64_t kLookAnywayEveryNs = 1000 * kNsPerMs;

std::uint64_t Tag(int fd, std::uint32_t generation) {
  return (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(fd);
}

// Orders the heap with the earliest deadline on top, ties by age.
template <typename T>
bool Later(const T& a, const T& b) {
  return a.deadline != b.deadline ? a.deadline > b.deadline : a.id > b.id;
}

}  // namespace

EventLoop::EventLoop() = default;

EventLoop::~EventLoop() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

[[gnu::hot]] int EventLoop::EpollFd() {
  if (epoll_fd_ < 0) {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_added_ = false;
  }
  if (epoll_fd_ >= 0 && !wake_fd_added_ && WakeUpFd() >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeUpTag;
    wake_fd_added_ = ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, WakeUpFd(), &ev) == 0;
  }
  return epoll_fd_;
}

bool EventLoop::Watch(int fd, std::uint32_t events, FdHandler handler, Seen seen) {
  if (fd < 0 || !handler) {
    error_ = "no descriptor or no handler";
    return false;
  }
  const int set = EpollFd();
  if (set < 0) {
    error_ = std::string("epoll: ") + std::strerror(errno);
    return false;
  }
  auto found = watched_.find(fd);
  const bool known = found != watched_.end();
  Watched w;
  w.events = events;
  w.generation = known ? found->second.generation : next_generation_++;
  w.handler = std::make_shared<FdHandler>(std::move(handler));
  w.seen = seen;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = Tag(fd, w.generation);
  int rc = ::epoll_ctl(set, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
  // A descriptor closed and opened again under its number while watched
  // left the set with the close.
  if (rc != 0 && known && errno == ENOENT) rc = ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &ev);
  // One added behind the loop's back (e.g. a number the kernel reused after
  // an fd was closed without Unwatch and before this) is in the set already.
  if (rc != 0 && !known && errno == EEXIST) rc = ::epoll_ctl(set, EPOLL_CTL_MOD, fd, &ev);
  if (rc != 0) {
    error_ = std::string("epoll_ctl: ") + std::strerror(errno);
    // A watch that cannot be changed is no watch: left in the set, its
    // readiness would end every wait with nothing to run.
    if (known) {
      watched_.erase(found);
      ::epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr);
      CountSeen();
    }
    return false;
  }
  watched_[fd] = std::move(w);
  CountSeen();
  return true;
}

void EventLoop::CountSeen() {
  at_once_ = by_cycle_end_ = 0;
  for (const auto& [fd, w] : watched_) {
    if (w.seen == Seen::kAtOnce) ++at_once_;
    if (w.seen == Seen::kByCycleEnd) ++by_cycle_end_;
  }
}

bool EventLoop::Modify(int fd, std::uint32_t events) {
  auto found = watched_.find(fd);
  if (found == watched_.end()) {
    error_ = "not watched";
    return false;
  }
  if (found->second.events == events) return true;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = Tag(fd, found->second.generation);
  int rc = ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev);
  if (rc != 0 && errno == ENOENT) rc = ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  if (rc != 0) {
    error_ = std::string("epoll_ctl: ") + std::strerror(errno);
    return false;
  }
  found->second.events = events;
  return true;
}

void EventLoop::Unwatch(int fd) {
  auto found = watched_.find(fd);
  if (found == watched_.end()) return;
  watched_.erase(found);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  CountSeen();
}

bool EventLoop::Watching(int fd) const { return watched_.count(fd) != 0; }

TimerId EventLoop::AddTimer(std::int64_t deadline, TimerHandler handler) {
  if (!handler) return 0;
  const TimerId id = next_timer_++;
  timers_.emplace(id, std::move(handler));
  heap_.push_back(Due{deadline, id});
  std::push_heap(heap_.begin(), heap_.end(), Later<Due>);
  return id;
}

bool EventLoop::CancelTimer(TimerId id) {
  if (timers_.erase(id) == 0) return false;
  // Cancelled entries wait in the heap until they come to the top; many of
  // them (a time-out armed and cancelled at every message) are swept out.
  if (heap_.size() > 64 && heap_.size() > 2 * timers_.size()) {
    std::erase_if(heap_, [this](const Due& d) { return timers_.count(d.id) == 0; });
    std::make_heap(heap_.begin(), heap_.end(), Later<Due>);
  }
  return true;
}

// Asked at every turn while a timer is armed. Flattened, so that the
// table's lookup is compiled into the cycle's code, not called where the
// library's templates lie, on a page of their own.
[[gnu::hot, gnu::flatten]] bool EventLoop::Armed(TimerId id) const {
  return timers_.find(id) != timers_.end();
}

[[gnu::hot]] std::int64_t EventLoop::NextTimer() {
  while (!heap_.empty() && !Armed(heap_.front().id)) {
    std::pop_heap(heap_.begin(), heap_.end(), Later<Due>);
    heap_.pop_back();
  }
  return heap_.empty() ? kNever : heap_.front().deadline;
}

[[gnu::hot]] std::int64_t EventLoop::Now() { return in_turn_ ? now_ : TheClock().MonotonicNs(); }

[[gnu::hot]] bool EventLoop::FireTimers() {
  std::vector<Due> due;
  while (!heap_.empty() && heap_.front().deadline <= now_) {
    std::pop_heap(heap_.begin(), heap_.end(), Later<Due>);
    if (Armed(heap_.back().id)) due.push_back(heap_.back());
    heap_.pop_back();
  }
  for (const Due& d : due) {
    auto found = timers_.find(d.id);
    if (found == timers_.end()) continue;  // cancelled by an earlier handler
    TimerHandler handler = std::move(found->second);
    timers_.erase(found);
    handler();
  }
  return !due.empty();
}

[[gnu::hot]] bool EventLoop::Turn(std::int64_t until, std::int64_t may_sleep_to, bool sampled) {
  const std::int64_t next = NextTimer();
  until = std::min(until, next);
  may_sleep_to = std::max(std::min(may_sleep_to, next), until);
  Clock& clock = TheClock();
  const std::int64_t before = clock.MonotonicNs();
  const bool pass = sampled && until > before && may_sleep_to - before <= kPassNs;
  int set = -1;
  if (!pass || before - asked_set_at_ >= kAskSetEveryNs || WakeUpPending()) {
    set = EpollFd();
    asked_set_at_ = before;
  }
  epoll_event ready[kBatch];
  // A sampled line's pass that asks the set asks it as it sleeps, in one
  // call: it is a millisecond or two long. The sleep on the clock is ended
  // by a wake-up only while the set holds the counter that takes it.
  const bool on_clock = set >= 0 && wake_fd_added_ && !pass && at_once_ == 0 &&
                        until > before && may_sleep_to - before <= kOnClockNs;
  // What an armed descriptor's signal could miss (a change it raises none
  // for) is found within a second.
  const bool look = by_cycle_end_ > 0 || before - looked_at_ >= kLookAnywayEveryNs;
  if (!on_clock || look) looked_at_ = before;
  const int n = on_clock ? clock.SleepThenLook(set, ready, kBatch, until, may_sleep_to, look)
                         : clock.Wait(set, ready, kBatch, until, may_sleep_to);
  // A turn inside a handler's turn (only the end of the program makes one)
  // gives the outer turn its time back.
  const bool outer_in_turn = in_turn_;
  const std::int64_t outer_now = now_;
  in_turn_ = true;
  now_ = clock.MonotonicNs();
  // A signal (n < 0) may have changed what the caller waits for.
  woken_ = n != 0;
  bool ran = n != 0 || now_ != before;
  for (int i = 0; i < n; ++i) {
    const std::uint64_t tag = ready[i].data.u64;
    if (tag == kWakeUpTag) {
      TakeWakeUps();
      continue;
    }
    const int fd = static_cast<int>(static_cast<std::uint32_t>(tag));
    auto found = watched_.find(fd);
    // Unwatched, or watched anew, by a handler earlier in this turn.
    if (found == watched_.end() || found->second.generation != tag >> 32) continue;
    const std::shared_ptr<FdHandler> handler = found->second.handler;
    (*handler)(ready[i].events);
  }
  if (FireTimers()) ran = woken_ = true;
  in_turn_ = outer_in_turn;
  if (outer_in_turn) now_ = outer_now;
  return ran;
}

bool EventLoop::RunUntil(const std::function<bool()>& done, std::int64_t deadline) {
  for (;;) {
    if (done && done()) return true;
    if (TheClock().MonotonicNs() >= deadline) return false;
    const bool moved = Turn(deadline, deadline);
    if (!moved && deadline == kNever && NextTimer() == kNever) return false;
  }
}

bool EventLoop::RunReady() {
  const std::int64_t now = TheClock().MonotonicNs();
  return Turn(now, now);
}

std::int64_t EventLoop::NextDeadline(std::int64_t last_deadline, std::int64_t slept_until,
                                     std::int64_t now, std::int64_t wait) {
  if (std::max(last_deadline, slept_until) + kSlackNs < now) return now + wait;
  return last_deadline + wait;
}

[[gnu::hot]] void EventLoop::Pause(unsigned ms, unsigned stretch_ms, bool sampled,
                                   LookTest unchanged) {
  if (ms == 0) return;
  Clock& clock = TheClock();
  const std::int64_t now = clock.MonotonicNs();
  const std::int64_t wait = static_cast<std::int64_t>(ms) * kNsPerMs;
  deadline_ = NextDeadline(deadline_, slept_until_, now, wait);
  if (deadline_ <= now) return;  // an earlier wait slept through this one
  const std::int64_t end =
      stretch_ms == kUntilWoken
          ? kNever
          : std::max(deadline_, deadline_ - wait + static_cast<std::int64_t>(stretch_ms) * kNsPerMs);
  if (unchanged != nullptr && end > deadline_) {
    SleepLooking(wait, end, unchanged);
    return;
  }
  Turn(deadline_, end, sampled);
  slept_until_ = clock.MonotonicNs();
  // Woken early, the wait still lasts to its deadline, so that the waits
  // keep adding up to their sum; what woke it has been looked at.
  while (slept_until_ < deadline_) {
    Turn(deadline_, deadline_, sampled);
    slept_until_ = clock.MonotonicNs();
  }
}

[[gnu::hot]] void EventLoop::SleepLooking(std::int64_t wait, std::int64_t end,
                                          LookTest unchanged) {
  Clock& clock = TheClock();
  std::int64_t at = deadline_;
  for (;;) {
    Turn(at, at, true);
    slept_until_ = clock.MonotonicNs();
    if (woken_ || slept_until_ < at || at + wait > end || !unchanged()) break;
    // A wait that ended late by more than a little counts the next from
    // now, as the waits it stands for would.
    at = NextDeadline(at, at, slept_until_, wait);
  }
  // Woken during the first wait, it still lasts to its deadline.
  while (slept_until_ < deadline_) {
    Turn(deadline_, deadline_, true);
    slept_until_ = clock.MonotonicNs();
  }
}

[[gnu::hot]] std::int64_t EventLoop::TakeSleptThrough(unsigned ms, std::int64_t most) {
  if (ms == 0 || most <= 0) return 0;
  const std::int64_t now = TheClock().MonotonicNs();
  const std::int64_t wait = static_cast<std::int64_t>(ms) * kNsPerMs;
  // As Pause would: a wait that starts this late starts afresh, and none
  // returns at once.
  if (std::max(deadline_, slept_until_) + kSlackNs < now || deadline_ + wait > now) return 0;
  const std::int64_t passed = std::min((now - deadline_) / wait, most);
  deadline_ += passed * wait;
  return passed;
}

void EventLoop::Reset() {
  for (const auto& [fd, w] : watched_) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  watched_.clear();
  at_once_ = by_cycle_end_ = 0;
  timers_.clear();
  heap_.clear();
  deadline_ = 0;
  slept_until_ = 0;
  asked_set_at_ = looked_at_ = kNotYet;
  TakeWakeUps();
}

[[gnu::hot]] EventLoop& TheLoop() {
  static EventLoop loop;
  return loop;
}

}  // namespace platform
