// A modem on another machine's serial port, watched over RFC 2217 against
// real servers on loopback: ser2net from Debian on a pseudo-terminal pair
// made by socat, pyserial's own server over a port whose modem lines the
// test sets, and that server behind a real ser2net.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/event_loop.h"
#include "platform/loop/wake_sources.h"
#include "platform/lines/remote_line.h"
#include "platform/dos/scratch_dir_testing.h"
#include "tests/e2e_fixture.h"
#include "tests/rfc2217_peers.h"
#include "tests/silent_name_server.h"

namespace {

std::string Device(int port) { return "rfc2217://127.0.0.1:" + std::to_string(port); }

// ---------------------------------------------------------------------------
// The line itself on ser2net: what the UART is programmed with reaches the
// pseudo-terminal, and bytes cross both ways.

class Ser2netLineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Start(dir_.path())) << "socat did not make the pty pair";
  }
  // ser2net on the pty, listening at host (127.0.0.1 or ::1), and the line
  // attached to it. Two stop bits and another speed to start with, so that
  // what the line sets shows.
  void Attach(const std::string& host) {
    const int port = e2e::FreeLoopbackPort();
    ASSERT_TRUE(
        ser2net_.Start(dir_.path(), port, "serialdev," + pty_.device() + ",38400n82,local", host))
        << ser2net_.error();
    const std::string address = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    line_.Reset("rfc2217://" + address + ":" + std::to_string(port), "COM1", nullptr);
    ASSERT_TRUE(line_.Attach()) << line_.failure();
  }
  void TearDown() override {
    line_.Shut();
    platform::TheLoop().Reset();
    if (modem_ >= 0) ::close(modem_);
    if (HasFailure()) ADD_FAILURE() << "ser2net:\n" << ser2net_.Log();
  }
  // The program's waits: the line's wake sources serviced until pred holds.
  bool Serve(const std::function<bool()>& pred, int timeout_ms = 5000) {
    return e2e::Eventually(
        [&] {
          platform::ServiceWakeSources();
          return pred();
        },
        timeout_ms);
  }
  termios DeviceModes() {
    termios modes{};
    const int fd = ::open(pty_.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::tcgetattr(fd, &modes);
      ::close(fd);
    }
    return modes;
  }
  int Modem() {
    if (modem_ < 0) modem_ = ::open(pty_.far_end().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return modem_;
  }

  platform::ScratchDir dir_;
  e2e::PtyPair pty_;
  e2e::Ser2net ser2net_;
  int modem_ = -1;
  platform::RemoteLine line_;
};

TEST_F(Ser2netLineTest, LineSettingsReachTheDevice) {
  ASSERT_NO_FATAL_FAILURE(Attach("127.0.0.1"));
  line_.SetOutputs({true, true, false, true});
  line_.SetSettings({6, 0x07});  // 19200, 8 bits, 2 stop bits
  EXPECT_TRUE(Serve([&] {
    const termios modes = DeviceModes();
    return cfgetospeed(&modes) == B19200 && (modes.c_cflag & CSTOPB) != 0;
  }));
  line_.SetSettings({12, 0x03});  // 9600, 8 bits, 1 stop bit
  EXPECT_TRUE(Serve([&] {
    const termios modes = DeviceModes();
    return cfgetospeed(&modes) == B9600 && (modes.c_cflag & CSTOPB) == 0;
  }));
  // A pty has no modem lines: none is active.
  EXPECT_EQ(line_.Inputs(), platform::ModemInputs{});
}

