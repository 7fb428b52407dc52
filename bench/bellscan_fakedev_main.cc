// bellscan_fakedev: the program with a fake modem driver behind its host
// device, for the benchmark to measure the two ways a real device is
// watched without a modem at hand. The device itself is a pseudo-terminal
// that the benchmark holds; only the modem-line calls are fake.
//
//   bellscan_fakedev TTY_CLASS ARGS...
//
// TTY_CLASS stands for /sys/class/tty and names the device's driver, which
// chooses how it is watched (cdc_acm: a helper thread in TIOCMIWAIT;
// serial8250: sampled). RI rises on SIGRTMIN+5 and falls on SIGRTMIN+6;
// DSR and DCD are up. Built beside the benchmark only.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "monitor/program_main.h"
#include "platform/setup/machine_setup.h"

namespace {

std::atomic<bool> ring_level{false};
std::atomic<int> ring_edges{0};
int change_fd = -1;

extern "C" void OnFakeRingSignal(int sig) {
  ring_level.store(sig == SIGRTMIN + 5);
  ring_edges.fetch_add(1);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(change_fd, &one, sizeof one);
}

// The kernel's side of a driver that reports every change: TIOCMIWAIT
// returns at each edge, TIOCGICOUNT counts them.
class SignalModem final : public platform::ModemControl {
 public:
  int Get(int, int& bits) override {
    bits = TIOCM_DSR | TIOCM_CAR | (ring_level.load() ? TIOCM_RNG : 0);
    return 0;
  }
  int Raise(int, int) override { return 0; }
  int Drop(int, int) override { return 0; }
  int WaitChange(int, int) override {
    pollfd p{change_fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) return errno;  // EINTR: told to stop
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(change_fd, &count, sizeof count);
    return 0;
  }
  int Counts(int, platform::ModemCounts& counts) override {
    counts = platform::ModemCounts{};
    counts.rng = ring_edges.load();
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bellscan_fakedev TTY_CLASS [bellscan arguments]\n");
    return 2;
  }
  change_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnFakeRingSignal;
  sigemptyset(&action.sa_mask);
  if (change_fd < 0 || sigaction(SIGRTMIN + 5, &action, nullptr) != 0 ||
      sigaction(SIGRTMIN + 6, &action, nullptr) != 0) {
    std::perror("bellscan_fakedev");
    return 2;
  }
  static SignalModem modem;
  platform::HostSeams seams;
  seams.modem = &modem;
  seams.sys_class_tty = argv[1];
  platform::SetHostSeams(seams);
  argv[1] = argv[0];
  return ProgramMain(argc - 1, argv + 1);
}
