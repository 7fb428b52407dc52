#include "platform/setup/machine_setup.h"

#include <unistd.h>

#include "platform/dos/exit.h"
#include "platform/dos/signals.h"
#include "platform/lines/remote_line.h"
#include "platform/lines/sim_line.h"
#include "platform/pc/board.h"
#include "platform/screen/screen_kit.h"
#include "platform/screen/terminal_console.h"

namespace platform {
namespace {

HostLine host_lines[kComCount];
SimLine sim_lines[kComCount];
RemoteLine remote_lines[kComCount];
bool remote = false;
bool has_screen = false;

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

void ShutRemoteLines() {
  for (RemoteLine& line : remote_lines) line.Shut();
}

// Without a screen, what happens to a remote port's connection goes to the
// journal; on a screen it would tear the monitor.
void JournalLine(std::string_view line) {
  if (has_screen) return;
  std::string text(line);
  text += '\n';
  WriteAll(text.data(), text.size(), STDERR_FILENO);
}

Line* HostLineFactory(int com) { return &HostLineOf(com); }
Line* RemoteLineFactory(int com) {
  return com >= 1 && com <= kComCount ? &remote_lines[com - 1] : nullptr;
}
Line* SimLineFactory(int com) {
  return com >= 1 && com <= kComCount ? &sim_lines[com - 1] : nullptr;
}

}  // namespace

bool SetUpMachine() {
  InstallStopSignals(NoteWindowResize);
  const bool screen = StartTerminalConsole();
  has_screen = screen;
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
  remote = IsRemoteDevice(dev_option);
  if (remote) {
    for (int com = 1; com <= kComCount; ++com) {
      remote_lines[com - 1].Reset(std::string(dev_option), "COM" + std::to_string(com),
                                  JournalLine);
    }
    SetLineFactory(RemoteLineFactory);
    AtProgramExit(ShutRemoteLines);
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
  if (remote) return remote_lines[port - 1].failure();
  return host_lines[port - 1].failure();
}

HostLine& HostLineOf(int com) { return host_lines[(com - 1) % kComCount]; }

}  // namespace platform
