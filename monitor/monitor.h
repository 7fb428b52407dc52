// The ring monitor: start-up and shutdown, the monitor loop, the record of
// each ring, the post-ring wait and the usage screen, over program-wide state.
#ifndef BELLSCAN_MONITOR_MONITOR_H_
#define BELLSCAN_MONITOR_MONITOR_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "notify/notifiers.h"
#include "notify/ring_event.h"
#include "platform/dos/textfile.h"
#include "serial/com.h"

inline constexpr int kHistoryLines = 20;
inline constexpr std::size_t kHistoryLineCapacity = 80;

struct CursorState {
  std::uint16_t position = 0;
  std::uint16_t shape = 0;
};

extern PortNumber ActivePort;       // from "/PORT", default 1
extern std::uint8_t WaitSeconds;    // from "/WAIT", default 10
extern std::string LogName;         // from "/LOG", default "RING.LOG"
extern platform::TextFile LogFile;  // bound to LogName; open only inside AppendRingLog
// The path LogFile is opened under (a DOS name's first 79 characters, "\"
// as "/"): the log as the journal, the notifiers and the report name it.
std::string LogPath();
extern std::int64_t RingCount;      // lines put into RingHistory so far
extern std::string RingHistory[kHistoryLines];
extern CursorState SavedCursor;

// Set when there is no screen to draw on (standard output is not a
// terminal): each ring's log line then also goes to standard output, the
// usage screen's text too, and the port error to standard error.
extern bool NoScreen;

// Caller ID ("/CID"): the one thing that ever sends to the modem. Off, the
// program sends nothing and reads nothing from the line.
extern bool CallerIdOn;
// The switch-on command, sent once with a CR after it ("/CIDINIT").
extern std::string CallerIdInit;
inline constexpr std::string_view DefaultCallerIdInit = "AT+VCID=1";

// Why a port could not be opened, or why its line does not work just now:
// whatever stands behind the port knows, and the program's set-up says who
// that is.
using PortReason = std::string (*)(int port);
// Why the line behind a port does not work just now (a device that went
// away); empty while it works. Looked at once a poll cycle.
extern PortReason LineTrouble;
// Set when the line itself tells the journal of its losses and returns (a
// modem over the network says which server, why, and when it tries again):
// the monitor then leaves its own "line lost" line out, one line per event.
extern bool LineTellsItsLosses;

// Writes the text of screen rows first to last, one line each with its
// trailing blanks dropped, to a file descriptor.
void PrintScreenRows(int first, int last, int fd);

namespace notify {
class MqttPublisher;
class RingCommand;
}
class CallerId;
class CallWatch;

// What the composition root (ProgramMain) builds and owns, and hands to
// MainProgram: the objects of the program's Linux side. The monitor's
// routines reach them through Parts while it runs; a test builds its own
// (MonitorFixture).
struct ProgramParts {
  // Who is told of each ring; SetupNotifiers adds to it from the options.
  notify::Notifiers* notifiers = nullptr;
  // The ring command, added to the notifiers when "/EXEC" names one.
  notify::RingCommand* ring_command = nullptr;
  // The broker client, started and added when "/MQTT" names a broker.
  notify::MqttPublisher* broker = nullptr;
  CallerId* caller_id = nullptr;
  // Calls: their record, their caller, their end.
  CallWatch* calls = nullptr;
  // What stands behind each port (1 to ComPortCount) as the set-up that
  // chose the lines read "/DEV": "SIM", "/dev/ttyUSB0", ...
  std::array<std::string, ComPortCount + 1> devices;
  // Why a port could not be opened, for row 6 under the port error: the
  // lines' own reason (platform::Machine).
  std::function<std::string(int port)> port_failure;
};
extern ProgramParts* Parts;

// Sets up who is told about each ring from "/EXEC" and the broker options.
void SetupNotifiers();

// The program's own words on row 2 and in the version line.
inline constexpr std::string_view TitleText = "BellScan: the Telephone Ring Logger";
inline constexpr std::string_view VersionLine =
    "v1.0 watches a modem's Ring Indicator and logs every ring";
// The version alone, "1.0", as --version gives it.
constexpr std::string_view ProgramVersion() {
  return VersionLine.substr(1, VersionLine.find(' ') - 1);
}

