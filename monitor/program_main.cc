#include "monitor/program_main.h"

#include <sysexits.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "monitor/call_watch.h"
#include "monitor/caller_id.h"
#include "monitor/monitor.h"
#include "monitor/report_start.h"
#include "notify/mosquitto_session.h"
#include "notify/mqtt_publisher.h"
#include "notify/notifiers.h"
#include "notify/ring_command.h"
#include "notify/service_manager.h"
#include "options/long_options.h"
#include "options/options.h"
#include "platform/dos/journal.h"
#include "platform/loop/event_loop.h"
#include "platform/screen/presenter.h"
#include "platform/setup/machine_setup.h"
#include "serial/com.h"

namespace {

int Refuse(const std::string& why) {
  platform::Journal(platform::Priority::kError, "bellscan: " + why + "; try 'bellscan --help'");
  return 1;
}

// The help or the version on standard output: 0 once it is all there, or
// EX_IOERR (74, as the report's) with the reason when it could not be.
int Answer(const std::string& text) {
  errno = 0;
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  if (written) return 0;
  const int err = errno != 0 ? errno : EIO;
  platform::Journal(platform::Priority::kError,
                    std::string("bellscan: cannot write to standard output: ") + std::strerror(err));
  return EX_IOERR;
}

// The call tracker asks at every cycle: kept with the rest of the cycle's
// code.
[[gnu::hot]] void RingsOfLine(int port, std::uint32_t& rises, bool& up) {
  const platform::RingTally tally = platform::RingsOf(port);
  rises = tally.rises;
  up = tally.up;
}

}  // namespace

int ProgramMain(int argc, char** argv, platform::MachineSeams seams) {
  // A long option the program does not know or whose value it cannot take,
  // and a question for the help or the version, are answered before the
  // terminal or a port is touched.
  const ArgumentSplit split = TakeLongOptions(argc, argv);
  if (!split.complaint.empty()) return Refuse(split.complaint);
  if (LongOptionGiven("--help")) return Answer(HelpText());
  if (LongOptionGiven("--version")) return Answer("bellscan " + std::string(ProgramVersion()) + "\n");
  OptionsStart(argc, argv);
  // A report reads a log and ends: no terminal, no port.
  if (LongOptionGiven("--report")) return ReportFromOptions();
  // So is a word that is no device, or a second device; the usage screen,
  // when asked for, wins over them as over every other option.
  if (!OptionPresent("/?") && !OptionPresent("/H")) {
    const std::string problem = DeviceArgumentProblem(split);
    if (!problem.empty()) return Refuse(problem);
  }
  // On a terminal smaller than the screen, row 25's messages still show.
  platform::SetRow25StandsIn(true);
  // The PC and the lines behind its ports, for the whole run. Without a
  // terminal to draw on, what the screen would show goes to standard
  // output and standard error instead.
  platform::Machine machine(std::move(seams));
  NoScreen = !machine.SetUp();
  // Before anything is started that could inherit the service manager's
  // socket and speak for the program.
  notify::ServiceManagerStart(notify::ServiceManagerFromEnvironment());
  LineTrouble = platform::LineTrouble;
  // The objects of the program's Linux side live here, for the whole run;
  // the monitor is handed them.
  notify::Notifiers notifiers;
  notify::RingCommand ring_command(platform::TheLoop());
  // It loads and tries nothing unless a broker is named.
  notify::MosquittoSession broker_session;
  notify::MqttPublisher broker(broker_session, platform::TheClock());
  CallerId caller_id(notifiers);
  CallWatch calls(notifiers, RingsOfLine);
  ProgramParts parts;
  parts.notifiers = &notifiers;
  parts.ring_command = &ring_command;
  parts.broker = &broker;
  parts.caller_id = &caller_id;
  parts.calls = &calls;
  parts.port_failure = [&machine](int port) { return machine.PortFailureReason(port); };
  // What stands behind the ports is settled before the driver first
  // touches one; no device is opened until the driver reads its port.
  // "/DEV" is read here, once: the choice names the device for the rest.
  parts.devices = machine.ConnectLines(OptionText("/DEV"), OptionFind("/DEV", true) != 0).device;
  LineTellsItsLosses = machine.LinesTellTheirLosses();
  ComInit();
  MainProgram(parts);
}
