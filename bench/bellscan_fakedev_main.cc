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
// DSR and DCD are up. Named cdc_acm, the fake is that driver: each signal
// is a status report, RI held from the last one, counted once per report
// that carries it, and a wait woken only by a report that differs; so
// SIGRTMIN+5 alone, again and again, is a modem that never clears its ring
// bit. Built beside the benchmark only.
#include <dirent.h>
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
#include <string>
#include <utility>

#include "monitor/program_main.h"
#include "platform/setup/machine_setup.h"

namespace {

std::atomic<bool> ring_level{false};
std::atomic<int> ring_edges{0};
bool latched = false;  // cdc_acm's reports
int change_fd = -1;

extern "C" void OnFakeRingSignal(int sig) {
  const bool up = sig == SIGRTMIN + 5;
  const bool was = ring_level.exchange(up);
  if (latched ? !up : was == up) return;  // nothing counted
  ring_edges.fetch_add(1);
  if (latched && was == up) return;  // counted, but no change to wake a wait
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(change_fd, &one, sizeof one);
}

// The driver the tty class names for its one device.
bool NamesLatchedDriver(const char* tty_class) {
  DIR* dir = ::opendir(tty_class);
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[512];
    const std::string link = std::string(tty_class) + "/" + entry->d_name + "/device/driver";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string driver(target, static_cast<std::size_t>(n));
    found = platform::InfoOfDriver(driver.substr(driver.rfind('/') + 1)).kind ==
            platform::DriverKind::kLatched;
  }
  ::closedir(dir);
  return found;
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
  latched = NamesLatchedDriver(argv[1]);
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
  platform::MachineSeams seams;
  seams.host.modem = &modem;
  seams.host.sys_class_tty = argv[1];
  argv[1] = argv[0];
  return ProgramMain(argc - 1, argv + 1, std::move(seams));
}