TEST_F(Ser2netLineTest, BytesCrossBothWaysWithIacEscapedOverIpv6) {
  ASSERT_NO_FATAL_FAILURE(Attach("::1"));
  ASSERT_GE(Modem(), 0);
  const std::string sent = "A\xFF\xFF" "B\r\n";
  for (char c : sent) line_.Send(static_cast<std::uint8_t>(c));
  std::string heard;
  EXPECT_TRUE(Serve([&] {
    char buffer[64];
    const ssize_t n = ::read(modem_, buffer, sizeof buffer);
    if (n > 0) heard.append(buffer, static_cast<std::size_t>(n));
    return heard.size() >= sent.size();
  }));
  EXPECT_EQ(heard, sent);

  const std::string answer = "\xFF" "OK\xFF\r";
  ASSERT_EQ(::write(modem_, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  std::string received;
  EXPECT_TRUE(Serve([&] {
    std::uint8_t byte = 0;
    while (line_.Receive(byte)) received.push_back(static_cast<char>(byte));
    return received.size() >= answer.size();
  }));
  EXPECT_EQ(received, answer);
}

// ---------------------------------------------------------------------------
// The program in service mode: rings on standard output and in the log,
// the connection's story on standard error.

class RemoteServiceTest : public e2e::E2eTest {
 protected:
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "ring server:\n" << ring_.Log();
    E2eTest::TearDown();
  }
  void Start(const std::string& device, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"/DEV=\"" + device + "\"", "/WAIT=1"};
    args.insert(args.end(), more.begin(), more.end());
    StartService(args);
  }
  bool Journal(const std::string& text, int times = 1, int timeout_ms = 5000) {
    return WaitUntil(
        [&] {
          const std::string err = service().StderrText();
          int count = 0;
          for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) {
            ++count;
          }
          return count >= times;
        },
        timeout_ms);
  }
  std::size_t Rings() { return e2e::OutputLines(service().output()).size(); }
  bool WaitRings(std::size_t n, int timeout_ms = 5000) {
    return WaitUntil([&] { return Rings() >= n; }, timeout_ms);
  }
  // No ring comes while the program is watched this long.
  void ExpectNoRingFor(int ms, std::size_t rings) {
    WaitUntil([] { return false; }, ms);
    EXPECT_EQ(Rings(), rings) << service().output();
  }
  // Seconds since midnight on a 12-hour clock, as the ring log writes them.
  static int LogSeconds(const std::string& line) {
    std::smatch m;
    static const std::regex time(R"(at ( ?[0-9]+):([0-9]{2}):([0-9]{2}) ([ap])\.m\.)");
    if (!std::regex_search(line, m, time)) return -1;
    return (std::stoi(m[1]) % 12) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  }
  static int NowSeconds() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return (tm.tm_hour % 12) * 3600 + tm.tm_min * 60 + tm.tm_sec;
  }

  e2e::RingServer ring_;
};

TEST_F(RemoteServiceTest, RingsAreLoggedAtTheirTimeAndTheLineIsSetUp) {
  ASSERT_TRUE(ring_.Start(dir_.path()));
  const std::string device = Device(ring_.port());
  Start(device, {"/BAUD=2400"});
  const std::string peer = "127.0.0.1:" + std::to_string(ring_.port());
  ASSERT_TRUE(Journal("COM1 " + device + ": connected to " + peer));
  // The driver's open: 2400 8N1, DTR and RTS up.
  for (const char* line : {"baud 2400", "datasize 8", "parity N", "stopbits 1", "dtr 1", "rts 1"}) {
    EXPECT_TRUE(ring_.WaitFor(line)) << line;
  }
  ExpectNoRingFor(300, 0);

  const int rang_at = NowSeconds();
  ASSERT_TRUE(ring_.Do("lines 1 1 1 0"));
  ASSERT_TRUE(WaitRings(1));
  ASSERT_TRUE(ring_.Do("lines 1 1 0 0"));
  const std::vector<std::string> lines = e2e::OutputLines(service().output());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(e2e::IsLogLine(lines[0])) << lines[0];
  const int late = (LogSeconds(lines[0]) - rang_at + 43200) % 43200;
  EXPECT_LE(late, 1) << lines[0];
  // Past the post-ring wait a second ring is a second line.
  ExpectNoRingFor(1500, 1);
  ASSERT_TRUE(ring_.Do("lines 1 1 1 0"));
  ASSERT_TRUE(WaitRings(2));
  ASSERT_TRUE(ring_.Do("lines 1 1 0 0"));

  Quit();
  // The close drops DTR and RTS before it lets the port go (the first
  // drop was the connect's, before the driver raised them).
  EXPECT_TRUE(ring_.WaitFor("dtr 0", 2));
  EXPECT_TRUE(ring_.WaitFor("rts 0", 2));
  EXPECT_TRUE(ring_.WaitFor("closed"));
}

