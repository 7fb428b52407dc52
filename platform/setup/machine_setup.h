// The platform's half of the program's start-up: the signals, the
// console, the modelled PC moved on after the screen kit's waits, the lines
// behind the COM ports, and what every end of the program puts back.
// ProgramMain (monitor/program_main.cc), the composition root, owns the
// Machine for the whole run, builds the program's own objects beside it and
// hands them in; a start-up of its own (the benchmark's) or a test gives the
// Machine the seams its lines stand on. A new kind of line plugs in here.
#ifndef BELLSCAN_PLATFORM_SETUP_MACHINE_SETUP_H_
#define BELLSCAN_PLATFORM_SETUP_MACHINE_SETUP_H_

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/journal.h"
#include "platform/lines/host_line.h"
#include "platform/lines/remote_line.h"
#include "platform/lines/sim_line.h"
#include "platform/pc/line.h"
#include "platform/pc/registers.h"

namespace platform {

// What "/DEV" chose, as the user and those told about each ring get to
// know it: this is the one reading of "/DEV".
struct LineChoice {
  // Index 1 to ComPortCount: "SIM", "/dev/ttyUSB0", "rfc2217://host:port",
  // "" when "/DEV" was given empty.
  std::array<std::string, ComPortCount + 1> device;
};
// What "/DEV" names behind each port, as Machine::ConnectLines names it,
// without setting up any line (for what only needs the names: the report's
// look for a monitor's logs).
LineChoice NameLines(std::string_view dev_option, bool given);

// What the lines stand on: the system's unless a start-up of its own (the
// program over fake modem drivers) or a test gives others.
struct MachineSeams {
  // The host lines' modem-line calls and tty class; a journal of the
  // seams' own, or none (then the Machine's: the journal when there is no
  // screen).
  HostSeams host;
  // Has SIGUSR1 and SIGUSR2 ring the simulated line. False, with errno
  // set, when the signals cannot be installed.
  std::function<bool()> install_ring_signals = InstallRingSignals;
};

// The PC the program runs on and the lines behind its ports, of the one
// kind "/DEV" chose; only that kind exists. The board asks the Machine for
// a port's line, and every end of the program has the Machine let go of
// them, while it stands. One Machine at a time; it outlives the driver's
// use of the ports.
class Machine {
 public:
  explicit Machine(MachineSeams seams = {});
  // The board forgets the lines and the end of the program this Machine.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The signals, the terminal console (when there is a terminal to draw
  // on) and the modelled PC, whose hardware moves on in the screen kit's
  // waits. No COM port has a line yet. False when there is no screen:
  // standard output is not a terminal.
  bool SetUp();

  // What "/DEV" says, once the options are read and before the driver
  // touches a port: empty for /dev/ttyS0 to /dev/ttyS3 behind COM1 to COM4;
  // "SIM" (any case) for the simulated line, rung by SIGUSR1 and SIGUSR2
  // (when those cannot be installed, the port fails and says so);
  // "rfc2217://host:port" (the scheme in any case) for a port shared over
  // the network; a value with a "/" in it is the path of the device; any
  // other is a name under /dev. The device stands behind whichever port
  // the program uses.
  // given says whether "/DEV" was on the line at all: given with an empty
  // value (an unquoted path, whose "/" ends the value) names no device, and
  // the port then fails with a reason that says so, rather than falling
  // back to ttyS. Each line is opened only when the driver first reads its
  // port. Called again, it first forgets the lines it chose before.
  LineChoice ConnectLines(std::string_view dev_option, bool given);

  // Why COM port (1 to 4) could not be opened, as "device: reason" for the
  // user; empty when its device did not fail.
  std::string PortFailureReason(int port) const;
  // True when the lines chosen tell the journal themselves when they are
  // lost and back (the network's lines do).
  bool LinesTellTheirLosses() const { return remote_lines_ != nullptr; }

  // The host line behind COM n, for tests; none for a number that is no
  // COM port, or when the lines are not the host's.
  HostLine* HostLineOf(int com);

 private:
  Line* LineOf(int com);
  // The board and the end of the program forget the lines, which go.
  void ForgetLines();
  // What every end of the program puts back: the host devices as they
  // were, the network's connections closed.
  void LetGo();
  // Without a screen, what happens to a port's line goes to the journal;
  // on a screen it would tear the monitor.
  void JournalLine(Priority priority, std::string_view line) const;

  MachineSeams seams_;
  bool has_screen_ = false;
  std::unique_ptr<std::array<HostLine, ComPortCount>> host_lines_;
  std::unique_ptr<std::array<SimLine, ComPortCount>> sim_lines_;
  std::unique_ptr<std::array<RemoteLine, ComPortCount>> remote_lines_;
  // Why the simulated line cannot ring; empty while it can.
  std::string sim_failure_;
};

// The modelled PC's service in the screen kit's waits and keyboard looks,
// as the program has it; tests of the driver call this with lines of their
// own attached.
void ServeMachineInWaits();

// Why the line behind COM port (1 to 4) does not work just now; empty while
// it works, or when nothing stands behind the port.
std::string LineTrouble(int port);
// How often RI has risen on the line behind COM port (1 to 4), and
// whether it is up, read without touching the port's registers; nothing
// for a port with no UART.
RingTally RingsOf(int port);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SETUP_MACHINE_SETUP_H_
