// The driver on a host device: a pseudo-terminal named as the program's
// "/DEV", behind every port, reached only through the modelled UARTs.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/screen/fakes_testing.h"
#include "platform/dos/scratch_dir_testing.h"
#include "platform/lines/fake_modem_testing.h"
#include "platform/lines/host_line.h"
#include "platform/setup/machine_setup.h"
#include "platform/pc/board.h"
#include "platform/screen/screen_kit.h"
#include "serial/com.h"

namespace {

class HostComTest : public ::testing::Test {
 protected:
  HostComTest() {
    platform::ResetMachine();
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    path_ = ::ttyname(slave_);
  }
  void SetUp() override {
    const std::string driver = Driver();
    platform::MachineSeams seams;
    if (!driver.empty()) {
      // The device as the system names its driver, with the modem-line
      // calls made as that driver makes them.
      modem_.reports = platform::ReportsOfDriver(driver);
      seams.host.modem = &modem_;
      seams.host.sys_class_tty =
          platform::LinkTtyDriver(sys_.path(), path_.substr(path_.rfind('/') + 1), driver);
    }
    machine_ = std::make_unique<platform::Machine>(std::move(seams));
    // As start-up does it: the lines named, then the driver's start.
    platform::ServeMachineInWaits();
    machine_->ConnectLines(path_, true);
    ComInit();
  }
  ~HostComTest() override {
    for (PortNumber port = 1; port <= ComPortCount; ++port) ComClose(port);
    platform::ResetMachine();
    machine_.reset();
    ::close(slave_);
    ::close(master_);
  }
  // The driver the system names for the device; none for a bare
  // pseudo-terminal.
  virtual std::string Driver() const { return ""; }
  platform::HostLine* HostLineOf(int com) { return machine_->HostLineOf(com); }
  std::string PortFailureReason(int port) { return machine_->PortFailureReason(port); }
  termios Modes() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }
  // What the modem end gets within a moment.
  std::string ReadMaster(std::size_t want) {
    std::string got;
    for (int round = 0; round < 100 && got.size() < want; ++round) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Takes what arrives at the port until want bytes are in its buffer.
  std::string ReadPort(PortNumber port, std::size_t want) {
    std::string got;
    for (int round = 0; round < 100 && got.size() < want; ++round) {
      DelayMs(1);  // the machine's service takes the device's bytes in
      while (!(Ports[port].Status & RxEmpty)) got.push_back(static_cast<char>(ComRead(port)));
      if (got.size() < want) ::usleep(2000);
    }
    return got;
  }

  platform::FakePlatform fake;
  platform::ScratchDir sys_;
  platform::FakeKernelModem modem_;
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::unique_ptr<platform::Machine> machine_;
};

struct FormatCase {
  std::int32_t rate;
  std::uint8_t data_bits;
  char parity;
  std::uint8_t stop_bits;
  speed_t speed;
  tcflag_t cflag;  // of PARODD, CMSPAR, CSTOPB: a pty keeps CS8 and no PARENB of its own
};

// The format on a bare pseudo-terminal, and on one named as a cp210x
// device, whose helper thread sets it.
class HostComFormatTest
    : public HostComTest,
      public ::testing::WithParamInterface<std::tuple<FormatCase, const char*>> {
 protected:
  std::string Driver() const override { return std::get<1>(GetParam()); }
};

TEST_P(HostComFormatTest, SetLineReachesTheDevice) {
  const FormatCase& c = std::get<0>(GetParam());
  ASSERT_TRUE(ComOpen(1, 1024, 1024)) << PortFailureReason(1);
  ComSetLine(1, c.rate, c.data_bits, c.parity, c.stop_bits);
  termios t = Modes();
  for (int ms = 0; ms < 2000 && cfgetospeed(&t) != c.speed; ++ms) {
    ::usleep(1000);
    t = Modes();
  }
  EXPECT_EQ(cfgetospeed(&t), c.speed);
  EXPECT_EQ(cfgetispeed(&t), c.speed);
  EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), c.cflag);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), CLOCAL | CREAD);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  if (!Driver().empty()) {
    EXPECT_EQ(HostLineOf(1)->device_watch(), platform::DeviceWatch::kPolled);
    EXPECT_EQ(modem_.requests_from(std::this_thread::get_id()), 0)
        << "a request to the device on the program's thread";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HostComFormatTest,
    ::testing::Combine(
        ::testing::Values(FormatCase{300, 8, 'N', 1, B300, 0}, FormatCase{9600, 8, 'N', 1, B9600, 0},
                          FormatCase{115200, 8, 'N', 1, B115200, 0},
                          FormatCase{134, 8, 'N', 1, B134, 0}, FormatCase{110, 8, 'N', 1, B110, 0},
                          FormatCase{9600, 7, 'E', 2, B9600, CSTOPB},
                          FormatCase{2400, 7, 'O', 1, B2400, PARODD},
                          FormatCase{1200, 8, 'M', 1, B1200, PARODD | CMSPAR},
                          FormatCase{1200, 8, 's', 1, B1200, CMSPAR}),
        ::testing::Values("", "cp210x")),
    // "At9600_7E2": the rate, then data bits, parity as given, stop bits;
    // then the driver named.
    [](const ::testing::TestParamInfo<std::tuple<FormatCase, const char*>>& param) {
      const FormatCase& c = std::get<0>(param.param);
      const std::string driver = std::get<1>(param.param);
      return "At" + std::to_string(c.rate) + "_" + std::to_string(c.data_bits) + c.parity +
             std::to_string(c.stop_bits) + (driver.empty() ? "" : "_" + driver);
    });

TEST_F(HostComTest, BytesGoBothWays) {
  ASSERT_TRUE(ComOpen(1, 1024, 1024));
  ComSetLine(1, 9600, 8, 'N', 1);
  for (char c : std::string("ATZ\r")) ComWrite(1, static_cast<std::uint8_t>(c));
  EXPECT_EQ(ReadMaster(4), "ATZ\r");
  ASSERT_EQ(::write(master_, "OK\r\n\x13\xFF", 6), 6);
  EXPECT_EQ(ReadPort(1, 6), "OK\r\n\x13\xFF") << "raw: nothing taken out or changed";
}

TEST_F(HostComTest, OnlyTheOpenedPortHoldsItsDeviceAndClosingLetsItGo) {
  ASSERT_TRUE(ComOpen(2, 1024, 1024));
  ComSetLine(2, 9600, 8, 'N', 1);
  EXPECT_TRUE(HostLineOf(2)->open());
  for (int com : {1, 3, 4}) EXPECT_FALSE(HostLineOf(com)->open()) << com;
  std::string why;
  EXPECT_EQ(platform::OpenModemDevice(path_, platform::ConsolePaths{}, why), -1);
  EXPECT_EQ(why, path_ + ": device is in use");

  ComClose(2);
  const int fd = platform::OpenModemDevice(path_, platform::ConsolePaths{}, why);
  EXPECT_GE(fd, 0) << why;
  platform::CloseModemDevice(fd);
}

TEST_F(HostComTest, DeviceInUseFailsTheOpenWithItsReason) {
  std::string why;
  const int other = platform::OpenModemDevice(path_, platform::ConsolePaths{}, why);
  ASSERT_GE(other, 0) << why;
  EXPECT_FALSE(ComOpen(1, 1024, 1024));
  EXPECT_EQ(PortFailureReason(1), path_ + ": device is in use");
  platform::CloseModemDevice(other);
}

}  // namespace
