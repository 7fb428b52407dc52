// bellscan: logs every ring of a telephone line watched through a modem.
#include <unistd.h>

#include "monitor/monitor.h"
#include "options/options.h"
#include "platform/signals.h"
#include "platform/host_line.h"
#include "platform/terminal_console.h"
#include "serial/com.h"

int main(int argc, char** argv) {
  platform::InstallStopSignals();
  // Without a terminal to draw on, what the screen would show goes to
  // standard output and standard error instead.
  NoScreen = !platform::StartTerminalConsole();
  platform::UseHostLines();
  ComInit();
  OptionsStart(argc, argv);
  // The driver has touched every port by now, but opened none: the device
  // is named before the port is first read.
  platform::ChooseDevice(OptionText("/DEV"), OptionFind("/DEV", true) != 0);
  MainProgram();
}