struct ShortRingCase {
  const char* name;
  std::vector<const char*> server;  // what the ring server is told, at once
};

// Named in test listings, not dumped as bytes.
void PrintTo(const ShortRingCase& c, std::ostream* os) { *os << c.name; }

class ShortRingTest : public RemoteServiceTest, public testing::WithParamInterface<ShortRingCase> {};

TEST_P(ShortRingTest, IsCountedOnce) {
  ASSERT_TRUE(ring_.Start(dir_.path()));
  Start(Device(ring_.port()));
  ASSERT_TRUE(ring_.WaitFor("rts 1")) << "the driver's open done";
  for (const char* line : GetParam().server) ASSERT_TRUE(ring_.Say(line));
  ASSERT_TRUE(WaitRings(1));
  ExpectNoRingFor(2500, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, ShortRingTest,
    testing::Values(
        // The server saw RI only through its trailing edge.
        ShortRingCase{"TrailingEdgeAlone", {"raw 04"}},
        // Up and down before the program looked: two notifications in one read.
        ShortRingCase{"UpAndDownInOneRead", {"lines 0 0 1 0", "lines 0 0 0 0"}},
        // A server that passes on only the change bits, each edge marked.
        ShortRingCase{"ChangeBitsOnly", {"raw 04", "raw 04"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RemoteServiceTest, LossAndReturnMidCallRingNothingAndRingsAreCaughtAgain) {
  ASSERT_TRUE(ring_.Start(dir_.path()));
  const std::string device = Device(ring_.port());
  const std::string peer = "127.0.0.1:" + std::to_string(ring_.port());
  Start(device);
  ASSERT_TRUE(Journal("connected to " + peer));
  ASSERT_TRUE(ring_.WaitFor("rts 1")) << "the driver's open done";
  // In a call: carrier, DSR, CTS. The server will greet the next client
  // with its last session's state, change bits and a trailing edge
  // included, as a server that keeps it does.
  ASSERT_TRUE(ring_.Do("lines 1 1 0 1"));
  ASSERT_TRUE(ring_.Do("stale bc"));
  ASSERT_TRUE(ring_.Do("drop"));
  ASSERT_TRUE(Journal("COM1 " + device + ": connection to " + peer +
                      " lost: connection closed by the server; trying again in 1 s"));
  ASSERT_TRUE(Journal("connected again to " + peer));
  // One line for the loss and one for the return: the connection's, which
  // name the server and the retry; the monitor adds none of its own.
  WaitUntil([] { return false; }, 300);
  const std::string told = service().StderrText();
  EXPECT_EQ(told.find("COM1: line lost"), std::string::npos) << told;
  EXPECT_EQ(told.find("COM1: line is back"), std::string::npos) << told;
  EXPECT_EQ(told.find(" lost: "), told.rfind(" lost: ")) << told;
  EXPECT_TRUE(ring_.WaitFor("dtr 1", 2)) << "DTR raised again";
  EXPECT_TRUE(ring_.WaitFor("rts 1", 2)) << "RTS raised again";
  EXPECT_TRUE(ring_.WaitFor("baud 300", 2)) << "the line set up again";
  ExpectNoRingFor(1500, 0);

  // The server itself goes away and comes back at the same port.
  const int port = ring_.port();
  ring_.Stop();
  ASSERT_TRUE(Journal("lost: connection closed by the server", 2));
  ExpectNoRingFor(500, 0);
  ASSERT_TRUE(ring_.Start(dir_.path(), port));
  ASSERT_TRUE(Journal("connected again to " + peer, 2, 8000));
  ExpectNoRingFor(500, 0);
  ASSERT_TRUE(ring_.WaitFor("rts 1")) << "set up on the new server";
  ASSERT_TRUE(ring_.Do("lines 1 1 1 0"));
  EXPECT_TRUE(WaitRings(1));
  ASSERT_TRUE(ring_.Do("lines 1 1 0 0"));
}

// A silent server (asked, then let go, then reached again) and a handshake
// never answered are timed on the fake clock, in the connection's unit
// tests (platform/lines/remote_connection_test.cc).

// A server that floods the line with Telnet requests and never reads the
// answers is let go with the reason, and reached again after the back-off.
TEST_F(RemoteServiceTest, AServerThatAsksAndNeverReadsIsDroppedAndReachedAgain) {
  ASSERT_TRUE(ring_.Start(dir_.path()));
  const std::string device = Device(ring_.port());
  const std::string peer = "127.0.0.1:" + std::to_string(ring_.port());
  Start(device);
  ASSERT_TRUE(Journal("connected to " + peer));
  ASSERT_TRUE(ring_.WaitFor("rts 1")) << "the driver's open done";
  ASSERT_TRUE(ring_.Do("flood"));
  ASSERT_TRUE(Journal("COM1 " + device + ": connection to " + peer +
                      " lost: the server does not read what it is sent; trying again in 1 s"));
  ASSERT_TRUE(Journal("connected again to " + peer));
  EXPECT_TRUE(ring_.WaitFor("connected", 2));
  EXPECT_EQ(Rings(), 0u);
  // One loss, one line: the connection's own, which says which server, why
  // and when it is tried again; the monitor's generic line stays out.
  const std::string told = service().StderrText();
  EXPECT_EQ(told.find("COM1: line lost"), std::string::npos) << told;
  EXPECT_EQ(told.find("COM1: line is back"), std::string::npos) << told;
  EXPECT_EQ(told.find("does not read"), told.rfind("does not read")) << told;
}

TEST_F(RemoteServiceTest, RingsCrossARealSer2net) {
  ASSERT_TRUE(ring_.Start(dir_.path()));
  e2e::Ser2net relay;
  const int port = e2e::FreeLoopbackPort();
  ASSERT_TRUE(relay.Start(dir_.path(), port,
                          "telnet(rfc2217),tcp,127.0.0.1," + std::to_string(ring_.port())))
      << relay.error();
  Start(Device(port));
  ASSERT_TRUE(Journal("connected to 127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(ring_.WaitFor("connected"));
  ExpectNoRingFor(300, 0);
  ASSERT_TRUE(ring_.Do("lines 1 1 1 1"));
  EXPECT_TRUE(WaitRings(1));
  ASSERT_TRUE(ring_.Do("lines 1 1 0 1"));
  ExpectNoRingFor(1500, 1);
  ASSERT_TRUE(ring_.Do("raw b4"));  // CD, DSR, CTS and a trailing edge
  EXPECT_TRUE(WaitRings(2));
  ExpectNoRingFor(1500, 2);
}

TEST_F(RemoteServiceTest, Ser2netGoneAndItsDeviceGoneReadAsLossUntilTheyAreBack) {
  e2e::PtyPair pty;
  ASSERT_TRUE(pty.Start(dir_.path()));
  e2e::Ser2net server;
  const int port = e2e::FreeLoopbackPort();
  const std::string connector = "serialdev," + pty.device() + ",9600n81,local";
  ASSERT_TRUE(server.Start(dir_.path(), port, connector)) << server.error();
  const std::string peer = "127.0.0.1:" + std::to_string(port);
  Start(Device(port));
  ASSERT_TRUE(Journal("connected to " + peer));

  server.Stop();
  ASSERT_TRUE(Journal("connection to " + peer + " lost"));
  ASSERT_TRUE(server.Start(dir_.path(), port, connector)) << server.error();
  ASSERT_TRUE(Journal("connected again to " + peer, 1, 8000));

  // The device goes: ser2net closes the connection and turns the next ones
  // away with its reason, until the device is back.
  pty.Stop();
  ASSERT_TRUE(Journal("connection to " + peer + " lost", 2));
  ASSERT_TRUE(Journal(peer + ": Device open failure"));
  ASSERT_TRUE(pty.Start(dir_.path()));
  ASSERT_TRUE(Journal("connected again to " + peer, 2, 12000));
  EXPECT_EQ(Rings(), 0u);
}

// On a screen: the loss on row 25 while it lasts, the monitor going on.
class RemoteScreenTest : public e2e::E2eTest {
 protected:
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "ring server:\n" << ring_.Log();
    E2eTest::TearDown();
  }
  e2e::RingServer ring_;
};

TEST_F(RemoteScreenTest, ALostServerStandsOnRow25UntilItIsBackAndARingAfterIsCaught) {
  ASSERT_TRUE(ring_.Start(dir_.path()));
  const int port = ring_.port();
  const std::string device = Device(port);
  StartTerminal({"/DEV=\"" + device + "\"", "/WAIT=1"});
  AwaitMonitor();
  ASSERT_TRUE(ring_.WaitFor("rts 1"));
  EXPECT_EQ(terminal().Text(25), std::string(80, ' '));
  ring_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return terminal().Text(25).find(device + ": ") == 0; }))
      << terminal().Text(25);
  EXPECT_TRUE(terminal().Text(25).find("connection closed by the server") != std::string::npos ||
              terminal().Text(25).find("connection refused") != std::string::npos)
      << terminal().Text(25);
  ASSERT_TRUE(ring_.Start(dir_.path(), port));
  ASSERT_TRUE(WaitUntil([&] { return terminal().Text(25) == std::string(80, ' '); }, 8000));
  ASSERT_TRUE(ring_.WaitFor("rts 1"));
  ASSERT_TRUE(ring_.Do("lines 0 0 1 0"));
  EXPECT_TRUE(terminal().WaitForText(1, 34, "RING DETECTED "));
  ASSERT_TRUE(ring_.Do("lines 0 0 0 0"));
  EXPECT_TRUE(WaitUntil([&] { return Logged() == 1; }));
  Quit();
}

// ---------------------------------------------------------------------------
// A port that cannot be reached at start: the port error, and why.

struct UnreachableCase {
  const char* name;
  // Sets up what stands at the address; gives the /DEV value.
  std::function<std::string(e2e::RingServer&, std::vector<int>&, const std::string&)> setup;
  std::string reason;
};

// Named in test listings, not dumped as bytes.
void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.name; }

class UnreachableBase : public e2e::E2eTest {
 protected:
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
    E2eTest::TearDown();
  }
  e2e::RingServer ring_;
  std::vector<int> fds_;
};

