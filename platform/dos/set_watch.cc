#include "platform/dos/set_watch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/dos/cycle_calls.h"

namespace platform {
namespace {

// A sleep's deadline, laid out as the timespec the kernel reads, in atomics
// because the signal's handler writes it between the loop's own writes.
struct Deadline {
  std::atomic<time_t> sec{0};
  std::atomic<long> nsec{0};
};
static_assert(std::atomic<time_t>::is_always_lock_free && std::atomic<long>::is_always_lock_free);
static_assert(sizeof(Deadline) == sizeof(timespec) &&
              offsetof(Deadline, sec) == offsetof(timespec, tv_sec) &&
              offsetof(Deadline, nsec) == offsetof(timespec, tv_nsec));

Deadline sleep_deadline;
// Set by the watching thread before it sends the signal; cleared when the
// loop takes the watch up again.
std::atomic<bool> set_ready{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Made once, on the loop's thread, before the watching thread starts; read
// by it after.
int outer = -1;           // the watching thread's own set, holding the loop's
pthread_t loop_thread{};  // where the signal goes
bool given_up = false;    // could not be made, or the kernel refused since
int watched = -1;         // the loop's set, once it is in `outer`

// A sleep about to begin, begins with its deadline past: the kernel reads
// the deadline when the sleep begins, and a signal that comes before that
// runs this first. One that comes after ends the sleep itself (EINTR).
extern "C" void OnSetReady(int) {
  sleep_deadline.sec.store(0, std::memory_order_relaxed);
  sleep_deadline.nsec.store(0, std::memory_order_relaxed);
}

extern "C" void* WatchSet(void*) {
  for (;;) {
    epoll_event event{};
    const int n = ::epoll_wait(outer, &event, 1, -1);
    if (n == 1) {
      // One shot: nothing more comes until the loop takes the watch up.
      set_ready.store(true, std::memory_order_release);
      ::pthread_kill(loop_thread, SetReadySignal());
    } else if (n < 0 && errno != EINTR) {
      return nullptr;
    }
  }
}

bool Arm(int op, int epoll_fd) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  return ::epoll_ctl(outer, op, epoll_fd, &event) == 0;
}

bool Start() {
  struct sigaction action {};
  action.sa_handler = OnSetReady;
  sigemptyset(&action.sa_mask);
  // Any other call the signal comes in goes on as if it had not come.
  action.sa_flags = SA_RESTART;
  if (sigaction(SetReadySignal(), &action, nullptr) != 0) return false;
  outer = ::epoll_create1(EPOLL_CLOEXEC);
  if (outer < 0) return false;
  loop_thread = ::pthread_self();
  // The program's signals are for its main thread: the watching thread
  // takes none of them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = ::pthread_attr_init(&attributes) == 0;
  if (started) {
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // It calls epoll_wait and pthread_kill and nothing else.
    ::pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN);
    started = ::pthread_create(&thread, &attributes, WatchSet, nullptr) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) {
    ::close(outer);
    outer = -1;
  }
  return started;
}

}  // namespace

int SetReadySignal() { return SIGRTMIN + 1; }

[[gnu::hot]] bool SetWatched(int epoll_fd) {
  if (epoll_fd == watched && epoll_fd >= 0) return ::pthread_equal(::pthread_self(), loop_thread);
  if (given_up || epoll_fd < 0) return false;
  if (outer < 0) {
    // Only the main thread lives as long as the process: the signal must
    // never be sent to a thread that has ended.
    if (::gettid() != ::getpid()) return false;
    if (!Start()) {
      given_up = true;
      return false;
    }
  }
  if (!::pthread_equal(::pthread_self(), loop_thread)) return false;
  if (watched >= 0) ::epoll_ctl(outer, EPOLL_CTL_DEL, watched, nullptr);
  watched = -1;
  set_ready.store(false, std::memory_order_relaxed);
  if (!Arm(EPOLL_CTL_ADD, epoll_fd) && !(errno == EEXIST && Arm(EPOLL_CTL_MOD, epoll_fd))) {
    given_up = true;
    return false;
  }
  watched = epoll_fd;
  return true;
}

[[gnu::hot]] bool SetBecameReady() { return set_ready.load(std::memory_order_acquire); }

bool RewatchSet() {
  set_ready.store(false, std::memory_order_relaxed);
  if (Arm(EPOLL_CTL_MOD, watched)) return true;
  // Refused, the watch would never end a sleep again.
  ::epoll_ctl(outer, EPOLL_CTL_DEL, watched, nullptr);
  watched = -1;
  given_up = true;
  return false;
}

[[gnu::hot]] int SleepUnlessSetReady(const timespec& until) {
  sleep_deadline.sec.store(until.tv_sec, std::memory_order_relaxed);
  sleep_deadline.nsec.store(until.tv_nsec, std::memory_order_relaxed);
  // The deadline is written before the flag is read: a signal that comes
  // in between has passed it, or the flag says so.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (SetBecameReady()) return 0;
  return CycleSleepUntil(CLOCK_MONOTONIC, reinterpret_cast<const timespec*>(&sleep_deadline));
}

void ForgetWatchedSet(int epoll_fd) {
  if (epoll_fd < 0 || epoll_fd != watched) return;
  ::epoll_ctl(outer, EPOLL_CTL_DEL, watched, nullptr);
  watched = -1;
  set_ready.store(false, std::memory_order_relaxed);
}

}  // namespace platform
