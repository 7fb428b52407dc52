#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "clocktext/clocktext.h"
#include "monitor/call_watch.h"
#include "monitor/monitor.h"
#include "notify/broker_url.h"
#include "notify/mqtt_publisher.h"
#include "notify/notifiers.h"
#include "notify/ring_command.h"
#include "options/long_options.h"
#include "options/options.h"
#include "platform/dos/exit.h"
#include "platform/dos/journal.h"
#include "platform/screen/screen_kit.h"
#include "platform/screen/video.h"


namespace {

constexpr std::string_view kHeader = "[  MONITOR MODE  ]";
constexpr std::string_view kProgramName = "BELLSCAN.EXE";

// Every end of the program closes the port first, so that the line is
// released (DTR and RTS dropped) however the program stops.
void ClosePortAtExit() { ComClose(ActivePort); }

// However the program ends, no command it started is left behind.
void FinishNotifiersAtExit() {
  if (Parts != nullptr && Parts->calls != nullptr) Parts->calls->Finish();
  if (Parts != nullptr && Parts->notifiers != nullptr) Parts->notifiers->Finish();
}

}  // namespace

static_assert(TitleText.size() == 35);
static_assert(VersionLine.size() == 57);

namespace {

// A broker option that cannot be used ends the start as a port that cannot
// be opened does: the reason on row 5 (and standard error without a
// screen), exit code 1.
[[noreturn]] void BrokerOptionError(const std::string& reason) {
  const std::string text = "Error in /MQTT: " + reason;
  ScreenWrite(text, 5, 1, 140);
  if (NoScreen) platform::Journal(platform::Priority::kError, "bellscan: " + text);
  CursorMoveTo(1, 5);
  ProgramExit(1);
}

void SetupBroker() {
  const std::string given = OptionText("/MQTT");
  if (given.empty()) return;
  notify::MqttSettings settings;
  const std::string wrong = notify::ParseBrokerUrl(given, settings.url);
  if (!wrong.empty()) BrokerOptionError(wrong);
  const std::string password_file = OptionText("/MQTTPASSFILE");
  if (!password_file.empty()) {
    if (settings.url.user.empty()) BrokerOptionError("a password file needs a user name: mqtt://user@host/prefix");
    const std::string unread = notify::ReadPasswordFile(password_file, settings.password);
    if (!unread.empty()) BrokerOptionError(unread);
    settings.has_password = true;
  }
  settings.ca_file = OptionText("/MQTTCAFILE");
  if (!settings.ca_file.empty()) {
    if (!settings.url.tls) BrokerOptionError("a CA file is for mqtts:// only");
    const std::string unread = notify::CheckCaFile(settings.ca_file);
    if (!unread.empty()) BrokerOptionError(unread);
  }
  settings.journal_fd = NoScreen ? STDERR_FILENO : -1;
  settings.ha = CallsHaIdentity(settings.url.prefix);
  if (!Parts->broker->Start(settings)) BrokerOptionError("the MQTT library could not be set up");
  Parts->notifiers->Add(notify::MqttNotifier(*Parts->broker));
}

}  // namespace

void SetupNotifiers() {
  const std::string command = OptionText("/EXEC");
  if (!command.empty() && Parts->ring_command != nullptr) {
    // With a screen the command's output would scribble on it; without
    // one it belongs in the journal beside the program's own lines.
    Parts->ring_command->SetUp(command, NoScreen ? notify::CommandOutput::kJournal
                                                 : notify::CommandOutput::kDiscard);
    Parts->notifiers->Add(Parts->ring_command->AsNotifier());
  }
  if (Parts->ring_command != nullptr) CallsChooseCommandEvents(*Parts->ring_command);
  SetupBroker();
  platform::AtProgramExit(FinishNotifiersAtExit);
}

