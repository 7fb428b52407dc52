#include "monitor/program_main.h"

#include <cstdio>
#include <string>

#include "monitor/caller_id.h"
#include "monitor/monitor.h"
#include "notify/notifiers.h"
#include "notify/ring_command.h"
#include "options/long_options.h"
#include "options/options.h"
#include "platform/dos/journal.h"
#include "platform/loop/event_loop.h"
#include "platform/setup/machine_setup.h"
#include "serial/com.h"

int ProgramMain(int argc, char** argv) {
  // A long option the program does not know, and a question for the
  // version, are answered before the terminal or a port is touched.
  const std::string complaint = TakeLongOptions(argc, argv).complaint;
  if (!complaint.empty()) {
    platform::Journal(platform::Priority::kError,
                      "bellscan: " + complaint + "; try 'bellscan --help'");
    return 1;
  }
  if (LongOptionGiven("--version")) {
    std::printf("bellscan %s\n", std::string(ProgramVersion()).c_str());
    return 0;
  }
  // Without a terminal to draw on, what the screen would show goes to
  // standard output and standard error instead.
  NoScreen = !platform::SetUpMachine();
  LineTrouble = platform::LineTrouble;
  OptionsStart(argc, argv);
  // The objects of the program's Linux side live here, for the whole run;
  // the monitor is handed them.
  notify::Notifiers notifiers;
  notify::RingCommand ring_command(platform::TheLoop());
  CallerId caller_id(notifiers);
  ProgramParts parts;
  parts.notifiers = &notifiers;
  parts.ring_command = &ring_command;
  parts.caller_id = &caller_id;
  parts.port_failure = platform::PortFailureReason;
  // What stands behind the ports is settled before the driver first
  // touches one; no device is opened until the driver reads its port.
  // "/DEV" is read here, once: the choice names the device for the rest.
  parts.devices =
      platform::ConnectLines(OptionText("/DEV"), OptionFind("/DEV", true) != 0).device;
  ComInit();
  MainProgram(parts);
}
