#include "platform/lines/host_line.h"

#include <pty.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/screen/fakes_testing.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/board.h"
#include "platform/lines/fake_modem_testing.h"
#include "platform/lines/sim_line.h"
#include "platform/dos/scratch_dir_testing.h"
#include "platform/loop/wake_sources.h"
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
      // The system's tty class as it names the pseudo-terminal's driver.
      const std::string name = path_.substr(path_.rfind('/') + 1);
      const std::string device = sys_.File(name) + "/device";
      EXPECT_EQ(::mkdir(sys_.File(name).c_str(), 0755), 0);
      EXPECT_EQ(::mkdir(device.c_str(), 0755), 0);
      EXPECT_EQ(::symlink(("../../../bus/drivers/" + driver).c_str(), (device + "/driver").c_str()), 0);
      seams.sys_class_tty = sys_.path();
    }
    line_.Reset(path_, seams);
    AttachLine(1, &line_);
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
  DeviceWatch watch;
};

void PrintTo(const DriverCase& c, std::ostream* out) { *out << c.driver; }

class DriverKindTest : public HostLineTest, public ::testing::WithParamInterface<DriverCase> {};

// The driver, read from the system's tty class, says how the device is
// watched: a helper thread for those that report every change, sampling
// for the 8250 family (RI only as it ends), cp210x (no TIOCMIWAIT) and any
// driver not known.
TEST_P(DriverKindTest, TheDriverChoosesHowTheDeviceIsWatched) {
  Connect(true, GetParam().driver);
  SetUp9600();
  EXPECT_EQ(line_.device_watch(), GetParam().watch);
  const bool events = GetParam().watch == DeviceWatch::kEvents;
  EXPECT_EQ(line_.HowWatched(), events ? Line::Watch::kWakes : Line::Watch::kSampled);
  EXPECT_EQ(line_.waiting(), events);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverKindTest,
    ::testing::Values(DriverCase{"cdc_acm", DeviceWatch::kEvents},
                      DriverCase{"ftdi_sio", DeviceWatch::kEvents},
                      DriverCase{"pl2303", DeviceWatch::kEvents},
                      DriverCase{"serial8250", DeviceWatch::kSampled},
                      DriverCase{"cp210x", DeviceWatch::kSampled},
                      DriverCase{"some_new_driver", DeviceWatch::kSampled}),
    [](const auto& p) { return std::string(p.param.driver); });

TEST_F(HostLineTest, EventDriverShowsARingAtItsStartWithoutLookingInBetween) {
  Connect(true, "cdc_acm");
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
  Connect(true, "cdc_acm");
  SetUp9600();
  modem_.SetInputs(TIOCM_DSR | TIOCM_CAR);
  ASSERT_TRUE(Eventually([&] { return (PortIn(kMsr) & 0xF0) == 0xA0 && modem_.blocked(); }));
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
  EXPECT_EQ(PortIn(kMsr) & 0xF0, 0xA0) << "back, with no ring";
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
