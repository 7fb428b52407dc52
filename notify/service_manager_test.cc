/*
 * Checks the two parsers against tables of cases, and the sending side against a socket that the
 * fixture opens. Each socket test starts the service manager on that name, calls the service
 * functions or the notifier, and compares the datagrams that arrived. The open socket and its
 * settings outlive a single call, so the fixture stops the manager after each test. The watchdog
 * test also puts in its own clock and drives the shared event loop by hand.
 */
#include "notify/service_manager.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notify/notify_socket_testing.h"
#include "platform/dos/fake_clock_testing.h"
#include "platform/dos/scratch_dir_testing.h"
#include "platform/loop/event_loop.h"

namespace {

using notify::ParseNotifySocket;
using notify::ParseWatchdog;

// One NOTIFY_SOCKET value and what its parse must give; path_bytes is compared only when valid is
// true.
struct SocketCase {
  const char* name;
  std::string text;
  bool valid;
  std::size_t path_bytes;  // what follows sun_family in the address
};

class NotifySocketParseTest : public testing::TestWithParam<SocketCase> {};

TEST_P(NotifySocketParseTest, TakesAPathOrAnAbstractName) {
  const SocketCase& c = GetParam();
  sockaddr_un address{};
  socklen_t length = 0;
  ASSERT_EQ(ParseNotifySocket(c.text, address, length), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(address.sun_family, AF_UNIX);
  // The length must be exact: in an abstract name every byte up to it counts, so a trailing NUL
  // would name a different socket.
  EXPECT_EQ(length, offsetof(sockaddr_un, sun_path) + c.path_bytes);
  if (c.text[0] == '@') {
    // The "@" is only notation; in the address a zero byte takes its place and marks the name as
    // abstract.
    EXPECT_EQ(address.sun_path[0], '\0');
    // An abstract name has no terminator, so it is read by its length; the path below is read up
    // to its NUL.
    EXPECT_EQ(std::string(address.sun_path + 1, c.text.size() - 1), c.text.substr(1));
  } else {
    EXPECT_EQ(std::string(address.sun_path), c.text);
  }
}

// The limits come from the 108 bytes of sun_path. A path needs one for its NUL, so 107 characters
// fit and 108 do not; "/run/systemd/notify" is 19 characters and counts 20. An abstract name needs
// no NUL, so 108 characters with the "@" still fit. ZeroInside passes its length of 7, because a
// plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Values, NotifySocketParseTest,
    testing::Values(SocketCase{"Path", "/run/systemd/notify", true, 20},
                    SocketCase{"Abstract", "@/org/freedesktop/systemd1/notify/123", true, 37},
                    SocketCase{"LongestPath", "/" + std::string(106, 'p'), true, 108},
                    SocketCase{"PathTooLong", "/" + std::string(107, 'p'), false, 0},
                    SocketCase{"LongestAbstract", "@" + std::string(107, 'a'), true, 108},
                    SocketCase{"AbstractTooLong", "@" + std::string(108, 'a'), false, 0},
                    SocketCase{"Relative", "run/notify", false, 0},
                    SocketCase{"Vsock", "vsock:2:1234", false, 0},
                    SocketCase{"AtAlone", "@", false, 0},
                    SocketCase{"Empty", "", false, 0},
                    SocketCase{"ZeroInside", std::string("/run/\0x", 7), false, 0}),
    [](const testing::TestParamInfo<SocketCase>& param) { return std::string(param.param.name); });

// One pair of WATCHDOG_USEC and WATCHDOG_PID; a null pid means the variable is not set, which is
// accepted, unlike one that is no number.
struct WatchdogCase {
  const char* name;
  const char* usec;
  const char* pid;  // "self" for this process
  bool valid;
  std::int64_t value;
};

class WatchdogParseTest : public testing::TestWithParam<WatchdogCase> {};

TEST_P(WatchdogParseTest, IsForThisProcessOnly) {
  const WatchdogCase& c = GetParam();
  const std::string self = std::to_string(::getpid());
  // The table cannot hold a process id known only at run time, so "self" is swapped here; the
  // named string keeps the pointer good through the call.
  const char* pid = c.pid != nullptr && std::string(c.pid) == "self" ? self.c_str() : c.pid;
  // No case expects -1, so a parse that returns true without setting the value fails below.
  std::int64_t value = -1;
  ASSERT_EQ(ParseWatchdog(c.usec, pid, ::getpid(), value), c.valid);
  if (c.valid) {
    EXPECT_EQ(value, c.value);
  }
}

// Overflow has twenty digits, more than the 19 of the largest 64-bit signed number.
INSTANTIATE_TEST_SUITE_P(
    Values, WatchdogParseTest,
    testing::Values(WatchdogCase{"NoPid", "60000000", nullptr, true, 60000000},
                    WatchdogCase{"OwnPid", "30000000", "self", true, 30000000},
                    WatchdogCase{"OtherPid", "30000000", "1", false, 0},
                    WatchdogCase{"BadPid", "30000000", "x", false, 0},
                    WatchdogCase{"Zero", "0", nullptr, false, 0},
                    WatchdogCase{"Negative", "-5", nullptr, false, 0},
                    WatchdogCase{"Unit", "60s", nullptr, false, 0},
                    WatchdogCase{"Empty", "", nullptr, false, 0},
                    WatchdogCase{"Overflow", "99999999999999999999", nullptr, false, 0}),
    [](const testing::TestParamInfo<WatchdogCase>& param) {
      // The name becomes part of the test's name, so it must be unique in the table and hold only
      // letters and digits.
      return std::string(param.param.name);
    });

// A service manager of the test's own: a datagram socket the program's
// messages arrive on.
class ServiceManagerTest : public testing::TestWithParam<bool> {
 protected:
  // A fatal failure here keeps the test body from running without a socket to listen on.
  void SetUp() override { ASSERT_TRUE(socket_.ok()) << name_; }
  // Runs even when an ASSERT ends the body early, so the next test starts without this one's
  // socket or settings.
  void TearDown() override { notify::ServiceManagerStop(); }
  // The messages that arrived, each datagram one.
  std::vector<std::string> Received() { return socket_.Take(); }

