#include "platform/setup/machine_setup.h"

#include "platform/dos/exit.h"
#include "platform/dos/signals.h"
#include "platform/lines/sim_line.h"
#include "platform/pc/board.h"
#include "platform/screen/screen_kit.h"
#include "platform/screen/terminal_console.h"

namespace platform {
namespace {

HostLine host_lines[kComCount];
SimLine sim_lines[kComCount];

bool IsSim(std::string_view value) {
  if (value.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    char c = value[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "SIM"[i]) return false;
  }
  return true;
}

void ReleaseHostLines() {
  for (HostLine& line : host_lines) line.SetDevice(line.path());
}

Line* HostLineFactory(int com) { return &HostLineOf(com); }
Line* SimLineFactory(int com) {
  return com >= 1 && com <= kComCount ? &sim_lines[com - 1] : nullptr;
}

}  // namespace

bool SetUpMachine() {
  InstallStopSignals(NoteWindowResize);
  // Before the terminal changes: whatever signal stops or ends the program
  // from now on gives it back first.
  InstallReleaseSignals(ReleaseProgramTerminal, NoteProgramContinued);
  const bool screen = StartTerminalConsole();
  StartMachine();
  ServeMachineInWaits();
  return screen;
}

void ConnectLines(std::string_view dev_option, bool given) {
  if (IsSim(dev_option)) {
    SetLineFactory(SimLineFactory);
    InstallRingSignals();
    return;
  }
  std::string path(dev_option);
  if (!path.empty() && path.find('/') == std::string::npos) path = "/dev/" + path;
  for (int com = 1; com <= kComCount; ++com) {
    HostLineOf(com).Reset(given ? path : "/dev/ttyS" + std::to_string(com - 1));
  }
  SetLineFactory(HostLineFactory);
  AtProgramExit(ReleaseHostLines);
}

void ServeMachineInWaits() {
  SetIdleHook(ServiceMachine);
  SetQuietTest(MachineQuiet);
}

std::string PortFailureReason(int port) {
  if (port < 1 || port > kComCount) return "";
  return host_lines[port - 1].failure();
}

std::string LineTrouble(int port) {
  if (port < 1 || port > kComCount) return "";
  const Line* line = ComUart(port).line();
  return line != nullptr ? line->Trouble() : std::string();
}

HostLine& HostLineOf(int com) { return host_lines[(com - 1) % kComCount]; }

}  // namespace platform
