#include "platform/lines/host_line.h"

#include <pty.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/screen/fakes_testing.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/board.h"
#include "platform/lines/fake_modem_testing.h"
#include "platform/lines/sim_line.h"
#include "platform/dos/scratch_dir_testing.h"
#include "platform/loop/wake_sources.h"
#include "platform/loop/event_loop.h"
#include "platform/setup/machine_setup.h"
#include "platform/screen/screen_kit.h"

namespace platform {
namespace {

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint16_t kLcr = kBase + 3, kMcr = kBase + 4, kMsr = kBase + 6;

// COM1 with a pseudo-terminal behind it as its device.
class HostLineTest : public ::testing::Test {
 protected:
  HostLineTest() {
    ResetMachine();
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    path_ = ::ttyname(slave_);
  }
  ~HostLineTest() override {
    ResetMachine();
    line_.Reset("");
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  void Connect(bool fake_modem = true, const std::string& driver = "") {
    HostSeams seams;
    if (fake_modem) seams.modem = &modem_;
    if (!driver.empty()) {
      modem_.reports = ReportsOfDriver(driver);
      seams.sys_class_tty = LinkTtyDriver(sys_.path(), path_.substr(path_.rfind('/') + 1), driver);
    }
    seams.journal = [](Priority, std::string_view line) { journal_lines.emplace_back(line); };
    journal_lines.clear();
    line_.Reset(path_, seams);
    AttachLine(1, &line_);
  }
  // The monitor's way with RI for ms of the fake clock: a poll once a
  // millisecond, and after each ring found a post-ring wait of 10 s that
  // reads no register. How many rings it found.
  int Rings(std::int64_t ms) {
    int rings = 0;
    for (std::int64_t t = 0; t < ms; ++t) {
      fake.clock.Advance(1);
      ServiceMachine();
      if ((PortIn(kMsr) & 0x40) == 0) continue;
      ++rings;
      for (int i = 0; i < 1000; ++i) {
        fake.clock.Advance(10);
        ServiceMachine();
      }
      t += 10'000;
    }
    return rings;
  }
  // Makes a change at the modem and gives the helper thread, in real time,
  // what it needs to see it: its next wait begun, or for a driver that
  // holds RI, or one sampled by its requests, a few of its looks.
  void Change(const std::function<void()>& change) {
    const long waits = modem_.waits();
    change();
    if (line_.device_watch() == DeviceWatch::kPolled ||
        modem_.reports == FakeKernelModem::Reports::kNotification) {
      ::usleep(300'000);
    } else if (line_.device_watch() == DeviceWatch::kEvents) {
      // A change the driver does not report ends no wait.
      for (int ms = 0; ms < 200 && !(modem_.waits() > waits && modem_.blocked()); ++ms) {
        ::usleep(1000);
      }
    }
  }
  // Waits, in real time, for the helper thread to do its part.
  static bool Eventually(const std::function<bool()>& done) {
    for (int ms = 0; ms < 5000; ++ms) {
      if (done()) return true;
      ::usleep(1000);
    }
    return done();
  }
  // The driver's open (its presence test reads the port first) and set-up:
  // 9600 7E2, DTR, RTS and OUT2.
  void SetUp9600() {
    PortIn(kMcr);
    PortOut(kLcr, 0x80);
    PortOut(kBase, 12);
    PortOut(kBase + 1, 0);
    PortOut(kLcr, 0x1E);
    PortOut(kMcr, 0x0B);
  }
  termios Modes() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }

  static inline std::vector<std::string> journal_lines;
  FakePlatform fake;
  ScratchDir sys_;
  FakeKernelModem modem_;
  HostLine line_;
  int master_ = -1, slave_ = -1;
  std::string path_;
};

TEST_F(HostLineTest, WritesOpenNothingTheFirstReadOpensTheDevice) {
  Connect();
  PortOut(kMcr, 0);
  PortOut(kLcr, 0x03);
  EXPECT_FALSE(line_.open());
  PortIn(kMcr);
  EXPECT_TRUE(line_.open());
  EXPECT_TRUE(line_.failure().empty());
}

TEST_F(HostLineTest, DeviceThatDoesNotOpenLeavesNoUartAndSaysWhy) {
  path_ = "/tmp/bellscan_no_such_modem";
  Connect();
  PortOut(kLcr, 0x03);
  EXPECT_EQ(PortIn(kLcr), 0xFF);
  EXPECT_EQ(PortIn(kMsr), 0xFF);
  EXPECT_EQ(line_.failure(), path_ + ": No such file or directory");
}

struct LineCase {
  const char* name;
  int tiocm;
  std::uint8_t level;
  std::uint8_t rise_delta;
  std::uint8_t fall_delta;
};

class ModemLineTest : public HostLineTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ModemLineTest, DeviceLineReachesItsStatusBitWithItsChange) {
  const LineCase& c = GetParam();
  Connect();
  SetUp9600();
  EXPECT_EQ(PortIn(kMsr), 0x00);
  modem_.SetInputs(c.tiocm);
  EXPECT_EQ(PortIn(kMsr), c.level | c.rise_delta);
  EXPECT_EQ(PortIn(kMsr), c.level) << "a read clears the change bits";
  modem_.SetInputs(0);
  EXPECT_EQ(PortIn(kMsr), c.fall_delta);
}

INSTANTIATE_TEST_SUITE_P(Lines, ModemLineTest,
                         ::testing::Values(LineCase{"Cts", TIOCM_CTS, 0x10, 0x01, 0x01},
                                           LineCase{"Dsr", TIOCM_DSR, 0x20, 0x02, 0x02},
                                           LineCase{"Ri", TIOCM_RNG, 0x40, 0x00, 0x04},
                                           LineCase{"Dcd", TIOCM_CAR, 0x80, 0x08, 0x08}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(HostLineTest, DtrAndRtsFollowTheModemControlRegister) {
  Connect();
  PortIn(kMcr);
  EXPECT_EQ(modem_.raised(), 0) << "the kernel raises them on open; the register says off";
  struct Step {
    std::uint8_t mcr;
    int raised;
  };
  for (const Step& s : {Step{0x0B, TIOCM_DTR | TIOCM_RTS}, Step{0x09, TIOCM_DTR},
                        Step{0x0A, TIOCM_RTS}, Step{0x1B, 0}, Step{0x0B, TIOCM_DTR | TIOCM_RTS}}) {
    PortOut(kMcr, s.mcr);
    EXPECT_EQ(modem_.raised(), s.raised) << "MCR " << int{s.mcr};
  }
}

TEST_F(HostLineTest, UnpluggedModemRingsNoPhantomAndComesBackAsTheDriverLeftIt) {
  Connect();
  SetUp9600();
  modem_.SetInputs(TIOCM_RNG | TIOCM_CAR | TIOCM_DSR);
  EXPECT_EQ(PortIn(kMsr) & 0xF0, 0xE0);

  modem_.Unplug();
  EXPECT_EQ(PortIn(kMsr) & 0xF0, 0x00);
  EXPECT_FALSE(line_.open());
  // Meanwhile something else changes the device's modes.
  termios cooked = Modes();
  cfsetospeed(&cooked, B1200);
  cooked.c_lflag |= ICANON;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked), 0);

  modem_.Plug();
  modem_.ClearRaised();
  for (int ms = 0; ms < 10; ++ms) {
    fake.clock.Advance(10);
    EXPECT_EQ(PortIn(kMsr) & 0x40, 0) << "not tried again within the second";
  }
  EXPECT_FALSE(line_.open());
  fake.clock.Advance(HostLine::kRetryMs);
  EXPECT_EQ(PortIn(kMsr) & 0xF0, 0xE0);
  EXPECT_TRUE(line_.open());
  EXPECT_EQ(modem_.raised(), TIOCM_DTR | TIOCM_RTS);
  const termios back = Modes();
  EXPECT_EQ(cfgetospeed(&back), B9600);
  // A pseudo-terminal keeps no character size or parity enable of its own.
  EXPECT_EQ(back.c_cflag & (CSTOPB | PARODD), CSTOPB);
  EXPECT_EQ(back.c_lflag & ICANON, 0u);
}

TEST_F(HostLineTest, HungUpTerminalReadsAsNoLines) {
  Connect(false);
  SetUp9600();
  ::close(master_);
  master_ = -1;
  // The wait finds the device hung up; the service after it reads that.
  ServiceWakeSources();
  ServiceMachine();
  EXPECT_FALSE(line_.open());
  EXPECT_EQ(PortIn(kMsr), 0x00);
}

// A device lost on its data path (here a hang-up read) in the middle of a
// ring leaves no ring standing: the call it belonged to can end.
TEST_F(HostLineTest, ADeviceThatHangsUpInARingLeavesNoRingStanding) {
  Connect();
  SetUp9600();
  modem_.SetInputs(TIOCM_RNG | TIOCM_CAR | TIOCM_DSR);
  EXPECT_EQ(PortIn(kMsr) & 0x40, 0x40);
  RingTally tally;
  line_.CountRings(tally);
  ASSERT_TRUE(tally.up);
  ::close(master_);
  master_ = -1;
  ServiceWakeSources();
  ServiceMachine();
  EXPECT_FALSE(line_.open());
  EXPECT_FALSE(line_.Trouble().empty()) << "told";
  EXPECT_EQ(PortIn(kMsr) & 0x40, 0);
  line_.CountRings(tally);
  EXPECT_FALSE(tally.up);
  fake.clock.Advance(10 * HostLine::kRetryMs);
  ServiceMachine();
  line_.CountRings(tally);
  EXPECT_FALSE(tally.up) << "nor while it stays away";
}

TEST_F(HostLineTest, TerminalWithoutModemLinesWorksWithNoLinesActive) {
  Connect(false);  // the real ioctls: a pseudo-terminal has no modem lines
  SetUp9600();
  EXPECT_TRUE(line_.open());
  EXPECT_EQ(PortIn(kMsr), 0x00);
  EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(Modes())), B9600);
  PortOut(kBase, 'A');
  char got = 0;
  EXPECT_EQ(::read(master_, &got, 1), 1);
  EXPECT_EQ(got, 'A');
}

