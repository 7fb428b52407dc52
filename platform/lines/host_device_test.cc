/*
 * Checks the translation of a UART's divisor and line control value into termios settings, the
 * wording of open errors, and which devices may be opened and held. The translation and wording
 * tests are pure calls on values and touch no device. The others share a fixture that puts a
 * pseudo-terminal in the place of a serial port and points the console lookup at files in a
 * scratch directory. A console file that a test has not written reads as empty text, so it names
 * no console.
 */
#include "platform/lines/host_device.h"

#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

// The rate is 115200 / divisor, so 2304 stands for 50 bit/s and 12 for 9600.
struct SpeedCase {
  std::uint16_t divisor;
  speed_t speed;
};

class SpeedTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedTest, DivisorGivesTheNearestStandardSpeed) {
  // The base starts at 2400, which no case with a nonzero divisor expects, so a speed left
  // untouched shows up as a failure.
  termios base{};
  cfsetospeed(&base, B2400);
  cfsetispeed(&base, B2400);
  const termios t = LineTermios(base, LineSettings{GetParam().divisor, 0x03});
  EXPECT_EQ(cfgetospeed(&t), GetParam().speed);
  EXPECT_EQ(cfgetispeed(&t), GetParam().speed);
}

// Nearness is a ratio: 23040 is 1.2 times 19200, while 38400 is 1.67 times 23040, so divisor 5
// gives 19200. Divisor 65535 asks for under 2 bit/s and lands on the slowest speed in the table,
// not on B0, which would hang up.
INSTANTIATE_TEST_SUITE_P(Divisors, SpeedTest,
                         ::testing::Values(SpeedCase{2304, B50}, SpeedCase{1047, B110},
                                           SpeedCase{860, B134}, SpeedCase{384, B300},
                                           SpeedCase{96, B1200}, SpeedCase{12, B9600},
                                           SpeedCase{5, B19200},  // 23040 bit/s
                                           SpeedCase{3, B38400}, SpeedCase{2, B57600},
                                           SpeedCase{1, B115200}, SpeedCase{65535, B50},
                                           SpeedCase{0, B2400}),  // no rate: speed kept
                         [](const ::testing::TestParamInfo<SpeedCase>& param) {
                           return "Divisor" + std::to_string(param.param.divisor);
                         });

struct FormatCase {
  std::uint8_t lcr;
  tcflag_t cflag;  // of CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, LineControlGivesTheCharacterFormat) {
  // The comparison is masked because LineTermios also sets CLOCAL, CREAD and HUPCL, which the
  // expected values leave out.
  constexpr tcflag_t kFormat = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  const termios t = LineTermios(termios{}, LineSettings{12, GetParam().lcr});
  EXPECT_EQ(t.c_cflag & kFormat, GetParam().cflag);
}

// Bits 0-1 hold the data bits less 5, bit 2 the longer stop, bit 3 parity on, bit 4 even, bit 5
// stick. So 0x1E is 2 + 5 = 7 data bits, two stop bits and even parity.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatTest,
    ::testing::Values(FormatCase{0x03, CS8}, FormatCase{0x00, CS5}, FormatCase{0x01, CS6},
                      FormatCase{0x1E, CS7 | PARENB | CSTOPB},            // 7E2
                      FormatCase{0x0A, CS7 | PARENB | PARODD},            // 7O1
                      FormatCase{0x2B, CS8 | PARENB | PARODD | CMSPAR},   // mark
                      FormatCase{0x3B, CS8 | PARENB | CMSPAR},            // space
                      FormatCase{0x43, CS8}),                             // break bit: no format
    [](const ::testing::TestParamInfo<FormatCase>& param) {
      static const char kHex[] = "0123456789ABCDEF";
      return std::string("Lcr") + kHex[param.param.lcr >> 4] + kHex[param.param.lcr & 15];
    });

TEST(LineTermiosTest, RawWithoutFlowControlWhateverTheDeviceHad) {
  termios cooked{};
  cooked.c_iflag = ICRNL | IXON | IXOFF | INPCK | ISTRIP | BRKINT;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_cflag = CRTSCTS | CS7 | PARENB;
  const termios t = LineTermios(cooked, LineSettings{384, 0x03});
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | INPCK | ISTRIP | BRKINT), 0u);
  // ONLCR is left out here: LineTermios clears OPOST alone, and without OPOST the other output
  // flags have no effect.
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

// The root group earns no hint. ENOENT has no wording of its own and falls through to strerror.
TEST(OpenErrorTextTest, SaysWhatTheUserCanDo) {
  EXPECT_EQ(OpenErrorText("/dev/ttyUSB0", EACCES, "dialout"),
            "/dev/ttyUSB0: Permission denied (add yourself to the dialout group)");
  EXPECT_EQ(OpenErrorText("/dev/ttyUSB0", EACCES, "root"), "/dev/ttyUSB0: Permission denied");
  EXPECT_EQ(OpenErrorText("/dev/ttyUSB0", EBUSY, ""), "/dev/ttyUSB0: device is in use");
  EXPECT_EQ(OpenErrorText("/dev/ttyUSB0", ENOENT, ""),
            "/dev/ttyUSB0: No such file or directory");
}