  // Members are built in this order: the directory gives the path for the name, and the name opens
  // the socket. Reordering them would use a member before it exists.
  platform::ScratchDir dir_;
  // Abstract names lie outside the file system, where no scratch directory separates them, so the
  // process id keeps parallel runs apart.
  const std::string name_ =
      GetParam() ? "@bellscan-test-" + std::to_string(::getpid()) : dir_.File("notify");
  notify::TestNotifySocket socket_{name_};
};

TEST_P(ServiceManagerTest, HearsReadyStatusWatchdogAndStopping) {
  ASSERT_TRUE(notify::ServiceManagerStart({name_, 60'000'000}));
  // Half of 60,000,000 microseconds is 30 seconds, given in milliseconds.
  EXPECT_EQ(notify::ServiceWatchdogIntervalMs(), 30'000);
  notify::ServiceReady("Watching COM1 (SIM)");
  notify::ServiceWatchdogPing();
  const notify::Notifier told = notify::ServiceManagerNotifier();
  notify::RingEvent ring;
  ring.line = "The phone rang at 09:15:02 p.m.";
  ring.rings = 1;
  told.ring(ring);
  // The same event goes on to the caller message, so its line stays and only the caller and the
  // count change.
  ring.caller_event = true;
  ring.caller_name = "JOHN DOE";
  ring.caller_number = "5551234";
  ring.rings = 2;
  told.caller(ring);
  told.finish();
  told.finish();  // the end by the exit action as well as the shutdown
  // The whole list is compared, so order and number count too: the second finish must add no
  // STOPPING=1, and the count must read "1 ring" but "2 rings".
  EXPECT_EQ(Received(), (std::vector<std::string>{
                            "READY=1\nSTATUS=Watching COM1 (SIM)",
                            "WATCHDOG=1",
                            "STATUS=Last ring: The phone rang at 09:15:02 p.m. (1 ring logged)",
                            "STATUS=Last ring: The phone rang at 09:15:02 p.m., caller JOHN DOE "
                            "5551234 (2 rings logged)",
                            "STOPPING=1",
                        }));
}

// On the fake clock: the pings come from the loop's timer at every half of
// the watchdog's time-out, and only while the loop runs.
TEST_P(ServiceManagerTest, TheLoopPingsTheWatchdogEveryHalfOfItsTimeOut) {
  platform::FakeClock clock;
  platform::SetClock(&clock);
  platform::EventLoop& loop = platform::TheLoop();
  // A time-out of 2,000,000 microseconds makes a ping due every 1000 ms.
  ASSERT_TRUE(notify::ServiceManagerStart({name_, 2'000'000}));
  notify::ServiceWatchdogStart();
  notify::ServiceWatchdogStart();  // a second start is no second timer
  // What arrived by each moment, the loop run up to it.
  const std::int64_t start = loop.Now();
  std::vector<std::size_t> pings;
  // The moments are offsets from the start, not steps, and each count covers only what came since
  // the previous moment. 999 and 1000 pin the first ping to its millisecond; a second timer would
  // make that count 2.
  for (const std::int64_t ms : {999, 1000, 1999, 2000, 3000, 3500}) {
    loop.RunUntil(nullptr, start + ms * platform::kNsPerMs);
    const std::vector<std::string> got = Received();
    pings.push_back(got.size());
    for (const std::string& message : got) EXPECT_EQ(message, "WATCHDOG=1");
  }
  EXPECT_EQ(pings, (std::vector<std::size_t>{0, 1, 0, 1, 1, 0}));
  notify::ServiceManagerStop();
  // Three more seconds would bring three pings if the timer still sent them.
  loop.RunUntil(nullptr, loop.Now() + 3'000 * platform::kNsPerMs);
  platform::SetClock(nullptr);
  EXPECT_EQ(Received(), std::vector<std::string>{}) << "no ping after the end";
  loop.Reset();
}

// Runs each test of the fixture twice, with false for a path and true for an abstract name.
INSTANTIATE_TEST_SUITE_P(Sockets, ServiceManagerTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Abstract" : "Path");
                         });

TEST(ServiceManagerWithoutManagerTest, IsNothing) {
  EXPECT_FALSE(notify::ServiceManagerStart({}));
  EXPECT_EQ(notify::ServiceWatchdogIntervalMs(), 0);
  // Follows a refused start, so no socket is open; the call only has to return.
  notify::ServiceReady("nobody hears this");  // and nothing breaks
  EXPECT_FALSE(notify::ServiceManagerStart({"relative/notify", 1000}));
  EXPECT_EQ(notify::ServiceWatchdogIntervalMs(), 0);
}

}  // namespace
