#include "platform/dos/signals.h"

#include <atomic>
#include <cerrno>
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

std::atomic<SignalHook> release_hook{nullptr};
std::atomic<SignalHook> continue_hook{nullptr};
static_assert(std::atomic<SignalHook>::is_always_lock_free);

void Install(int signal, void (*handler)(int), int flags = SA_RESTART) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

void Release() {
  if (SignalHook hook = release_hook.load(std::memory_order_relaxed)) hook();
}

// Installed with SA_RESETHAND and SA_NODEFER: the default action is back
// and the signal is not held off, so raising it again ends the process
// here, as it would have without the handler.
void OnFatalSignal(int signal) {
  Release();
  ::raise(signal);
}

void OnJobStopSignal(int signal) {
  const int saved_errno = errno;
  Release();
  Install(signal, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(signal);  // stopped here until SIGCONT
  Install(signal, OnJobStopSignal);
  errno = saved_errno;
}

void OnContinue(int) {
  if (SignalHook hook = continue_hook.load(std::memory_order_relaxed)) hook();
}

// The signals whose default ends the process, besides those the program
// answers otherwise (InstallStopSignals) and SIGKILL.
constexpr int kFatalSignals[] = {SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                                 SIGFPE,    SIGSEGV, SIGALRM, SIGSTKFLT, SIGXCPU,
                                 SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

void InstallIfDefault(int signal, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL) {
    Install(signal, handler, flags);
  }
}

}  // namespace

void InstallStopSignals(WindowChangeHandler on_window_change) {
  window_change.store(on_window_change, std::memory_order_relaxed);
  Install(SIGTERM, OnStopSignal);
  // Started by nohup, a hang-up is to be ignored, and is.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN) {
    Install(SIGHUP, OnStopSignal);
  }
  Install(SIGINT, OnStopSignal);
  Install(SIGWINCH, on_window_change != nullptr ? OnWindowChange : SIG_IGN);
  Install(SIGPIPE, SIG_IGN);
  Install(SIGXFSZ, SIG_IGN);
  // A stray SIGUSR1 or SIGUSR2 must not end a monitor on a real line; the
  // simulated line takes them over when it is chosen.
  Install(SIGUSR1, SIG_IGN);
  Install(SIGUSR2, SIG_IGN);
}

void InstallReleaseSignals(SignalHook release, SignalHook on_continue) {
  release_hook.store(release, std::memory_order_relaxed);
  continue_hook.store(on_continue, std::memory_order_relaxed);
  for (int signal : kFatalSignals) InstallIfDefault(signal, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    InstallIfDefault(signal, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
  }
  // A stop by any of the three (a kill -TTOU as much as a ^Z) hands the
  // terminal back first; one that is ignored stays so.
  for (int signal : {SIGTSTP, SIGTTOU, SIGTTIN}) InstallIfDefault(signal, OnJobStopSignal, SA_RESTART);
  Install(SIGCONT, OnContinue);
}

void RequestStop() { stop_requested.store(true, std::memory_order_relaxed); }
[[gnu::hot]] bool StopRequested() { return stop_requested.load(std::memory_order_relaxed); }
void ClearStopRequest() { stop_requested.store(false, std::memory_order_relaxed); }

}  // namespace platform
