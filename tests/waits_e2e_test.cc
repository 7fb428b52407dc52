// The program's waits end to end: they sleep until something shows, so what
// wakes them must do so at once. A ring reaches the log at its signal, a key
// ends watching within a poll cycle and a post-ring wait at once, on the
// simulated line and with a pseudo-terminal as the modem's device.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Well inside a poll cycle's 100 ms plus the shutdown's own drawing, and
// far from a wait that the key did not end.
constexpr long kWithinACycleMs = 400;

long long RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

long long ModifiedNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

// A pseudo-terminal held by the test, its far end the program's device.
class Pty {
 public:
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = ::ttyname(slave_);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

class WaitsE2eTest : public e2e::E2eTest {
 protected:
  void Start(const std::string& dev, int wait_seconds) {
    StartTerminal({"/DEV=" + dev, "/WAIT=" + std::to_string(wait_seconds)});
    AwaitMonitor();
  }
  // Pumps until the left spinner changes: a poll cycle has just ended, so
  // a wait that nothing woke would have a whole cycle still to sleep.
  void AwaitCycleEnd() {
    const std::string before = terminal().CellText(2, 21);
    ASSERT_TRUE(WaitUntil([&] { return terminal().CellText(2, 21) != before; }, 2000));
  }
  // Milliseconds from the key to the shutdown screen.
  long KeyToShutdownMs() {
    const auto sent = Clock::now();
    terminal().Send("q");
    EXPECT_TRUE(terminal().WaitForText(1, 34, "  SHUTDOWN   ", 5000));
    const auto shown = Clock::now();
    EXPECT_TRUE(session().WaitExit(10000));
    EXPECT_EQ(session().exit_code(), 0);
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(shown - sent).count());
  }
};

TEST_F(WaitsE2eTest, ARingReachesTheLogAtItsSignal) {
  Start("SIM", 256);  // a post-ring wait of one pass
  std::vector<double> late_ms;
  for (int ring = 0; ring < 5; ++ring) {
    AwaitCycleEnd();
    const long long size = e2e::FileSize(log_);
    const long long sent = RealtimeNs();
    Signal(SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return e2e::FileSize(log_) > size; }, 2000));
    late_ms.push_back(static_cast<double>(ModifiedNs(log_) - sent) / 1e6);
    Signal(SIGUSR2);
    ASSERT_TRUE(WaitUntil([&] { return !e2e::Pending(session().pid(), SIGUSR2); }));
  }
  std::sort(late_ms.begin(), late_ms.end());
  const double median = late_ms[late_ms.size() / 2];
  // The file's time comes from the kernel's coarse clock, a tick behind at
  // most; a ring seen only at the cycle's end would be about 100 ms late,
  // every one of them, since each came just after a cycle ended. A busy
  // machine makes some rings late too, but not all: the earliest counts.
  EXPECT_GT(median, -10.0);
  EXPECT_LT(late_ms.front(), 40.0) << "a ring waited for the cycle's end";
  Quit();
}

struct Device {
  const char* name;
  bool pseudo_terminal;
};

void PrintTo(const Device& device, std::ostream* out) { *out << device.name; }

class WatchingKeyE2eTest : public WaitsE2eTest, public testing::WithParamInterface<Device> {};

TEST_P(WatchingKeyE2eTest, AKeyEndsWatchingWithinACycle) {
  Pty pty;
  ASSERT_TRUE(!GetParam().pseudo_terminal || !pty.path().empty());
  Start(GetParam().pseudo_terminal ? "\"" + pty.path() + "\"" : "SIM", 10);
  AwaitCycleEnd();
  EXPECT_LT(KeyToShutdownMs(), kWithinACycleMs);
}

INSTANTIATE_TEST_SUITE_P(Lines, WatchingKeyE2eTest,
                         testing::Values(Device{"SimulatedLine", false},
                                         Device{"PseudoTerminal", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(WaitsE2eTest, PostRingBulletsStepAndAKeyEndsTheWaitAtOnce) {
  Start("SIM", 60);
  Signal(SIGUSR1);
  ASSERT_TRUE(terminal().WaitForText(1, 34, "RING DETECTED "));
  Signal(SIGUSR2);
  // The passes between the bullets' steps sleep, but the steps go on.
  ASSERT_TRUE(WaitUntil([&] { return terminal().CellText(2, 64) == "•"; }, 3000))
      << "the right-hand bullet did not move outwards";
  EXPECT_EQ(terminal().CellText(2, 16), "•");
  EXPECT_LT(KeyToShutdownMs(), kWithinACycleMs);
}

}  // namespace
