#include "monitor/program_main.h"

#include <cstdio>
#include <string>

#include "monitor/call_watch.h"
#include "monitor/monitor.h"
#include "options/long_options.h"
#include "options/options.h"
#include "platform/dos/journal.h"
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
  PortFailureReason = platform::PortFailureReason;
  LineTrouble = platform::LineTrouble;
  LineRings = [](int port, std::uint32_t& rises, bool& up) {
    const platform::RingTally tally = platform::RingsOf(port);
    rises = tally.rises;
    up = tally.up;
  };
  OptionsStart(argc, argv);
  // What stands behind the ports is settled before the driver first
  // touches one; no device is opened until the driver reads its port.
  platform::ConnectLines(OptionText("/DEV"), OptionFind("/DEV", true) != 0);
  ComInit();
  MainProgram();
  return 0;
}
