/*
 * Turns the "/DEV" value into line objects and ties them to the modelled PC's ports. SetUp comes
 * first, since its result decides whether line events reach the journal; ConnectLines then builds
 * one kind of line and registers a factory through which the board asks for them. Leaving goes two
 * ways: LetGo releases the devices and connections at the program's end but keeps the objects,
 * while ForgetLines detaches and destroys them.
 */
#include "platform/setup/machine_setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos/ascii.h"
#include "platform/dos/exit.h"
#include "platform/dos/signals.h"
#include "platform/pc/board.h"
#include "platform/screen/screen_kit.h"
#include "platform/screen/terminal_console.h"

namespace platform {
namespace {

bool IsSim(std::string_view value) { return AsciiEqualIgnoringCase(value, "SIM"); }

}  // namespace

// A "/DEV" value names the same device for every port: "ttyUSB0" gives "/dev/ttyUSB0" behind each.
// Only when it was not given do the ports differ, COM1 getting /dev/ttyS0 and COM2 /dev/ttyS1.
LineChoice NameLines(std::string_view dev_option, bool given) {
  LineChoice choice;
  if (IsSim(dev_option)) {
    for (std::string& device : choice.device) device = "SIM";
  } else if (IsRemoteDevice(dev_option)) {
    for (std::string& device : choice.device) device = dev_option;
  } else {
    std::string path(dev_option);
    // An empty value stays empty instead of becoming the directory "/dev/".
    if (!path.empty() && path.find('/') == std::string::npos) path = "/dev/" + path;
    for (int com = 1; com <= ComPortCount; ++com) {
      choice.device[com] = given ? path : "/dev/ttyS" + std::to_string(com - 1);
    }
  }
  return choice;
}

Machine::Machine(MachineSeams seams) : seams_(std::move(seams)) {
  // ConnectLines calls this without a check, so seams that leave it empty get the system's.
  if (!seams_.install_ring_signals) seams_.install_ring_signals = InstallRingSignals;
}

Machine::~Machine() { ForgetLines(); }

// The order matters: the exit action and the board's pointers and factory all lead to the line
// objects, so they go before the objects are destroyed.
void Machine::ForgetLines() {
  ForgetExitAction(this);
  if (host_lines_ == nullptr && sim_lines_ == nullptr && remote_lines_ == nullptr) return;
  for (int com = 1; com <= ComPortCount; ++com) {
    const Uart8250* uart = ComUart(com);
    // Detaches only this Machine's own line; one that somebody else attached to the port stays.
    if (uart != nullptr && uart->line() != nullptr && uart->line() == LineOf(com)) {
      AttachLine(com, nullptr);
    }
  }
  SetLineFactory(nullptr);
  host_lines_.reset();
  sim_lines_.reset();
  remote_lines_.reset();
  sim_failure_.clear();
}

bool Machine::SetUp() {
  InstallStopSignals(NoteWindowResize);
  // Before the terminal changes: whatever signal stops or ends the program
  // from now on gives it back first.
  InstallReleaseSignals(ReleaseProgramTerminal, NoteProgramContinued);
  has_screen_ = StartTerminalConsole();
  StartMachine();
  ServeMachineInWaits();
  return has_screen_;
}

LineChoice Machine::ConnectLines(std::string_view dev_option, bool given) {
  ForgetLines();
  const LineChoice choice = NameLines(dev_option, given);
  // has_screen_ is read when a line reports, not here. The lambda holds this, so the lines must
  // not outlive the Machine.
  auto journal = [this](Priority priority, std::string_view line) { JournalLine(priority, line); };
  if (IsSim(dev_option)) {
    if (!seams_.install_ring_signals()) {
      sim_failure_ = std::string("SIM: SIGUSR1 and SIGUSR2 cannot ring the line: ") +
                     std::strerror(errno);
    }
    // Built even when the signals failed; the factory below then withholds them, and sim_failure_
    // gives the reason.
    sim_lines_ = std::make_unique<std::array<SimLine, ComPortCount>>();
    for (SimLine& line : *sim_lines_) line.ResetModem();
  } else if (IsRemoteDevice(dev_option)) {
    remote_lines_ = std::make_unique<std::array<RemoteLine, ComPortCount>>();
    for (int com = 1; com <= ComPortCount; ++com) {
      (*remote_lines_)[com - 1].Reset(std::string(dev_option), "COM" + std::to_string(com),
                                      journal);
    }
  } else {
    host_lines_ = std::make_unique<std::array<HostLine, ComPortCount>>();
    for (int com = 1; com <= ComPortCount; ++com) {
      // A fresh copy for each port, since it is moved into the line. A journal supplied with the
      // seams takes precedence over the Machine's.
      HostSeams seams = seams_.host;
      if (!seams.journal) seams.journal = journal;
      (*host_lines_)[com - 1].Reset(choice.device[com], std::move(seams));
    }
  }
  // A simulated line that no signal can ring is no line: the port fails
  // and says why.
  SetLineFactory([this](int com) { return sim_failure_.empty() ? LineOf(com) : nullptr; });
  // LetGo has nothing to do for simulated lines, so they need no exit action.
  if (sim_lines_ == nullptr) AtProgramExit(this, [this] { LetGo(); });
  return choice;
}

std::string Machine::PortFailureReason(int port) const {
  if (!IsComPort(port)) return "";
  // The ring signals serve all simulated lines, so their failure is the answer for every port.
  if (!sim_failure_.empty()) return sim_failure_;
  if (remote_lines_ != nullptr) return (*remote_lines_)[port - 1].failure();
  if (host_lines_ != nullptr) return (*host_lines_)[port - 1].failure();
  return "";
}

HostLine* Machine::HostLineOf(int com) {
  return IsComPort(com) && host_lines_ != nullptr ? &(*host_lines_)[com - 1] : nullptr;
}

// ConnectLines forgets the old lines first, so at most one of the three arrays exists and the
// order of the tests does not matter. Before ConnectLines the answer is null.
Line* Machine::LineOf(int com) {
  if (!IsComPort(com)) return nullptr;
  if (sim_lines_ != nullptr) return &(*sim_lines_)[com - 1];
  if (remote_lines_ != nullptr) return &(*remote_lines_)[com - 1];
  if (host_lines_ != nullptr) return &(*host_lines_)[com - 1];
  return nullptr;
}

// The line objects stay alive, so the pointers the UARTs hold remain valid.
void Machine::LetGo() {
  if (host_lines_ != nullptr) {
    for (HostLine& line : *host_lines_) line.SetDevice(line.path());
  }
  if (remote_lines_ != nullptr) {
    for (RemoteLine& line : *remote_lines_) line.Shut();
  }
}

void Machine::JournalLine(Priority priority, std::string_view line) const {
  if (!has_screen_) Journal(priority, line);
}

void ServeMachineInWaits() {
  SetIdleHook(ServiceMachine);
  SetLinesWakeTest(LinesWakeOnChange);
  SetLinesLookTest(LinesLookUnchanged);
}

// Asks the line attached to the UART rather than a Machine's, so it also works for lines that a
// test attached itself.
[[gnu::hot]] std::string LineTrouble(int port) {
  const Uart8250* uart = ComUart(port);
  const Line* line = uart != nullptr ? uart->line() : nullptr;
  return line != nullptr ? line->Trouble() : std::string();
}

[[gnu::hot]] RingTally RingsOf(int port) {
  const Uart8250* uart = ComUart(port);
  return uart != nullptr ? uart->Rings() : RingTally{};
}

}  // namespace platform
