// The real program in a terminal through things that go wrong around it:
// the log's directory going away, a long run of rings, and the terminal
// hanging up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class RunFaultsE2eTest : public e2e::E2eTest {
 protected:
  explicit RunFaultsE2eTest(
      platform::ScratchDir::Backing backing = platform::ScratchDir::Backing::kDisk)
      : E2eTest(backing) {}
  void Start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    StartTerminal(std::move(args), {.env = std::move(env)});
    AwaitMonitor();
  }
  bool Shown(int index) {
    return terminal().Text(5 + index, 1, 27) == "         The phone rang on ";
  }
  void Quit() {
    E2eTest::Quit();
    EXPECT_EQ(terminal().StderrText(), "");
  }
};

// Ten thousand rings, each line synced to its file: in memory, so that the
// disk does not set the pace.
class LongRunE2eTest : public RunFaultsE2eTest {
 protected:
  LongRunE2eTest() : RunFaultsE2eTest(platform::ScratchDir::Backing::kMemory) {}
};

TEST_F(RunFaultsE2eTest, LogDirectoryGoingAwayAndComingBack) {
  // A wait of a second: RI falls during it, so each ring is one.
  Start({"/WAIT=257", "/LOG=sub\\RING.LOG"});
  const std::string sub = dir_.File("sub"), log = dir_.File("sub/RING.LOG");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  ASSERT_TRUE(Ring([&] { return Shown(0); }));
  ASSERT_TRUE(WaitUntil([&] { return e2e::LogLineCount(log) == 1; }));

  std::filesystem::remove_all(sub);
  ASSERT_TRUE(Ring([&] { return Shown(1); })) << "a ring with no directory must still show";
  EXPECT_FALSE(e2e::Exists(sub));

  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  ASSERT_TRUE(Ring([&] { return Shown(2); }));
  Quit();
  const std::string logged = e2e::ReadFile(log);
  EXPECT_EQ(e2e::WholeLinesProblem(logged), "");
  EXPECT_EQ(e2e::LogLines(logged).size(), 1u) << "the ring after the directory came back";
  EXPECT_FALSE(Shown(3));
}

TEST_F(LongRunE2eTest, TenThousandRingsKeepEveryLineAndFlatMemory) {
  // A sanitizer build keeps freed blocks aside for a while; that is the
  // checker's memory, not the program's.
  const char* asan = std::getenv("ASAN_OPTIONS");
  Start({"/WAIT=256"}, {std::string("ASAN_OPTIONS=") +
                        (asan != nullptr ? std::string(asan) + ":" : "") + "quarantine_size_mb=0"});
  const std::string& log = log_;
  const auto started = Clock::now();
  long at_warm = -1;
  // Counting the lines anew at every look would cost more than the rings;
  // a line has at most 65 bytes, so the size says "at least".
  constexpr long long kLongestLine = 65;
  // RI held up: a ring at every poll.
  ASSERT_TRUE(Ring(
      [&] {
        const long long size = e2e::FileSize(log);
        // The first sample once the allocators have warmed up (a sanitizer's
        // take a couple of thousand rings).
        if (size >= 2000 * kLongestLine && at_warm < 0) at_warm = e2e::ResidentKib(terminal().pid());
        return size >= 10000 * kLongestLine;
      },
      90000))
      << e2e::LogLineCount(log) << " rings";
  const long at_ten_thousand = e2e::ResidentKib(terminal().pid());
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  RecordProperty("rings_per_second", static_cast<int>(10000 / seconds));
  RecordProperty("resident_kib_at_2000", static_cast<int>(at_warm));
  RecordProperty("resident_kib_at_10000", static_cast<int>(at_ten_thousand));
  Quit();

  const std::string logged = e2e::ReadFile(log);
  EXPECT_EQ(e2e::WholeLinesProblem(logged), "");
  EXPECT_GE(e2e::LogLines(logged).size(), 10000u);
  ASSERT_GT(at_warm, 0);
  ASSERT_GT(at_ten_thousand, 0);
  EXPECT_LT(at_ten_thousand - at_warm, 256)
      << "KiB resident at 2,000 rings: " << at_warm << ", at 10,000: " << at_ten_thousand;
  // The list on screen is the last 20 of them.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(Shown(i)) << "row " << 5 + i;
}

struct HangUp {
  const char* name;
  std::function<void(e2e::PtySession&)> act;
};

class HangUpE2eTest : public RunFaultsE2eTest, public testing::WithParamInterface<HangUp> {};

TEST_P(HangUpE2eTest, EndsCleanly) {
  Start({"/WAIT=256"});
  ASSERT_TRUE(Ring([&] { return Shown(0); }));
  GetParam().act(terminal());
  ASSERT_TRUE(terminal().WaitExit());
  EXPECT_EQ(terminal().exit_code(), 0);
  EXPECT_EQ(terminal().StderrText(), "");
  EXPECT_EQ(e2e::WholeLinesProblem(LogText()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HangUpE2eTest,
    testing::Values(HangUp{"TerminalClosed", [](e2e::PtySession& s) { s.HangUp(); }},
                    HangUp{"Sighup", [](e2e::PtySession& s) { s.Signal(SIGHUP); }}),
    [](const testing::TestParamInfo<HangUp>& param) { return std::string(param.param.name); });

}  // namespace