// Runs the monitor with the parts given, which must outlive it.
[[noreturn]] void MainProgram(ProgramParts& parts);
// The program's own state as it is when the program starts: the ring
// count and history, and the options' values before they are read.
void ResetProgramState();
// Opens the port; returns the speed it was set to.
std::int32_t SetupPort();
// The monitor is set up and about to watch: the start-up line for the
// journal (without a screen), READY=1 to the service manager and its
// watchdog started. In monitor/service_start.cc.
void TellServiceStarted(std::int32_t baud_rate);
// "--log-dir" ("/LOGDIR")'s directory; empty when it was not given.
std::string LogDirectory();
// The log a device gets in a directory: dir/NAME.log, NAME the device's
// name without "/dev/" and with every character but A-Z a-z 0-9 . _ - as
// "_" ("rfc2217://hall-board:2217" is rfc2217___hall-board_2217.log).
std::string LogInDirectory(const std::string& dir, const std::string& device);
// The files a monitor on device keeps, as the options name them: the ring
// log from "/LOG" (used whole when given as "--log"), else NAME.log in
// "--log-dir", else RING.LOG; the call log from "--calls", else
// NAME.calls.jsonl beside NAME.log in "--log-dir", else none. The monitor
// and the report both take the names from here.
struct MonitorLogs {
  std::string ring;
  bool ring_whole = false;
  std::string calls;
};
MonitorLogs MonitorLogsFor(const std::string& device);
// Binds file to the ring log as the options give it: a name given as
// "--log" (or made by "--log-dir") whole, a DOS one as DOS uses it.
void BindRingLog(platform::TextFile& file, const MonitorLogs& logs);
void MonitorLoop();
// A ring's record: its line appended to the log (and told to the
// notifiers), its row in the history. Both of one reading of the clock
// taken at the ring, so that a ring at midnight cannot carry one day's time
// and the next day's date; without one, each reads the clock (tests).
// No ring the log does not take is lost in silence. CheckRingLog, once the
// log is bound, looks whether it could be created or appended to and, if
// not, says so at once (row 25, or the journal); monitoring starts all the
// same. Each ring the log then does not take is told with the log's name
// and the reason (row 25 while the screen is up, the journal at error
// priority without one) and counted; RingLossReport is that count for the
// shutdown screen (empty when none was lost), and RingLossExit tells the
// journal and gives the exit status: kExitRingsLost without a screen when
// a ring line was lost, else 0. A call line the call log does not take
// ("--calls") is told and counted the same way (TellCallNotLogged), in
// the same report and the same exit status.
void CheckRingLog();
// Row 25's message of something not logged (a ring, a call); it stands
// until the end, and the latest caller leaves it there.
void ShowOnLossRow(std::string text);
extern bool LossRowShown;
extern std::int64_t RingsNotLogged;
extern std::int64_t CallsNotLogged;
// A call's line that the call log at log could not take, and why.
void TellCallNotLogged(const std::string& log, const std::string& why);
std::string RingLossReport();
int RingLossExit();
// sysexits' EX_IOERR: beyond the DOS codes, the run-time error numbers
// and systemd's own.
inline constexpr int kExitRingsLost = 74;
void AppendRingLog(const platform::LocalTime& at);
void AppendRingLog();
// For tests: runs inside AppendRingLog after it found the log missing and
// before it creates it, where another monitor may create it meanwhile.
extern void (*BetweenLogLookAndCreate)();
void ShowRingHistory(const platform::LocalTime& at);
void ShowRingHistory();
// The facts of the latest ring logged, as the notifiers were told them.
extern notify::RingEvent LatestRingFacts;
// Redraws one row of the ring list, clearing what a longer line left.
void DrawHistoryRow(int index);

// Caller ID, all of it doing nothing without "/CID". Start sends the
// switch-on once the port is open; Poll reads what the modem sent through
// the driver's receive buffer and is called after every poll of the Ring
// Indicator and every pass of the post-ring wait; Tick, once a cycle and
// every post-ring pass, notes a modem that never reports; RingRecorded,
// after each ring's record, tells it a new ring is there for a caller to
// join.
void CallerIdStart();
void CallerIdPoll();
void CallerIdTick();
void CallerIdRingRecorded();
double ClockSeconds();
bool WaitElapsed(double start, std::int16_t wait);
[[noreturn]] void ShowUsage();

#endif  // BELLSCAN_MONITOR_MONITOR_H_