// A pseudo-terminal to stand for the device, and console files of our own.
class OpenDeviceTest : public ::testing::Test {
 protected:
  // mkdtemp writes the finished name into its argument, hence the array. dev_dir keeps its
  // default, so names in the active file are looked up as real nodes under /dev.
  OpenDeviceTest() {
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    path_ = ::ttyname(slave_);
    char dir[] = "/tmp/bellscan_dev_XXXXXX";
    EXPECT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    paths_.active = dir_ + "/active";
    paths_.consoles = dir_ + "/consoles";
  }
  ~OpenDeviceTest() override {
    ::close(slave_);
    ::close(master_);
    std::filesystem::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // code under test reads it.
  void Write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }
  // The pty's name as the console files give names: under /dev.
  std::string Name() const { return path_.substr(5); }
  dev_t Rdev() const {
    struct stat st;
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    return st.st_rdev;
  }
  int Open(const std::string& path, std::string& why) { return OpenModemDevice(path, paths_, why); }

  int master_ = -1, slave_ = -1;
  std::string path_, dir_;
  ConsolePaths paths_;
};

TEST_F(OpenDeviceTest, ConsoleIsRefusedByNameByNumberAndThroughALink) {
  const std::string link = dir_ + "/modem";
  std::filesystem::create_symlink(path_, link);
  struct Case {
    std::string active, consoles;
  };
  const std::string number =
      std::to_string(major(Rdev())) + ":" + std::to_string(minor(Rdev()));
  // Each case fills one file and leaves the other empty, so each route must find the device alone.
  // The active file is matched by the node its name leads to, the consoles file by the major:minor
  // ending the line, after the ttyS0 line has been passed over.
  for (const Case& c : {Case{"tty0 " + Name() + "\n", ""},
                        Case{"", "ttyS0                -W- (EC  p a)    4:64\n" + Name() +
                                     "                -W- (E p  )    " + number + "\n"}}) {
    Write(paths_.active, c.active);
    Write(paths_.consoles, c.consoles);
    EXPECT_TRUE(IsSystemConsole(Rdev(), paths_)) << c.active << c.consoles;
    for (const std::string& path : {path_, link}) {
      std::string why;
      EXPECT_EQ(Open(path, why), -1);
      // The link leads to the same device number, but the reason repeats the path as the user gave
      // it.
      EXPECT_EQ(why, path + ": device is the system console");
    }
  }
}

TEST_F(OpenDeviceTest, ForegroundConsoleStandsForEveryVirtualConsole) {
  Write(paths_.active, "tty0\n");
  // Just numbers are compared here, so these consoles need not exist on the machine. Minors 0 to
  // 63 of major 4 are virtual consoles, which puts 4:64 one past the end.
  EXPECT_TRUE(IsSystemConsole(makedev(4, 0), paths_));
  EXPECT_TRUE(IsSystemConsole(makedev(4, 7), paths_));
  EXPECT_FALSE(IsSystemConsole(makedev(4, 64), paths_)) << "ttyS0 is no virtual console";
  EXPECT_FALSE(IsSystemConsole(Rdev(), paths_));
  EXPECT_TRUE(IsSystemConsole(makedev(5, 1), paths_)) << "/dev/console always";
}

TEST_F(OpenDeviceTest, AnythingButATerminalIsRefused) {
  const std::string file = dir_ + "/file";
  Write(file, "x");
  struct Case {
    std::string path, why;
  };
  // /dev/null is a character device, so it passes the first check and is refused by isatty after
  // the open; the other three fail before it.
  for (const Case& c : {Case{dir_ + "/none", dir_ + "/none: No such file or directory"},
                        Case{file, file + ": not a terminal device"},
                        Case{dir_, dir_ + ": not a terminal device"},
                        Case{"/dev/null", "/dev/null: not a terminal device"}}) {
    std::string why;
    EXPECT_EQ(Open(c.path, why), -1) << c.path;
    EXPECT_EQ(why, c.why);
  }
}

TEST_F(OpenDeviceTest, HeldForOneOpenerUntilLetGo) {
  std::string why;
  const int fd = Open(path_, why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_TRUE(why.empty());
  // Either hold gives this text: TIOCEXCL fails the open with EBUSY, and for a privileged user,
  // whom it does not stop, the flock fails with EWOULDBLOCK.
  EXPECT_EQ(Open(path_, why), -1);
  EXPECT_EQ(why, path_ + ": device is in use");
  CloseModemDevice(fd);
  // The fixture's slave_ keeps the terminal open throughout, so closing the descriptor alone would
  // leave the exclusive mark in place; this open depends on CloseModemDevice clearing it first.
  const int again = Open(path_, why);
  EXPECT_GE(again, 0) << why;
  CloseModemDevice(again);
}

}  // namespace
}  // namespace platform
