// bellscan: logs every ring of a telephone line watched through a modem.
#include "monitor/monitor.h"
#include "options/options.h"
#include "platform/setup/machine_setup.h"
#include "serial/com.h"

int main(int argc, char** argv) {
  // Without a terminal to draw on, what the screen would show goes to
  // standard output and standard error instead.
  NoScreen = !platform::SetUpMachine();
  PortFailureReason = platform::PortFailureReason;
  LineTrouble = platform::LineTrouble;
  OptionsStart(argc, argv);
  // What stands behind the ports is settled before the driver first
  // touches one; no device is opened until the driver reads its port.
  platform::ConnectLines(OptionText("/DEV"), OptionFind("/DEV", true) != 0);
  ComInit();
  MainProgram();
}
