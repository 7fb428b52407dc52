// The platform's half of the program's start-up: the signals, the
// console, the modelled PC moved on after the screen kit's waits, the line
// behind each COM port, and what every end of the program puts back.
// ProgramMain (monitor/program_main.cc), the composition root, calls it
// and builds the program's own objects beside it; a test of the driver or
// a new kind of line plugs in here.
#ifndef BELLSCAN_PLATFORM_SETUP_MACHINE_SETUP_H_
#define BELLSCAN_PLATFORM_SETUP_MACHINE_SETUP_H_

#include <array>
#include <string>
#include <string_view>

#include "platform/lines/host_line.h"
#include "platform/pc/line.h"
#include "platform/pc/registers.h"

namespace platform {

// The signals, the terminal console (when there is a terminal to draw on)
// and the modelled PC, whose hardware moves on in the screen kit's waits.
// No COM port has a line yet. False when there is no screen: standard
// output is not a terminal.
bool SetUpMachine();

// What "/DEV" says, once the options are read and before the driver
// touches a port: empty for /dev/ttyS0 to /dev/ttyS3 behind COM1 to COM4;
// "SIM" (any case) for the simulated line, rung by SIGUSR1 and SIGUSR2 (when
// those cannot be installed, the port fails and says so);
// "rfc2217://host:port" (the scheme in any case) for a port shared over the
// network; a value with a "/" in it is the path of the device; any other
// is a name under /dev. The device stands behind whichever port the
// program uses.
// given says whether "/DEV" was on the line at all: given with an empty
// value (an unquoted path, whose "/" ends the value) names no device, and
// the port then fails with a reason that says so, rather than falling back
// to ttyS. Each line is opened only when the driver first reads its port.
// Returns what stands behind each port, as the user and those told about
// each ring get to know it: this is the one reading of "/DEV".
struct LineChoice {
  // Index 1 to ComPortCount: "SIM", "/dev/ttyUSB0", "rfc2217://host:port",
  // "" when "/DEV" was given empty.
  std::array<std::string, ComPortCount + 1> device;
};
LineChoice ConnectLines(std::string_view dev_option, bool given);

// What the host lines that ConnectLines sets up stand on: the system's
// modem-line calls and tty class unless a start-up of its own (the
// program over fake modem drivers) puts others in first.
void SetHostSeams(const HostSeams& seams);

// The modelled PC's service in the screen kit's waits and keyboard looks,
// as the program has it; tests of the driver call this with lines of their
// own attached.
void ServeMachineInWaits();

// Why COM port (1 to 4) could not be opened, as "device: reason" for the
// user; empty when its device did not fail.
std::string PortFailureReason(int port);

// Why the line behind COM port (1 to 4) does not work just now; empty while
// it works, or when nothing stands behind the port.
std::string LineTrouble(int port);
// True when the lines ConnectLines chose tell the journal themselves when
// they are lost and back (the network's lines do).
bool LinesTellTheirLosses();

// How often RI has risen on the line behind COM port (1 to 4), and
// whether it is up, read without touching the port's registers; nothing
// for a port with no UART.
RingTally RingsOf(int port);

// What ConnectLines calls to have SIGUSR1 and SIGUSR2 ring the simulated
// line: InstallRingSignals unless a test gives another (nullptr: that one
// again). False, with errno set, when the signals cannot be installed.
using RingSignalInstaller = bool (*)();
void SetRingSignalInstaller(RingSignalInstaller install);

// The host line behind COM n, for tests; none for a number that is no COM
// port.
HostLine* HostLineOf(int com);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SETUP_MACHINE_SETUP_H_
