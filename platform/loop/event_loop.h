// The program's one event loop: every wait of the program, every descriptor
// it watches and every timer it keeps.
//
// One epoll set holds the descriptors (a line's device or socket, the
// keyboard, the broker's socket, a ring command's pidfd and output) and the
// wake-up counter that signal handlers and other threads write
// (WakeSleeper). Timers are deadlines on the monotonic clock of
// platform::TheClock(), kept in a heap; none costs a descriptor. One turn of
// the loop waits until the first of: a descriptor ready, a wake-up, a
// signal, the earliest timer, the caller's deadline; then reads the clock
// once (Now()), runs the handlers of the ready descriptors, and then those
// of the timers due by Now(), earliest first.
//
// The loop blocks only inside RunUntil (and Pause, which is built on it);
// nothing else in the program waits. Handlers run on the program's thread,
// inside RunUntil, never in a signal handler. A handler should not wait
// itself: only the end of the program (its exit actions, which a handler's
// fatal error may start) runs the loop from inside a turn, and that works,
// the outer turn keeping its own time.
//
// The clock decides how time passes (Clock::Wait): the system clock sleeps;
// a test's FakeClock moves its time to the turn's deadline at once. It is
// the same loop, with the same handlers in the same order, either way.
//
// Typical use:
//   EventLoop& loop = TheLoop();
//   loop.Watch(fd, EPOLLIN, [this](std::uint32_t events) { OnReadable(events); });
//   TimerId t = loop.AddTimerAfter(5 * kNsPerSecond, [this] { OnTimeOut(); });
//   loop.RunUntil([&] { return done; }, loop.Now() + 10 * kNsPerSecond);
//   loop.CancelTimer(t);
//   loop.Unwatch(fd);  // before close(fd)
#ifndef BELLSCAN_PLATFORM_LOOP_EVENT_LOOP_H_
#define BELLSCAN_PLATFORM_LOOP_EVENT_LOOP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/clock.h"

namespace platform {

inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Names a timer; 0 is never one, so it can stand for "no timer".
using TimerId = std::uint64_t;

class EventLoop {
 public:
  // Events as epoll gives them (EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP, ...),
  // whose values are poll's POLLIN, POLLOUT, ... too.
  using FdHandler = std::function<void(std::uint32_t events)>;
  using TimerHandler = std::function<void()>;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // --- Descriptors ---------------------------------------------------------
  // Watches fd for `events` (level-triggered; 0 keeps it in the set but
  // quiet; EPOLLERR and EPOLLHUP are always reported) and calls handler with
  // what is ready, once per turn while it stays ready. A descriptor already
  // watched gets the new events and handler. There is no fixed table: only
  // the kernel refuses (a regular file, an fd not open, no memory), and
  // then the result is false and Error() says why. Safe from inside any
  // handler, also for fd itself.
  //
  // A descriptor is seen at once by default: its readiness ends the wait.
  // While none is watched so, a wait of a cycle or less sleeps on the clock
  // alone, the kernel's cheapest sleep. One whose readiness can wait for
  // the wait's end (a cycle at most: bytes that wait in the kernel) is
  // watched kByCycleEnd, and the set is asked after each such sleep; one
  // armed with SignalWhenReady (its readiness ends the sleep by a signal)
  // is watched kBySignal, and the set is asked after a sleep it ended, and
  // once a second besides.
  enum class Seen { kAtOnce, kByCycleEnd, kBySignal };
  bool Watch(int fd, std::uint32_t events, FdHandler handler, Seen seen = Seen::kAtOnce);
  // Changes what fd is watched for (e.g. EPOLLOUT only while output waits).
  // False, with Error(), when fd is not watched or the kernel refuses.
  bool Modify(int fd, std::uint32_t events);
  // Forgets fd; call before closing it. Safe from inside any handler: once
  // forgotten, no handler of this watch runs again, not even for an event
  // already taken from the kernel in the same turn.
  void Unwatch(int fd);
  bool Watching(int fd) const;
  // Why the last Watch or Modify failed.
  const std::string& Error() const { return error_; }

  // --- Timers --------------------------------------------------------------
  // Calls handler once, in the first turn whose Now() is at or past
  // deadline (monotonic ns). A timer added by a handler, even one already
  // due, runs in a later turn, so a handler that re-arms itself cannot keep
  // the loop in one turn. Timers due in the same turn run by deadline, then
  // in the order they were added.
  TimerId AddTimer(std::int64_t deadline, TimerHandler handler);
  TimerId AddTimerAfter(std::int64_t delay_ns, TimerHandler handler) {
    return AddTimer(Now() + delay_ns, std::move(handler));
  }
  // Forgets a timer that has not run yet; false when it ran or is unknown.
  // Safe from inside any handler.
  bool CancelTimer(TimerId id);
  // When the earliest timer is due; kNever without one.
  std::int64_t NextTimer();

