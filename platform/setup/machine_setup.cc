#include "platform/setup/machine_setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/exit.h"
#include "platform/dos/journal.h"
#include "platform/dos/signals.h"
#include "platform/lines/remote_line.h"
#include "platform/lines/sim_line.h"
#include "platform/pc/board.h"
#include "platform/screen/screen_kit.h"
#include "platform/screen/terminal_console.h"
#include "platform/dos/ascii.h"

namespace platform {
namespace {

HostLine host_lines[ComPortCount];
SimLine sim_lines[ComPortCount];
RemoteLine remote_lines[ComPortCount];
bool remote = false;
bool has_screen = false;
RingSignalInstaller ring_signal_installer = InstallRingSignals;
// Why the simulated line cannot ring; empty while it can, or while the
// ports have host lines.
std::string sim_failure;
HostSeams host_seams;

bool IsSim(std::string_view value) { return AsciiEqualIgnoringCase(value, "SIM"); }

void ReleaseHostLines() {
  for (HostLine& line : host_lines) line.SetDevice(line.path());
}

void ShutRemoteLines() {
  for (RemoteLine& line : remote_lines) line.Shut();
}

// Without a screen, what happens to a remote port's connection goes to the
// journal; on a screen it would tear the monitor.
void JournalLine(Priority priority, std::string_view line) {
  if (!has_screen) Journal(priority, line);
}

Line* HostLineFactory(int com) { return HostLineOf(com); }
Line* RemoteLineFactory(int com) { return IsComPort(com) ? &remote_lines[com - 1] : nullptr; }
// A simulated line that no signal can ring is no line: the port fails and
// says why.
Line* SimLineFactory(int com) {
  return IsComPort(com) && sim_failure.empty() ? &sim_lines[com - 1] : nullptr;
}

}  // namespace

bool SetUpMachine() {
  InstallStopSignals(NoteWindowResize);
  // Before the terminal changes: whatever signal stops or ends the program
  // from now on gives it back first.
  InstallReleaseSignals(ReleaseProgramTerminal, NoteProgramContinued);
  const bool screen = StartTerminalConsole();
  has_screen = screen;
  StartMachine();
  ServeMachineInWaits();
  return screen;
}

LineChoice ConnectLines(std::string_view dev_option, bool given) {
  LineChoice choice;
  sim_failure.clear();
  remote = false;
  if (IsSim(dev_option)) {
    for (std::string& device : choice.device) device = "SIM";
    if (!ring_signal_installer()) {
      sim_failure = std::string("SIM: SIGUSR1 and SIGUSR2 cannot ring the line: ") +
                    std::strerror(errno);
    }
    SetLineFactory(SimLineFactory);
    for (SimLine& line : sim_lines) line.ResetModem();
    return choice;
  }
  remote = IsRemoteDevice(dev_option);
  if (remote) {
    for (std::string& device : choice.device) device = dev_option;
    for (int com = 1; com <= ComPortCount; ++com) {
      remote_lines[com - 1].Reset(std::string(dev_option), "COM" + std::to_string(com),
                                  JournalLine);
    }
    SetLineFactory(RemoteLineFactory);
    AtProgramExit(ShutRemoteLines);
    return choice;
  }
  std::string path(dev_option);
  if (!path.empty() && path.find('/') == std::string::npos) path = "/dev/" + path;
  for (int com = 1; com <= ComPortCount; ++com) {
    choice.device[com] = given ? path : "/dev/ttyS" + std::to_string(com - 1);
    HostSeams seams = host_seams;
    if (seams.journal == nullptr) seams.journal = JournalLine;
    HostLineOf(com)->Reset(choice.device[com], seams);
  }
  SetLineFactory(HostLineFactory);
  AtProgramExit(ReleaseHostLines);
  return choice;
}

void SetHostSeams(const HostSeams& seams) { host_seams = seams; }

void ServeMachineInWaits() {
  SetIdleHook(ServiceMachine);
  SetLinesWakeTest(LinesWakeOnChange);
}

std::string PortFailureReason(int port) {
  if (!sim_failure.empty()) return IsComPort(port) ? sim_failure : "";
  if (remote) return IsComPort(port) ? remote_lines[port - 1].failure() : "";
  const HostLine* line = HostLineOf(port);
  return line != nullptr ? line->failure() : "";
}

std::string LineTrouble(int port) {
  const Uart8250* uart = ComUart(port);
  const Line* line = uart != nullptr ? uart->line() : nullptr;
  return line != nullptr ? line->Trouble() : std::string();
}

bool LinesTellTheirLosses() { return remote; }

RingTally RingsOf(int port) {
  const Uart8250* uart = ComUart(port);
  return uart != nullptr ? uart->Rings() : RingTally{};
}

void SetRingSignalInstaller(RingSignalInstaller install) {
  ring_signal_installer = install != nullptr ? install : InstallRingSignals;
}

HostLine* HostLineOf(int com) { return IsComPort(com) ? &host_lines[com - 1] : nullptr; }

}  // namespace platform
