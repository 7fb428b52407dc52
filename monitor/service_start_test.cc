/*
 * Checks the log path built from a directory and a device name. Each row of the table at the end
 * runs through one parameterized test, which compares the whole path.
 */
#include <string>

#include <gtest/gtest.h>

#include "monitor/monitor.h"

namespace {

struct LogNameCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* dir;
  const char* device;
  const char* log;
};

class LogInDirectoryTest : public testing::TestWithParam<LogNameCase> {};

// What an admin finds under /var/log/bellscan: a name that needs no
// quoting, one per modem, whatever the device is called.
TEST_P(LogInDirectoryTest, NamesTheDeviceReadably) {
  EXPECT_EQ(LogInDirectory(GetParam().dir, GetParam().device), GetParam().log);
}

// "/dev/../etc/x" loses "/dev/" and its remaining slashes become "_", giving ".._etc_x.log" inside
// the directory. "/srv/" gets no second slash, and the two UTF-8 bytes after "t" become two
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, LogInDirectoryTest,
    testing::Values(
        LogNameCase{"UsbModem", "/var/log/bellscan", "/dev/ttyUSB0", "/var/log/bellscan/ttyUSB0.log"},
        LogNameCase{"PiUart", "/var/log/bellscan", "/dev/ttyAMA0", "/var/log/bellscan/ttyAMA0.log"},
        LogNameCase{"ById", "/var/log/bellscan",
                    "/dev/serial/by-id/usb-USRobotics_USR5637_56K_Faxmodem-if00",
                    "/var/log/bellscan/serial_by-id_usb-USRobotics_USR5637_56K_Faxmodem-if00.log"},
        LogNameCase{"Remote", "/var/log/bellscan", "rfc2217://hall-board:2217",
                    "/var/log/bellscan/rfc2217___hall-board_2217.log"},
        LogNameCase{"RemoteV6", "/var/log/bellscan", "rfc2217://[2001:db8::7]:7000",
                    "/var/log/bellscan/rfc2217____2001_db8__7__7000.log"},
        LogNameCase{"Sim", "logs", "SIM", "logs/SIM.log"},
        LogNameCase{"PathOutsideDev", "/srv/", "/home/me/pty 1", "/srv/_home_me_pty_1.log"},
        LogNameCase{"NoEscapeUpwards", "/var/log/bellscan", "/dev/../etc/x",
                    "/var/log/bellscan/.._etc_x.log"},
        LogNameCase{"Utf8Replaced", "d", "/dev/t\xc3\xbc", "d/t__.log"}),
    [](const testing::TestParamInfo<LogNameCase>& param) { return std::string(param.param.name); });

}  // namespace