  // --- Time and running ----------------------------------------------------
  // The monotonic time read at the start of the current turn's handlers;
  // outside a turn, the clock read now. Handlers of one turn all see the
  // same time.
  std::int64_t Now();
  // The one blocking primitive: runs turns until done() holds (looked at
  // before every turn) or the monotonic clock reaches deadline (kNever: no
  // deadline). True when done() held. Returns false early, too, when nothing
  // can happen any more: no deadline, no timer and nothing ready, on a clock
  // that does not wait (a fake one). A null done() never holds.
  bool RunUntil(const std::function<bool()>& done, std::int64_t deadline);
  // One turn that does not wait: runs the handlers of whatever is ready and
  // of the timers due now. True when any ran.
  bool RunReady();

  // --- The DOS program's waits ---------------------------------------------
  // Waits ms milliseconds (DelayMs), paced to absolute deadlines so that many
  // short waits add up to their sum rather than to their sum plus every
  // wake-up's overshoot, running handlers and timers as they come. With
  // stretch_ms > ms, the wait may sleep on to the end of a stretch of
  // stretch_ms from where it starts unless something wakes it (a wake-up, a
  // signal, a ready descriptor, a timer); the waits that follow then return
  // at once, without a syscall, until their deadlines catch up, so that
  // many short waits cost one wake-up and still add up to the same time. A
  // wait that starts late by more than a little starts afresh from now, so
  // a long stall is not followed by a burst of waits that return at once.
  // stretch_ms kUntilWoken: the stretch has no end of its own. A wait that
  // is a sampled line's pass (`sampled`, a millisecond or two) sleeps on the
  // clock alone unless the set was asked 10 ms ago or more or a wake-up is
  // pending: what is ready then waits in the kernel for a later pass.
  // With `unchanged` too, a stretch is slept a wait at a time, as such
  // passes, and unchanged() is asked after each: the first that says false
  // ends the stretch there, as a wake-up would. So a line that must be
  // looked at every millisecond is looked at by the wait itself, and what
  // runs between the waits runs only when the look found something.
  using LookTest = bool (*)();
  void Pause(unsigned ms, unsigned stretch_ms = 0, bool sampled = false,
             LookTest unchanged = nullptr);
  static constexpr unsigned kUntilWoken = ~0u;
  // After a Pause that slept through: the paced waits of ms each whose
  // deadlines have passed already, which would return at once, up to
  // `most`, are counted as done, and their number returned. A caller does
  // in one step what it would have done after each of them, since nothing
  // woke the program in between (or the wait would have ended there).
  std::int64_t TakeSleptThrough(unsigned ms, std::int64_t most);
  // The pacing on its own, in ns: given the last deadline, the time the last
  // wait slept to (later than the deadline when it slept through) and now,
  // the next deadline of a wait of `wait`.
  static std::int64_t NextDeadline(std::int64_t last_deadline, std::int64_t slept_until,
                                   std::int64_t now, std::int64_t wait);

  // Forgets every descriptor and timer and the pacing (tests, between cases).
  void Reset();

 private:
  struct Watched {
    std::uint32_t events = 0;
    std::uint32_t generation = 0;
    std::shared_ptr<FdHandler> handler;
    Seen seen = Seen::kAtOnce;
  };
  struct Due {
    std::int64_t deadline;
    TimerId id;
  };
  // One turn: waits until `until` (may sleep on to `may_sleep_to`), then
  // runs what is ready and what is due. True when a handler ran or the time
  // moved. A sampled line's pass (Pause) may leave the set for a later one.
  bool Turn(std::int64_t until, std::int64_t may_sleep_to, bool sampled = false);
  // Pause's stretch over a line looked at after every wait of `wait` ns,
  // to `end`.
  void SleepLooking(std::int64_t wait, std::int64_t end, LookTest unchanged);
  bool FireTimers();
  // Whether a timer is still armed (not fired, not cancelled).
  bool Armed(TimerId id) const;
  int EpollFd();
  void CountSeen();

  int epoll_fd_ = -1;
  bool wake_fd_added_ = false;
  std::unordered_map<int, Watched> watched_;
  int at_once_ = 0;       // watched descriptors to be seen at once
  int by_cycle_end_ = 0;  // and those to be looked at after every sleep
  std::uint32_t next_generation_ = 1;
  std::vector<Due> heap_;  // earliest on top; cancelled ones left until popped
  std::unordered_map<TimerId, TimerHandler> timers_;
  TimerId next_timer_ = 1;
  bool in_turn_ = false;
  bool woken_ = false;  // the last turn ran a handler or a timer, or a signal cut it short
  std::int64_t now_ = 0;
  std::int64_t deadline_ = 0;     // of the last Pause
  std::int64_t slept_until_ = 0;  // where the last Pause's wait ended
  static constexpr std::int64_t kNotYet = INT64_MIN / 2;
  std::int64_t asked_set_at_ = kNotYet;  // when a turn last asked the set
  std::int64_t looked_at_ = kNotYet;     // when one last surely looked at all of it
  std::string error_;
};

// The program's loop. Tests call Reset() on it between cases (FakePlatform
// does).
EventLoop& TheLoop();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LOOP_EVENT_LOOP_H_
