#include "platform/lines/host_line.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/screen/fakes_testing.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/board.h"
#include "platform/lines/sim_line.h"
#include "platform/dos/wake_sources.h"

namespace platform {
namespace {

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint16_t kLcr = kBase + 3, kMcr = kBase + 4, kMsr = kBase + 6;

// A modem on the other end of the modem-line ioctls that can be unplugged.
class FakeModem final : public ModemControl {
 public:
  int Get(int, int& bits) override {
    bits = lines;
    return fail;
  }
  int Raise(int, int bits) override {
    if (fail == 0) raised |= bits;
    return fail;
  }
  int Drop(int, int bits) override {
    if (fail == 0) raised &= ~bits;
    return fail;
  }
  int lines = 0;   // TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CAR
  int raised = 0;  // TIOCM_DTR, TIOCM_RTS as last set
  int fail = 0;    // errno every call gives, 0 for none
};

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
  void Connect(bool fake_modem = true) {
    HostSeams seams;
    if (fake_modem) seams.modem = &modem_;
    line_.Reset(path_, seams);
    AttachLine(1, &line_);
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
  FakeModem modem_;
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
  modem_.lines = c.tiocm;
  EXPECT_EQ(PortIn(kMsr), c.level | c.rise_delta);
  EXPECT_EQ(PortIn(kMsr), c.level) << "a read clears the change bits";
  modem_.lines = 0;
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
  EXPECT_EQ(modem_.raised, 0) << "the kernel raises them on open; the register says off";
  struct Step {
    std::uint8_t mcr;
    int raised;
  };
  for (const Step& s : {Step{0x0B, TIOCM_DTR | TIOCM_RTS}, Step{0x09, TIOCM_DTR},
                        Step{0x0A, TIOCM_RTS}, Step{0x1B, 0}, Step{0x0B, TIOCM_DTR | TIOCM_RTS}}) {
    PortOut(kMcr, s.mcr);
    EXPECT_EQ(modem_.raised, s.raised) << "MCR " << int{s.mcr};
  }
}

TEST_F(HostLineTest, UnpluggedModemRingsNoPhantomAndComesBackAsTheDriverLeftIt) {
  Connect();
  SetUp9600();
  modem_.lines = TIOCM_RNG | TIOCM_CAR | TIOCM_DSR;
  EXPECT_EQ(PortIn(kMsr) & 0xF0, 0xE0);

  modem_.fail = EIO;
  EXPECT_EQ(PortIn(kMsr) & 0xF0, 0x00);
  EXPECT_FALSE(line_.open());
  // Meanwhile something else changes the device's modes.
  termios cooked = Modes();
  cfsetospeed(&cooked, B1200);
  cooked.c_lflag |= ICANON;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked), 0);

  modem_.fail = 0;
  modem_.raised = 0;
  for (int ms = 0; ms < 10; ++ms) {
    fake.clock.Advance(10);
    EXPECT_EQ(PortIn(kMsr) & 0x40, 0) << "not tried again within the second";
  }
  EXPECT_FALSE(line_.open());
  fake.clock.Advance(HostLine::kRetryMs);
  EXPECT_EQ(PortIn(kMsr) & 0xF0, 0xE0);
  EXPECT_TRUE(line_.open());
  EXPECT_EQ(modem_.raised, TIOCM_DTR | TIOCM_RTS);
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

}  // namespace
}  // namespace platform