std::int32_t SetupPort() {
  const std::int32_t n = OptionNumber("/PORT");
  if (n < 0 || n > ComPortCount) ShowUsage();
  ActivePort = static_cast<PortNumber>(n == 0 ? 1 : n);

  const std::int32_t b = OptionNumber("/BAUD");
  const std::int32_t baud_rate = b == 0 ? 300 : b;
  if (baud_rate < 50 || baud_rate > 115200) ShowUsage();

  platform::AtProgramExit(ClosePortAtExit);
  if (ComOpen(ActivePort, 1024, 1024)) {
    ComSetLine(ActivePort, baud_rate, 8, 'N', 1);
    return baud_rate;
  }
  const std::string error = "Error setting up Comm Port " + LongText(ActivePort) + "!";
  const std::string reason =
      Parts->port_failure != nullptr ? Parts->port_failure(ActivePort) : "";
  ScreenWrite(error, 5, 1, 140);
  ScreenWrite(reason, 6, 1, 12);
  // Without a device named, the port is the old serial port, which may
  // not be the modem's at all.
  std::string hint;
  if (OptionFind("/DEV", true) == 0) {
    hint = "COM" + LongText(ActivePort) + " is /dev/ttyS" + LongText(ActivePort - 1) +
           " when no device is named; --dev=DEVICE names another";
    ScreenWrite(hint, 7, 1, 12);
  }
  // One journal line for the one failure, the reason whole.
  if (NoScreen) {
    platform::Journal(platform::Priority::kError,
                      "bellscan: " + error + (reason.empty() ? "" : " " + reason) +
                          (hint.empty() ? "" : " (" + hint + ")"));
  }
  CursorMoveTo(1, 5);
  Beep();
  ProgramExit(1);
}

void MainProgram(ProgramParts& parts) {
  Parts = &parts;
  CursorSave(SavedCursor.position, SavedCursor.shape);
  CursorHide();
  ScreenClear();
  ScreenFrame(20, 1, 60, 3, 12, 15, kHeader);
  ScreenWrite(TitleText, 2, 23, 11);
  // "--help" is the long form of "/H"; "/HELP" is not "/H", so it asks for
  // nothing.
  if (OptionPresent("/?") || OptionPresent("/H")) ShowUsage();

  const std::int32_t baud_rate = SetupPort();
  // Caller ID is the one thing that sends to the modem, and only when asked.
  CallerIdOn = OptionPresent("/CID");
  CallerIdInit = OptionText("/CIDINIT");
  if (CallerIdInit.empty()) CallerIdInit = DefaultCallerIdInit;
  CallerIdStart();

  const MonitorLogs logs = MonitorLogsFor(Parts->devices[ActivePort]);
  LogName = logs.ring;
  BindRingLog(LogFile, logs);
  CheckRingLog();

  RingCount = 0;
  for (std::string& line : RingHistory) line.clear();

  std::int32_t n = OptionNumber("/WAIT");
  if (LongNumberGiven("/WAIT", n)) {
    // Checked at start, 0 to 255; 0 is no wait.
    WaitSeconds = static_cast<std::uint8_t>(n);
  } else {
    // Only the low 8 bits count: 300 waits 44 seconds and 256 none.
    WaitSeconds = n == 0 ? 10 : static_cast<std::uint8_t>(n & 0xFF);
  }

  SetupNotifiers();
  if (parts.calls != nullptr) parts.calls->Start();
  TellServiceStarted(baud_rate);
  MonitorLoop();

  ComClose(ActivePort);
  ScreenWrite(" ", 2, 21, 15);
  ScreenWrite(" ", 2, 59, 15);
  ScreenClearBlock(1, 4, 80, 4, ' ', 15);
  ScreenWrite("  SHUTDOWN   ", 1, 34, 142);
  ScreenCenter(std::string(kProgramName) + " " + std::string(VersionLine), 4, 10);
  // The shutdown screen shows while commands still running get their grace;
  // what went wrong with them stands below it.
  KeyWaiting();
  if (parts.calls != nullptr) parts.calls->Finish();
  parts.notifiers->Finish();
  if (!NoScreen) {
    std::string report = RingLossReport();
    const std::string others = parts.notifiers->Report();
    if (!others.empty()) report += (report.empty() ? "" : "; ") + others;
    if (report.size() > 80) report.resize(80);
    if (!report.empty()) ScreenWrite(report, 25, 1, 12);
  }
  CursorRestore(SavedCursor.position, SavedCursor.shape);
  CursorMoveTo(1, 24);
  ProgramExit(RingLossExit());
}
