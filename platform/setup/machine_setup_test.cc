/*
 * Drives a simulated PC through port reads and writes and checks how serial lines come to stand
 * behind its COM ports. A Machine takes the user's line option in ConnectLines, and a port gets
 * its line at its first access, so the tests write a modem control register (base + 4) before they
 * look at a line or a failure reason. A modem status (base + 6) of 0xFF is taken as no line behind
 * the port. The board is shared state, so it is reset before and after each test.
 */
#include "platform/setup/machine_setup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/dos/exit.h"
#include "platform/lines/sim_line.h"
#include "platform/pc/board.h"
#include "platform/pc/cpu.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/script_line_testing.h"
#include "platform/screen/screen_kit.h"
#include "platform/screen/fakes_testing.h"

namespace platform {
namespace {

constexpr std::uint16_t kMcr = 0x3FC;
constexpr std::uint16_t kMsr = 0x3FE;

int received = 0;
// Reading 0x3F8 takes the byte out of COM1's receive buffer, and the 0x20 written to port 0x20
// ends the interrupt; until then a PC's interrupt controller holds back further ones on that line.
void TakeByte() {
  PortIn(0x3F8);
  ++received;
  PortOut(0x20, 0x20);
}

TEST(ServeMachineInWaitsTest, WaitsMoveTheMachineOn) {
  FakePlatform fake;
  ResetMachine();
  ServeMachineInWaits();
  ScriptLine line;
  AttachLine(1, &line);
  received = 0;
  SetVector(12, TakeByte);
  PortOut(0x3F9, 0x01);                                           // received-data interrupt
  PortOut(0x21, static_cast<std::uint8_t>(PortIn(0x21) & ~0x10));  // line 4 unmasked
  PortOut(kMcr, 0x08);                                            // OUT2
  line.Inject({1, 2, 3});
  DelayMs(1);
  EXPECT_EQ(received, 3);
  EXPECT_EQ(line.waiting(), 0u);
  // The board was given the address of a local line, so it is reset while that line still lives.
  ResetMachine();
}

// The four lines the program gets, named by "/DEV". No port is read here:
// a line that were read would open its device.
class ConnectLinesTest : public ::testing::Test {
 protected:
  // The member fake is built before this body and destroyed after the destructor's, so both resets
  // run with the fake platform in place.
  ConnectLinesTest() { ResetMachine(); }
  ~ConnectLinesTest() override { ResetMachine(); }
  FakePlatform fake;
};

TEST_F(ConnectLinesTest, OptionNamesThePathOfEveryPortsDevice) {
  struct Case {
    const char* option;
    bool given;
    std::string com1, com4;
  };
  // Without the option COM1 and COM4 have devices of their own; a value gives both the same path.
  // A bare name gains "/dev/", a value with a slash is kept as it is, and an empty value stays
  // empty instead of falling back to the defaults.
  for (const Case& c : {Case{"", false, "/dev/ttyS0", "/dev/ttyS3"},
                        Case{"", true, "", ""},
                        Case{"ttyUSB0", true, "/dev/ttyUSB0", "/dev/ttyUSB0"},
                        Case{"/tmp/my modem", true, "/tmp/my modem", "/tmp/my modem"},
                        Case{"serial/by-id/x", true, "serial/by-id/x", "serial/by-id/x"}}) {
    ResetMachine();
    Machine machine;
    const LineChoice choice = machine.ConnectLines(c.option, c.given);
    EXPECT_EQ(machine.HostLineOf(1)->path(), c.com1) << c.option;
    EXPECT_EQ(machine.HostLineOf(4)->path(), c.com4) << c.option;
    // What the user and the notifiers are told is the path opened.
    EXPECT_EQ(choice.device[1], c.com1) << c.option;
    EXPECT_EQ(choice.device[4], c.com4) << c.option;
    EXPECT_EQ(ComUart(1)->line(), nullptr) << "no port asked for its line yet";
  }
}

TEST_F(ConnectLinesTest, SimInAnyCaseIsTheSimulatedLine) {
  for (const char* option : {"SIM", "sim", "Sim"}) {
    ResetMachine();
    Machine machine;
    const LineChoice choice = machine.ConnectLines(option, true);
    EXPECT_EQ(choice.device[1], "SIM") << option;
    EXPECT_EQ(choice.device[4], "SIM") << option;
    // The first write to each port is what brings its line in; before it the UART has none.
    PortOut(kMcr, 0);
    PortOut(0x3E8 + 4, 0);
    EXPECT_NE(dynamic_cast<SimLine*>(ComUart(1)->line()), nullptr) << option;
    EXPECT_NE(dynamic_cast<SimLine*>(ComUart(3)->line()), nullptr) << option;
    EXPECT_NE(PortIn(kMsr), 0xFF);
    EXPECT_EQ(machine.PortFailureReason(1), "");
    EXPECT_EQ(machine.HostLineOf(1), nullptr) << "only the lines chosen exist";
  }
}

bool RingSignalsRefused() {
  // errno is set because the failure reason ends with its text, here that of EINVAL.
  errno = EINVAL;
  return false;
}

TEST_F(ConnectLinesTest, SimWhoseSignalsCannotBeInstalledFailsThePortWithTheReason) {
  {
    MachineSeams seams;
    seams.install_ring_signals = RingSignalsRefused;
    Machine machine(std::move(seams));
    machine.ConnectLines("SIM", true);
    PortOut(kMcr, 0);
    EXPECT_EQ(PortIn(kMsr), 0xFF) << "no line stands behind the port";
    EXPECT_EQ(machine.PortFailureReason(1), "SIM: SIGUSR1 and SIGUSR2 cannot ring the line: " +
                                                std::string(std::strerror(EINVAL)));
    EXPECT_EQ(machine.PortFailureReason(5), "");
  }

  // The first Machine is gone and the board reset, so the second, with its default seams, starts
  // with no failure kept.
  ResetMachine();
  Machine machine;
  machine.ConnectLines("SIM", true);
  PortOut(kMcr, 0);
  EXPECT_NE(PortIn(kMsr), 0xFF) << "installed this time";
  EXPECT_EQ(machine.PortFailureReason(1), "");
}

TEST_F(ConnectLinesTest, ANetworkPortIsNamedByItsAddressAsGiven) {
  Machine machine;
  const LineChoice choice = machine.ConnectLines("RFC2217://127.0.0.1:7", true);
  EXPECT_EQ(choice.device[1], "RFC2217://127.0.0.1:7");
  EXPECT_EQ(choice.device[3], "RFC2217://127.0.0.1:7");
  EXPECT_EQ(ComUart(1)->line(), nullptr) << "nothing connects before the port is asked";
  EXPECT_TRUE(machine.LinesTellTheirLosses());
}

TEST_F(ConnectLinesTest, DevWithoutAValueNamesNoDevice) {
  Machine machine;
  machine.ConnectLines("", true);  // "/DEV=/dev/ttyUSB0" unquoted: "/" ends the value
  PortOut(kMcr, 0);
  EXPECT_EQ(PortIn(kMsr), 0xFF);
  EXPECT_EQ(machine.PortFailureReason(1), "/DEV names no device: quote a path, as in /DEV=\"/dev/ttyUSB0\"");
}

TEST_F(ConnectLinesTest, ReasonOfTheFailedPortOnly) {
  Machine machine;
  machine.ConnectLines("bellscan_no_such_modem", true);
  // Only COM2 is touched, so COM1 has no reason to tell although it was given the same device.
  PortOut(0x2F8 + 4, 0);
  EXPECT_EQ(PortIn(0x2F8 + 6), 0xFF);
  EXPECT_EQ(machine.PortFailureReason(2), "/dev/bellscan_no_such_modem: No such file or directory");
  EXPECT_EQ(machine.PortFailureReason(1), "");
  EXPECT_EQ(machine.PortFailureReason(5), "");
  EXPECT_EQ(machine.PortFailureReason(0), "");
  EXPECT_EQ(machine.HostLineOf(0), nullptr) << "no wrap to COM4";
  EXPECT_EQ(machine.HostLineOf(5), nullptr);
  EXPECT_FALSE(machine.LinesTellTheirLosses());
}

// The lines are the Machine's: the board holds none of them once it goes,
// and no end of the program reaches for them (ASan sees a stale reach).
TEST_F(ConnectLinesTest, TheBoardAndTheEndOfTheProgramForgetTheLinesOfAMachineThatWent) {
  {
    Machine machine;
    machine.ConnectLines("SIM", true);
    PortOut(kMcr, 0);
    ASSERT_NE(ComUart(1)->line(), nullptr);
  }
  EXPECT_EQ(ComUart(1)->line(), nullptr);
  // COM3 was not touched while the Machine lived, so a hook left behind for its first use would
  // fire on this write.
  PortOut(0x3E8 + 4, 0x01);
  EXPECT_EQ(PortIn(0x3E8 + 4), 0x01) << "an untouched port is a bare UART again";
  EXPECT_EQ(ComUart(3)->line(), nullptr);

  {
    Machine machine;
    machine.ConnectLines("RFC2217://127.0.0.1:7", true);
    machine.ConnectLines("bellscan_no_such_modem", true);
    PortOut(0x2F8 + 4, 0);
    EXPECT_EQ(PortIn(0x2F8 + 6), 0xFF) << "the lines chosen last stand behind the ports";
    EXPECT_EQ(machine.PortFailureReason(2),
              "/dev/bellscan_no_such_modem: No such file or directory");
    EXPECT_FALSE(machine.LinesTellTheirLosses());
  }
  // Both Machines are gone by now, so an exit action that still held one of their lines would
  // touch freed memory.
  RunExitActions();
}

}  // namespace
}  // namespace platform
