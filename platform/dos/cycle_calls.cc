#include "platform/dos/cycle_calls.h"

#include <dlfcn.h>
#include <signal.h>
#include <ucontext.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

using ClockEntry = int (*)(clockid_t, timespec*);

// The vDSO is loaded into every process, and the dynamic linker knows it by
// this name; asking does not load anything.
ClockEntry FindVdsoClock() {
#if defined(__x86_64__)
  constexpr const char* kSymbol = "__vdso_clock_gettime";
  constexpr const char* kVersion = "LINUX_2.6";
#elif defined(__aarch64__)
  constexpr const char* kSymbol = "__kernel_clock_gettime";
  constexpr const char* kVersion = "LINUX_2.6.39";
#else
  constexpr const char* kSymbol = nullptr;
  constexpr const char* kVersion = nullptr;
#endif
  if (kSymbol == nullptr) return nullptr;
  void* vdso = ::dlopen("linux-vdso.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (vdso == nullptr) return nullptr;
  return reinterpret_cast<ClockEntry>(::dlvsym(vdso, kSymbol, kVersion));
}

// Read before main; a clock reading made earlier than that (by another
// file's initialiser) finds it empty and goes through the library.
const ClockEntry vdso_clock = FindVdsoClock();

// The kernel's answer as the library gives it.
[[gnu::always_inline]] inline long Result(long r) {
  if (r < 0 && r > -4096) {
    errno = static_cast<int>(-r);
    return -1;
  }
  return r;
}

#if defined(__x86_64__)
[[gnu::always_inline]] inline long Call3(long number, long a, long b, long c) {
  long r;
  asm volatile("syscall"
               : "=a"(r)
               : "a"(number), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return r;
}

[[gnu::always_inline]] inline long Call6(long number, long a, long b, long c, long d, long e,
                                         long f) {
  long r;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  asm volatile("syscall"
               : "=a"(r)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return r;
}
#endif

}  // namespace

[[gnu::hot]] ssize_t CycleWrite(int fd, const void* data, std::size_t size) {
#if defined(__x86_64__)
  return Result(Call3(SYS_write, fd, reinterpret_cast<long>(data), static_cast<long>(size)));
#else
  return ::write(fd, data, size);
#endif
}

[[gnu::hot]] int CycleWait(int epoll_fd, epoll_event* ready, int max, const timespec* timeout) {
#if defined(__x86_64__) && defined(SYS_epoll_pwait2)
  // The kernel's signal set is _NSIG bits; with no mask it is not read.
  constexpr long kSigsetBytes = _NSIG / 8;
  return static_cast<int>(Result(Call6(SYS_epoll_pwait2, epoll_fd, reinterpret_cast<long>(ready),
                                       max, reinterpret_cast<long>(timeout), 0, kSigsetBytes)));
#else
  return ::epoll_pwait2(epoll_fd, ready, max, timeout, nullptr);
#endif
}

[[gnu::hot]] int CycleSleepUntil(clockid_t clock, const timespec* until) {
#if defined(__x86_64__)
  const long r = Call6(SYS_clock_nanosleep, clock, TIMER_ABSTIME, reinterpret_cast<long>(until), 0,
                       0, 0);
  return r < 0 ? static_cast<int>(-r) : 0;
#else
  return ::clock_nanosleep(clock, TIMER_ABSTIME, until, nullptr);
#endif
}

#if defined(__x86_64__)
// The look and the call in a few instructions of their own, whose addresses
// a handler can compare with where it interrupted the program. Arguments as
// a function's: rdi the time, rsi the flag. In the cycle's code (.text.hot).
static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);
asm(R"(
  .pushsection .text.hot.bellscan_cycle_sleep,"ax",@progbits
  .p2align 4
  .globl bellscan_cycle_sleep
  .hidden bellscan_cycle_sleep
  .type bellscan_cycle_sleep,@function
bellscan_cycle_sleep:
  movq %rdi, %rdx
  .globl bellscan_cycle_sleep_look
  .hidden bellscan_cycle_sleep_look
bellscan_cycle_sleep_look:
  movzbl (%rsi), %eax
  testl %eax, %eax
  jnz 1f
  movl $1, %edi
  movl $1, %esi
  xorl %r10d, %r10d
  movl $230, %eax
  .globl bellscan_cycle_sleep_call
  .hidden bellscan_cycle_sleep_call
bellscan_cycle_sleep_call:
  syscall
  .globl bellscan_cycle_sleep_after
  .hidden bellscan_cycle_sleep_after
bellscan_cycle_sleep_after:
  ret
1:
  movq $-4, %rax
  ret
  .size bellscan_cycle_sleep, .-bellscan_cycle_sleep
  .popsection
)");
static_assert(CLOCK_MONOTONIC == 1 && TIMER_ABSTIME == 1 && SYS_clock_nanosleep == 230 &&
              EINTR == 4);
extern "C" long bellscan_cycle_sleep(const timespec* until, const std::atomic<bool>* woken);
extern "C" const char bellscan_cycle_sleep_look[];
extern "C" const char bellscan_cycle_sleep_call[];
extern "C" const char bellscan_cycle_sleep_after[];
#endif

[[gnu::hot]] int CycleSleepUnlessWoken(const timespec* until, const std::atomic<bool>* woken) {
#if defined(__x86_64__)
  const long r = bellscan_cycle_sleep(until, woken);
  return r < 0 ? static_cast<int>(-r) : 0;
#else
  if (woken->load()) return EINTR;
  return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, until, nullptr);
#endif
}

bool CycleSleepCanBeCut() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

void CutCycleSleepShort(void* ucontext) {
#if defined(__x86_64__)
  if (ucontext == nullptr) return;
  greg_t* regs = static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs;
  const auto at = static_cast<std::uintptr_t>(regs[REG_RIP]);
  // At the call itself the kernel has not been entered yet (or is to be
  // entered again, to restart it after a stop): either way it is not asleep.
  if (at < reinterpret_cast<std::uintptr_t>(bellscan_cycle_sleep_look) ||
      at > reinterpret_cast<std::uintptr_t>(bellscan_cycle_sleep_call)) {
    return;
  }
  regs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(bellscan_cycle_sleep_after));
  regs[REG_RAX] = -EINTR;
#else
  (void)ucontext;
#endif
}

CycleSleepSpan CycleSleepCode() {
#if defined(__x86_64__)
  return {bellscan_cycle_sleep_look, bellscan_cycle_sleep_call, bellscan_cycle_sleep_after};
#else
  return {};
#endif
}

[[gnu::hot]] void CycleClock(clockid_t clock, timespec* at) {
  if (vdso_clock != nullptr && vdso_clock(clock, at) == 0) return;
  ::clock_gettime(clock, at);
}

bool CycleClockIsDirect() { return vdso_clock != nullptr; }

}  // namespace platform