TEST_F(HostLineTest, DroppingDtrAndRtsLetsTheDeviceGoRaisingThemTakesItBack) {
  Connect();
  SetUp9600();
  std::string why;
  EXPECT_EQ(OpenModemDevice(path_, ConsolePaths{}, why), -1);
  EXPECT_EQ(why, path_ + ": device is in use");
  PortOut(kMcr, 0x00);
  EXPECT_FALSE(line_.open());
  const int other = OpenModemDevice(path_, ConsolePaths{}, why);
  EXPECT_GE(other, 0) << why;
  CloseModemDevice(other);
  PortOut(kMcr, 0x0B);
  EXPECT_TRUE(line_.open());
}

struct DriverCase {
  const char* driver;
  DriverKind kind;
  DeviceWatch watch;
};

void PrintTo(const DriverCase& c, std::ostream* out) { *out << c.driver; }

class DriverKindTest : public HostLineTest, public ::testing::WithParamInterface<DriverCase> {};

// The driver, read from the system's tty class as the kernel lays it out,
// says how the device is watched: a helper thread in TIOCMIWAIT for those
// whose waits report RI, one that samples for those whose every request
// may block, sampling here for the rest.
TEST_P(DriverKindTest, TheDriverChoosesHowTheDeviceIsWatched) {
  Connect(true, GetParam().driver);
  SetUp9600();
  EXPECT_EQ(line_.driver_kind(), GetParam().kind);
  EXPECT_EQ(line_.device_watch(), GetParam().watch);
  const bool helped = GetParam().watch != DeviceWatch::kSampled;
  EXPECT_EQ(line_.HowWatched(), helped ? Line::Watch::kWakes : Line::Watch::kSampled);
  EXPECT_EQ(line_.waiting(), helped);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverKindTest,
    ::testing::Values(DriverCase{"cdc_acm", DriverKind::kLatched, DeviceWatch::kEvents},
                      DriverCase{"ftdi_sio", DriverKind::kBothEdges, DeviceWatch::kEvents},
                      DriverCase{"pl2303", DriverKind::kBothEdges, DeviceWatch::kEvents},
                      DriverCase{"ch341-uart", DriverKind::kBothEdges, DeviceWatch::kEvents},
                      // No driver the kernel has is called that.
                      DriverCase{"ch341", DriverKind::kUnknown, DeviceWatch::kSampled},
                      DriverCase{"f81232", DriverKind::kTrailingEdgeHidden, DeviceWatch::kEvents},
                      DriverCase{"serial8250", DriverKind::kTrailingEdge, DeviceWatch::kSampled},
                      DriverCase{"serial", DriverKind::kTrailingEdge, DeviceWatch::kSampled},
                      DriverCase{"ti_usb_3410_5052_2", DriverKind::kTrailingEdge,
                                 DeviceWatch::kSampled},
                      DriverCase{"f81534", DriverKind::kTrailingEdge, DeviceWatch::kPolled},
                      DriverCase{"option1", DriverKind::kLatchedNoCount, DeviceWatch::kSampled},
                      DriverCase{"cp210x", DriverKind::kControlRequest, DeviceWatch::kPolled},
                      DriverCase{"some_new_driver", DriverKind::kUnknown, DeviceWatch::kSampled}),
    [](const auto& p) {
      std::string name = p.param.driver;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

// A ring as each kind of driver reports it, through the monitor's way of
// polling RI: held for a while, then over; then one that came and went
// between two looks.
struct RingCase {
  const char* driver;
  int at_start;  // rings found while RI is held
  int at_end;    // rings found once it has fallen
  int short_ring;
};

void PrintTo(const RingCase& c, std::ostream* out) { *out << c.driver; }

class RingKindTest : public HostLineTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(RingKindTest, ARingIsOneRecordWhenItsDriverTells) {
  const RingCase& c = GetParam();
  Connect(true, c.driver);
  SetUp9600();
  Change([&] { modem_.SetInputs(TIOCM_DSR | TIOCM_CAR); });
  RingTally before;
  EXPECT_TRUE(line_.CountRings(before));
  EXPECT_EQ(Rings(200), 0) << "a ring before any";
  Change([&] { modem_.SetInputs(TIOCM_DSR | TIOCM_CAR | TIOCM_RNG); });
  EXPECT_EQ(Rings(2000), c.at_start) << "while RI is held";
  Change([&] { modem_.SetInputs(TIOCM_DSR | TIOCM_CAR); });
  EXPECT_EQ(Rings(2000), c.at_end) << "once it fell";
  Change([&] { modem_.PulseRing(); });
  EXPECT_EQ(Rings(2000), c.short_ring) << "a ring between two looks";
  EXPECT_TRUE(line_.open());
  RingTally after;
  EXPECT_TRUE(line_.CountRings(after));
  EXPECT_EQ(after.rises - before.rises,
            static_cast<std::uint32_t>(c.at_start + c.at_end + c.short_ring));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RingKindTest,
    ::testing::Values(RingCase{"ftdi_sio", 1, 0, 1}, RingCase{"pl2303", 1, 0, 1},
                      RingCase{"ch341-uart", 1, 0, 1}, RingCase{"serial8250", 1, 0, 1},
                      RingCase{"ti_usb_3410_5052_1", 1, 0, 1}, RingCase{"f81534", 1, 0, 1},
                      // Stamped as it ends: TIOCMGET never shows it.
                      RingCase{"f81232", 0, 1, 1},
                      // Each notification that carries RING is one ring.
                      RingCase{"cdc_acm", 1, 0, 1},
                      // No count: a ring between two looks is not seen.
                      RingCase{"option1", 1, 0, 0}, RingCase{"sierra", 1, 0, 0},
                      RingCase{"cp210x", 1, 0, 0}, RingCase{"some_new_driver", 1, 0, 0}),
    [](const auto& p) {
      std::string name = p.param.driver;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

// A modem that sets RING in one notification and never clears it: the
// held level starts no record after the post-ring wait, for a minute on
// end; the next notification that carries RING is the next ring, where the
// driver counts it.
struct LatchedCase {
  const char* driver;
  int repeated;  // rings found for a second notification carrying RING
};

void PrintTo(const LatchedCase& c, std::ostream* out) { *out << c.driver; }

class LatchedRingTest : public HostLineTest, public ::testing::WithParamInterface<LatchedCase> {};

TEST_P(LatchedRingTest, HeldRingStartsOneRecordInAMinute) {
  Connect(true, GetParam().driver);
  SetUp9600();
  Change([&] { modem_.SetInputs(TIOCM_DSR | TIOCM_CAR | TIOCM_RNG); });
  EXPECT_EQ(Rings(60'000), 1);
  RingTally before;
  line_.CountRings(before);
  Change([&] { modem_.SetInputs(TIOCM_DSR | TIOCM_CAR | TIOCM_RNG); });
  // Counted also where the post-ring wait outlasts it.
  for (int i = 0; i < 100; ++i) ServiceMachine();
  RingTally counted;
  line_.CountRings(counted);
  EXPECT_EQ(counted.rises - before.rises, static_cast<std::uint32_t>(GetParam().repeated));
  Change([&] { modem_.SetInputs(TIOCM_DSR | TIOCM_CAR | TIOCM_RNG); });
  EXPECT_EQ(Rings(2000), GetParam().repeated);
  Change([&] { modem_.SetInputs(TIOCM_DSR | TIOCM_CAR); });
  EXPECT_EQ(Rings(2000), 0);
  Change([&] { modem_.SetInputs(TIOCM_DSR | TIOCM_CAR | TIOCM_RNG); });
  EXPECT_EQ(Rings(2000), 1) << "a ring after RING was cleared";
}

INSTANTIATE_TEST_SUITE_P(Drivers, LatchedRingTest,
                         ::testing::Values(LatchedCase{"cdc_acm", 1}, LatchedCase{"option1", 0},
                                           LatchedCase{"sierra", 0}),
                         [](const auto& p) { return std::string(p.param.driver); });

TEST_F(HostLineTest, LatchedDriverWaitsWhileRiIsOffAndCountsWhileItIsHeld) {
  Connect(true, "cdc_acm");
  SetUp9600();
  ASSERT_TRUE(Eventually([&] { return modem_.blocked(); }));
  Change([&] { modem_.SetInputs(TIOCM_RNG); });
  const long waits = modem_.waits();
  const long counts = modem_.counts_asked();
  ::usleep(350'000);
  EXPECT_FALSE(modem_.blocked()) << "a repeated RING would not end the wait";
  EXPECT_EQ(modem_.waits(), waits);
  EXPECT_GE(modem_.counts_asked() - counts, 2) << "the counts are read while RI is held";
  Change([&] { modem_.SetInputs(0); });
  EXPECT_TRUE(Eventually([&] { return modem_.blocked(); })) << "waits again once RI is off";
}

TEST_F(HostLineTest, DriverThatNeverReportsRiIsRefusedWithItsReason) {
  Connect(true, "mxuport");
  EXPECT_EQ(PortIn(kMsr), 0xFF);
  EXPECT_FALSE(line_.open());
  EXPECT_EQ(line_.failure(),
            path_ + ": its driver, mxuport, never reports the ring indicator, so no ring could be "
                    "seen");
  std::string why;
  const int fd = OpenModemDevice(path_, ConsolePaths{}, why);
  EXPECT_GE(fd, 0) << "held though refused: " << why;
  CloseModemDevice(fd);
}

// cp210x asks the device for every input and output by a control request,
// which a wedged device holds up to the USB time-out: all of them are made
// by the helper thread, and what they fail with is a device lost.
struct WedgeCase {
  const char* name;
  int err;
};

void PrintTo(const WedgeCase& c, std::ostream* out) { *out << c.name; }

class WedgedDeviceTest : public HostLineTest, public ::testing::WithParamInterface<WedgeCase> {};

TEST_P(WedgedDeviceTest, RequestsWaitOnTheHelperThreadAndTheirFailureLosesTheDevice) {
  modem_.request_timeout_ms = 2000;
  Connect(true, "cp210x");
  SetUp9600();
  EXPECT_TRUE(Eventually([&] { return modem_.raised() == (TIOCM_DTR | TIOCM_RTS); }));
  EXPECT_TRUE(Eventually([&] { return cfgetospeed(&static_cast<const termios&>(Modes())) == B9600; }));
  modem_.SetInputs(TIOCM_RNG);
  EXPECT_TRUE(Eventually([&] { return (PortIn(kMsr) & 0x40) != 0; }));
  PortOut(kMcr, 0x09);
  EXPECT_TRUE(Eventually([&] { return modem_.raised() == TIOCM_DTR; }));

  modem_.BlockRequests();
  ASSERT_TRUE(Eventually([&] { return modem_.request_blocked(); }));
  for (int i = 0; i < 100; ++i) {
    EXPECT_NE(PortIn(kMsr) & 0x40, 0) << "the last sample";
    ServiceMachine();
  }
  PortOut(kMcr, 0x0B);
  PortOut(kLcr, 0x03);
  EXPECT_EQ(modem_.requests_from(std::this_thread::get_id()), 0)
      << "a request on the program's thread";
  modem_.ReleaseRequests(GetParam().err);
  EXPECT_TRUE(Eventually([&] {
    PortIn(kMsr);
    return !line_.open();
  }));
  EXPECT_EQ(line_.Trouble(), path_ + ": " + std::strerror(GetParam().err));
  EXPECT_EQ(modem_.requests_from(std::this_thread::get_id()), 0);
}

INSTANTIATE_TEST_SUITE_P(Errors, WedgedDeviceTest,
                         ::testing::Values(WedgeCase{"Etimedout", ETIMEDOUT},
                                           WedgeCase{"Eproto", EPROTO},
                                           WedgeCase{"Eshutdown", ESHUTDOWN},
                                           WedgeCase{"Enodev", ENODEV}, WedgeCase{"Eio", EIO},
                                           WedgeCase{"Enxio", ENXIO}),
                         [](const auto& p) { return std::string(p.param.name); });

// A driver that does not let the helper thread go when signalled (one that
// sleeps uninterruptibly, or a queue of pending signals that is full): the
// program stops waiting for it after about a second of its own timers,
// having signalled it with growing pauses, and says the device may stay
// held; the thread lets the device go once the driver returns.
struct StuckCase {
  const char* name;
  int interrupt_error;
  long most_signals;
};

void PrintTo(const StuckCase& c, std::ostream* out) { *out << c.name; }

class StuckWaitTest : public HostLineTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckWaitTest, StopsWaitingAfterASecondAndTheDeviceIsLetGoLater) {
  modem_.uninterruptible_wait = true;
  modem_.interrupt_error = GetParam().interrupt_error;
  Connect(true, "cdc_acm");
  SetUp9600();
  ASSERT_TRUE(Eventually([&] { return modem_.blocked(); }));
  const std::int64_t start = fake.clock.MonotonicNs();
  PortOut(kMcr, 0x00);  // the driver lets the port go
  EXPECT_FALSE(line_.open());
  EXPECT_FALSE(line_.waiting());
  ASSERT_TRUE(line_.stopping()) << "the thread was waited for on the program's thread";
  TheLoop().RunUntil([&] { return !line_.stopping(); }, start + 5 * kNsPerSecond);
  EXPECT_FALSE(line_.stopping());
  const std::int64_t waited_ms = (fake.clock.MonotonicNs() - start) / kNsPerMs;
  EXPECT_GE(waited_ms, 900);
  EXPECT_LE(waited_ms, 1100);
  EXPECT_LE(modem_.interrupts_sent(), GetParam().most_signals);
  EXPECT_TRUE(line_.left_in_driver());
  ASSERT_EQ(journal_lines.size(), 1u);
  EXPECT_EQ(journal_lines[0], path_ +
                                  ": the driver did not let this program's helper thread go "
                                  "within 1 s; the device may stay held until the driver returns");

  PortOut(kMcr, 0x0B);  // taken back while the thread still holds it
  EXPECT_FALSE(line_.open());
  EXPECT_EQ(line_.failure(), path_ +
                                 ": device is in use (perhaps still by this program, whose helper "
                                 "thread the driver has not let go)");
  modem_.ReleaseWait();
  EXPECT_TRUE(Eventually([&] { return !line_.left_in_driver(); }));
  std::string why;
  const int fd = OpenModemDevice(path_, ConsolePaths{}, why);
  EXPECT_GE(fd, 0) << why;
  CloseModemDevice(fd);
}

INSTANTIATE_TEST_SUITE_P(Drivers, StuckWaitTest,
                         ::testing::Values(StuckCase{"Uninterruptible", 0, 12},
                                           StuckCase{"SignalQueueFull", EAGAIN, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(HostLineTest, EventDriverShowsARingAtItsStartWithoutLookingInBetween) {
  Connect(true, "pl2303");
  SetUp9600();
  ASSERT_TRUE(Eventually([&] { return modem_.blocked(); }));
  const long gets = modem_.gets();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(PortIn(kMsr) & 0x40, 0);
  EXPECT_EQ(modem_.gets(), gets) << "nothing changed, so the device was not asked";
  modem_.SetInputs(TIOCM_RNG);
  EXPECT_TRUE(Eventually([&] { return (PortIn(kMsr) & 0x40) != 0; })) << "RI did not show";
  EXPECT_NE(PortIn(kMsr) & 0x40, 0) << "RI held shows at every look";
}

TEST_F(HostLineTest, ShortRingBetweenTwoLooksIsCountedAndShowsOnceWhileFresh) {
  Connect(true, "ftdi_sio");
  SetUp9600();
  ASSERT_TRUE(Eventually([&] { return modem_.blocked(); }));
  // Up and down again before anyone looked: only TIOCGICOUNT knows.
  modem_.PulseRing();
  ASSERT_TRUE(Eventually([&] { return (PortIn(kMsr) & 0x40) != 0; })) << "the ring was lost";
  EXPECT_EQ(PortIn(kMsr) & 0x44, 0x04) << "it shows once, then as its trailing edge";

  // A short ring found while the machine moves on without polling (a
  // post-ring wait) is stale by the next poll.
  ASSERT_TRUE(Eventually([&] { return modem_.blocked(); }));
  const long waits = modem_.waits();
  modem_.PulseRing();
  ASSERT_TRUE(Eventually([&] { return modem_.waits() > waits && modem_.blocked(); }));
  for (int i = 0; i < 8; ++i) ServiceMachine();
  EXPECT_EQ(PortIn(kMsr) & 0x40, 0);
}

TEST_F(HostLineTest, TrailingEdgeDriverIsSampledOncePerMillisecond) {
  Connect(true, "serial8250");
  SetUp9600();
  ServeMachineInWaits();
  const long gets = modem_.gets();
  const std::int64_t slept = fake.clock.slept_ms;
  // A poll cycle: a look at RI and a wait of a millisecond, 100 times.
  for (int i = 0; i < 100; ++i) {
    PortIn(kMsr);
    DelayMs(1);
  }
  EXPECT_EQ(modem_.gets() - gets, 100) << "one TIOCMGET per sample, nothing else";
  EXPECT_EQ(fake.clock.slept_ms - slept, 100);
  EXPECT_EQ(fake.clock.sleeps, 100);
  EXPECT_EQ(modem_.waits(), 0);
  EXPECT_EQ(modem_.counts_asked(), 0);
}

// Between samples the waits look at a sampled device themselves: a look
// that finds the inputs as the UART saw them says so; one that finds a
// change says so once, and its sample is the UART's next one in the same
// millisecond, so a ring that is gone again by then is still seen, and
// counted once. Only a device sampled here, with nothing of its own to hand
// on, is looked at so.
TEST_F(HostLineTest, SampledDeviceIsLookedAtBetweenSamplesAndAChangeIsSeenOnce) {
  Connect(true, "serial8250");
  SetUp9600();
  ServiceMachine();  // finds nothing to read: the device is watched again
  PortIn(kMsr);
  const long gets = modem_.gets();
  EXPECT_TRUE(line_.LooksUnchanged());
  EXPECT_TRUE(line_.LooksUnchanged());
  EXPECT_EQ(modem_.gets() - gets, 2) << "one TIOCMGET a look";

  modem_.SetInputs(TIOCM_RNG | TIOCM_DSR);
  EXPECT_FALSE(line_.LooksUnchanged());
  modem_.SetInputs(TIOCM_DSR);  // gone before the UART's sample
  EXPECT_EQ(PortIn(kMsr) & 0x60, 0x60) << "RI, as the look found it, and DSR";
  RingTally tally;
  ASSERT_TRUE(line_.CountRings(tally));
  EXPECT_EQ(tally.rises, 1u);
  EXPECT_EQ(PortIn(kMsr) & 0x44, 0x04) << "the next sample reads the device: RI's trailing edge";

  // Bytes from the device are for the machine's service.
  ASSERT_EQ(::write(master_, "RING\r\n", 6), 6);
  TheLoop().RunReady();
  EXPECT_FALSE(line_.LooksUnchanged());
  ServiceMachine();
  EXPECT_FALSE(line_.LooksUnchanged()) << "until the receiver has taken them all";
}

TEST_F(HostLineTest, DeviceWatchedByItsDriversReportsIsNotLookedAt) {
  Connect(true, "ftdi_sio");
  SetUp9600();
  ASSERT_TRUE(Eventually([&] { return modem_.blocked(); }));
  ServiceMachine();
  const long gets = modem_.gets();
  EXPECT_FALSE(line_.LooksUnchanged());
  EXPECT_EQ(modem_.gets(), gets);
}

// A poll cycle on a sampled device as the monitor makes it: a look at RI,
// then a wait allowed the rest of the cycle. The wait looks at the device
// once a millisecond and ends at the first change, so the poll after it
// sees the ring at its time.
TEST_F(HostLineTest, TrailingEdgeDriverIsLookedAtByTheWaitsOncePerMillisecond) {
  Connect(true, "serial8250");
  SetUp9600();
  ServeMachineInWaits();
  ServiceMachine();
  for (const std::int64_t ring_at : {std::int64_t{-1}, std::int64_t{37}}) {
    SCOPED_TRACE(ring_at);
    PortIn(kMsr);
    const long gets = modem_.gets();
    const std::int64_t start = fake.clock.MonotonicNs() / kNsPerMs;
    fake.clock.on_sleep = [&] {
      if (fake.clock.MonotonicNs() / kNsPerMs == start + ring_at) {
        modem_.SetInputs(TIOCM_RNG | TIOCM_DSR);
      }
    };
    NothingShowsFor(100);
    DelayMs(1);
    fake.clock.on_sleep = nullptr;
    const std::int64_t took = fake.clock.MonotonicNs() / kNsPerMs - start;
    EXPECT_TRUE(DelaySleptThrough());
    EXPECT_EQ(took, ring_at < 0 ? 100 : ring_at);
    EXPECT_EQ(SkipSleptDelays(1, 99), took - 1);
    EXPECT_LE(modem_.gets() - gets, took + 1) << "about one TIOCMGET a millisecond";
    EXPECT_EQ((PortIn(kMsr) & 0x40) != 0, ring_at >= 0);
  }
}

struct WaitError {
  const char* name;
  int err;
};

void PrintTo(const WaitError& c, std::ostream* out) { *out << c.name; }

class WaitRefusedTest : public HostLineTest, public ::testing::WithParamInterface<WaitError> {};

TEST_P(WaitRefusedTest, FallsBackToSamplingWithoutTryingAgain) {
  modem_.wait_error = GetParam().err;
  Connect(true, "pl2303");
  SetUp9600();
  ASSERT_TRUE(Eventually([&] {
    PortIn(kMsr);
    return line_.device_watch() == DeviceWatch::kSampled;
  }));
  EXPECT_FALSE(line_.waiting());
  EXPECT_EQ(line_.HowWatched(), Line::Watch::kSampled);
  modem_.SetInputs(TIOCM_RNG);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_NE(PortIn(kMsr) & 0x40, 0);
    ServiceMachine();
  }
  EXPECT_EQ(modem_.waits(), 1) << "TIOCMIWAIT was tried again";
}

INSTANTIATE_TEST_SUITE_P(Errors, WaitRefusedTest,
                         ::testing::Values(WaitError{"Einval", EINVAL}, WaitError{"Enotty", ENOTTY},
                                           WaitError{"Eio", EIO}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(HostLineTest, UnplugDuringTheWaitRingsNoPhantomAndComesBackWatchedAgain) {
  Connect(true, "cdc_acm");  // whose TIOCMGET always has CTS
  SetUp9600();
  modem_.SetInputs(TIOCM_DSR | TIOCM_CAR);
  ASSERT_TRUE(Eventually([&] { return (PortIn(kMsr) & 0xF0) == 0xB0 && modem_.blocked(); }));
  modem_.Unplug();
  ASSERT_TRUE(Eventually([&] {
    EXPECT_EQ(PortIn(kMsr) & 0x40, 0) << "a phantom ring";
    return !line_.open();
  }));
  EXPECT_FALSE(line_.waiting());
  EXPECT_EQ(line_.HowWatched(), Line::Watch::kWakes) << "nothing to look at while it is away";
  modem_.PulseRing();  // counted while away
  modem_.Plug();
  fake.clock.Advance(HostLine::kRetryMs);
  EXPECT_EQ(PortIn(kMsr) & 0xF0, 0xB0) << "back, with no ring";
  EXPECT_TRUE(line_.open());
  EXPECT_EQ(line_.device_watch(), DeviceWatch::kEvents);
  EXPECT_TRUE(Eventually([&] { return modem_.blocked(); }));
  EXPECT_EQ(PortIn(kMsr) & 0x40, 0);
}

TEST_F(HostLineTest, ClosingWhileTheThreadWaitsEndsItsWait) {
  modem_.lose_interrupts = 3;  // as if each came just before the ioctl
  Connect(true, "cdc_acm");
  SetUp9600();
  ASSERT_TRUE(Eventually([&] { return modem_.blocked(); }));
  PortOut(kMcr, 0x00);  // the driver lets the port go
  EXPECT_FALSE(line_.open());
  EXPECT_FALSE(line_.waiting());
  EXPECT_FALSE(modem_.blocked());
  EXPECT_EQ(modem_.interrupts(), 1);
}

}  // namespace
}  // namespace platform
