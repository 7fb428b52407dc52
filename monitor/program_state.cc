// The program's own state, as the monitor's routines share it: the
// options' values, the log, the rings so far, the screen's presence, and
// the parts the start-up handed in. Defined here, below every routine that uses it, so that no two
// of the monitor's files need each other for it.
#include <cstdint>
#include <string>

#include "monitor/monitor.h"

PortNumber ActivePort = 1;
std::uint8_t WaitSeconds = 10;
std::string LogName = "RING.LOG";
platform::TextFile LogFile;
CursorState SavedCursor;
bool NoScreen = false;
PortReason LineTrouble = nullptr;
ProgramParts* Parts = nullptr;
bool LineTellsItsLosses = false;
std::int64_t RingCount = 0;
std::string RingHistory[kHistoryLines];
notify::RingEvent LatestRingFacts;
bool CallerIdOn = false;
std::string CallerIdInit(DefaultCallerIdInit);

std::string LogPath() { return TextPosixPath(LogFile); }

void ResetProgramState() {
  ActivePort = 1;
  WaitSeconds = 10;
  LogName = "RING.LOG";
  LogFile = platform::TextFile{};
  RingCount = 0;
  for (std::string& line : RingHistory) line.clear();
  LatestRingFacts = notify::RingEvent{};
  CallerIdOn = false;
  CallerIdInit = DefaultCallerIdInit;
  NoScreen = false;
  LossRowShown = false;
  RingsNotLogged = 0;
  CallsNotLogged = 0;
}