class UnreachableTest : public UnreachableBase, public testing::WithParamInterface<UnreachableCase> {};

int Connect(int port, bool wait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// A listener whose queue is full drops the handshake: the connect is never
// answered (its time-out is the connection's unit tests' to time).
const UnreachableCase kUnanswered{
    "NoAnswer",
    [](e2e::RingServer&, std::vector<int>& fds, const std::string&) {
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
      ::listen(listener, 0);
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
      fds.push_back(listener);
      const int port = ntohs(address.sin_port);
      for (int i = 0; i < 3; ++i) fds.push_back(Connect(port, false));
      return Device(port);
    },
    "timed out"};

TEST_P(UnreachableTest, GivesThePortErrorAndWhy) {
  const std::string device = GetParam().setup(ring_, fds_, dir_.path());
  StartTerminal({"/DEV=\"" + device + "\""});
  ASSERT_TRUE(terminal().WaitExit(15000));
  EXPECT_EQ(terminal().exit_code(), 1);
  EXPECT_EQ(terminal().Text(5, 1, 29), "Error setting up Comm Port 1!");
  const std::string reason = device + ": " + GetParam().reason;
  EXPECT_EQ(terminal().Text(6, 1, static_cast<int>(reason.size()) + 1), reason + " ");
}

INSTANTIATE_TEST_SUITE_P(
    Start, UnreachableTest,
    testing::Values(
        UnreachableCase{"NothingListens",
                        [](e2e::RingServer&, std::vector<int>&, const std::string&) {
                          return Device(e2e::FreeLoopbackPort());
                        },
                        "connection refused"},
        UnreachableCase{"NothingListensOnIpv6",
                        [](e2e::RingServer&, std::vector<int>&, const std::string&) {
                          return "rfc2217://[::1]:" + std::to_string(e2e::FreeLoopbackPort());
                        },
                        "connection refused"},
        // A name that the resolver refuses without asking anyone.
        UnreachableCase{"NoSuchHost",
                        [](e2e::RingServer&, std::vector<int>&, const std::string&) {
                          return std::string("rfc2217://no!such!host:2217");
                        },
                        "no such host"},
        // The port is someone else's: the server says so and hangs up.
        UnreachableCase{"PortInUse",
                        [](e2e::RingServer& ring, std::vector<int>& fds, const std::string& dir) {
                          if (!ring.Start(dir)) return std::string("rfc2217://ring-server-failed");
                          fds.push_back(Connect(ring.port(), true));
                          ring.WaitFor("connected");
                          return Device(ring.port());
                        },
                        "Port already in use"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A start held up by a port that does not answer ends at once on a stop
// signal, the terminal given back as it was found.
class StalledStartTest : public UnreachableBase, public testing::WithParamInterface<int> {};

TEST_P(StalledStartTest, EndsOnAStopSignalWithTheTerminalGivenBack) {
  const std::string device = kUnanswered.setup(ring_, fds_, dir_.path());
  StartTerminal({"/DEV=\"" + device + "\""});
  // The stop handlers are in place before the port is touched; the start's
  // wait for the port lasts 5 s.
  ASSERT_TRUE(WaitUntil([&] { return e2e::Catches(terminal().pid(), GetParam()); }, 5000));
  WaitUntil([] { return false; }, 300);
  ASSERT_FALSE(terminal().WaitExit(0)) << "the start is under way";
  Signal(GetParam());
  ASSERT_TRUE(terminal().WaitExit(2500)) << "still waiting for the port";
  EXPECT_EQ(terminal().exit_code(), 0);
  const termios now = terminal().Modes(), before = terminal().initial_modes();
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
}

INSTANTIATE_TEST_SUITE_P(Start, StalledStartTest, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& param_info) {
                           return std::string(sigabbrev_np(param_info.param));
                         });

// A server whose name server never answers: the start gives up the
// look-up after 5 s, with the reason, rather than the resolver's 12 s.
class NameServerStartTest : public e2e::E2eTest {};

TEST_F(NameServerStartTest, ANameServerThatNeverAnswersIsAFailedLookUp) {
  e2e::SilentNameServer names;
  std::string why;
  if (!names.Start(dir_.path(), why)) GTEST_SKIP() << why;
  const std::string device = "rfc2217://modem.invalid:2217";
  const auto started = std::chrono::steady_clock::now();
  StartTerminal(names.Args({"/DEV=\"" + device + "\""}), {.program = e2e::SilentNameServer::kProgram});
  ASSERT_TRUE(terminal().WaitExit(15000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
  EXPECT_EQ(terminal().exit_code(), 1);
  EXPECT_EQ(terminal().Text(5, 1, 29), "Error setting up Comm Port 1!");
  const std::string reason = device + ": name lookup timed out";
  EXPECT_EQ(terminal().Text(6, 1, static_cast<int>(reason.size()) + 1), reason + " ");
}

}  // namespace
