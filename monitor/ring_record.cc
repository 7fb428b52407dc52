#include <unistd.h>

#include <string>

#include "clocktext/clocktext.h"
#include "monitor/call_watch.h"
#include "monitor/monitor.h"
#include "notify/notifiers.h"
#include "platform/dos/clock.h"
#include "platform/dos/exit.h"
#include "platform/dos/journal.h"
#include "platform/screen/screen_kit.h"

std::int64_t RingCount = 0;
std::string RingHistory[kHistoryLines];
notify::RingEvent LatestRingFacts;
void (*BetweenLogLookAndCreate)() = nullptr;

namespace {

// DOS "file not found".
constexpr int kFileNotFound = 2;
// Where a failed creation of the ring log is reported from.
constexpr std::uint16_t kLogCreateSegment = 0x0001;
constexpr std::uint16_t kLogCreateOffset = 0x0130;

// The ring's facts for whoever is told about it, with the texts of its
// log line, all of the one reading of the clock at the ring.
notify::RingEvent RingFacts(const platform::LocalTime& at) {
  notify::RingEvent event;
  event.time_text = TimeText(at.time);
  event.date_text = DateText(at.date);
  event.line = "Someone called at " + event.time_text + " on " + event.date_text;
  event.iso = notify::IsoLocalTime(at.date, at.time);
  event.rings = RingCount + 1;
  event.port = "COM" + LongText(ActivePort);
  event.device = Parts != nullptr ? Parts->devices[ActivePort] : std::string();
  event.log_path = LogName;
  CallsAddCaller(event);
  return event;
}

}  // namespace

void AppendRingLog() { AppendRingLog(platform::TheClock().Now()); }

void AppendRingLog(const platform::LocalTime& at) {
  TextOpenRead(LogFile);
  const int probe = IoResult();
  if (LogFile.mode != platform::TextMode::kClosed) {
    TextClose(LogFile);
    IoResult();
  }
  if (probe == kFileNotFound) {
    if (BetweenLogLookAndCreate != nullptr) BetweenLogLookAndCreate();
    // Created and opened for appending in one step: another monitor that
    // found the log missing at the same moment may have made it and written
    // its ring since the look, and its line must stay.
    TextCreateAppend(LogFile);
    const int created = IoResult();
    if (created != 0) RuntimeError(created, kLogCreateSegment, kLogCreateOffset);
  } else {
    TextOpenAppend(LogFile);
  }
  const notify::RingEvent event = RingFacts(at);
  const std::string& line = event.line;
  TextWriteLine(LogFile, line);
  TextClose(LogFile);
  IoResult();
  // Without a screen the journal or pipe sees every ring, also one that the
  // log could not take.
  if (NoScreen) platform::Journal(platform::Priority::kNotice, line, STDOUT_FILENO);
  // Only now that the line is on disk are others told.
  LatestRingFacts = event;
  if (Parts != nullptr && Parts->notifiers != nullptr) Parts->notifiers->Ring(event);
}

void ShowRingHistory() { ShowRingHistory(platform::TheClock().Now()); }

void ShowRingHistory(const platform::LocalTime& at) {
  std::string line = "         The phone rang on " + DateText(at.date);
  line += " at " + TimeText(at.time);
  line += CallsRowCaller();
  if (line.size() > kHistoryLineCapacity) line.resize(kHistoryLineCapacity);
  if (RingCount < kHistoryLines) {
    RingHistory[static_cast<int>(RingCount)] = line;
  } else {
    for (int i = 1; i < kHistoryLines; ++i) RingHistory[i - 1] = std::move(RingHistory[i]);
    RingHistory[kHistoryLines - 1] = line;
  }
  for (int i = 0; i < kHistoryLines; ++i) DrawHistoryRow(i);
  ++RingCount;
}

void DrawHistoryRow(int index) {
  const std::string& shown = RingHistory[index];
  if (shown.empty()) return;
  ScreenWrite(shown, 5 + index, 1, 15);
  // A shorter line must not leave the tail of a longer one behind it.
  const int rest = 80 - static_cast<int>(shown.size());
  if (rest > 0) ScreenFill(rest, ' ', 5 + index, static_cast<int>(shown.size()) + 1, 15);
}
