// Caller ID: the modem's report read through the driver's receive buffer,
// joined to the ring it belongs to. The ring is logged and shown the moment
// it is seen; its caller comes seconds later, between the first and the
// second ring, and then joins that ring's row on the screen. The ring log
// never changes for it: other tools read that file. Whoever was told of the
// ring (the ring command, a broker) is told again, of the caller, for the
// same ring: the ring is not held back for a report that may never come.
#include <unistd.h>

#include <string>

#include "callerid/callerid.h"
#include "monitor/call_watch.h"
#include "monitor/monitor.h"
#include "notify/notifiers.h"
#include "platform/dos/exit.h"
#include "platform/dos/journal.h"

bool CallerIdOn = false;
std::string CallerIdInit(DefaultCallerIdInit);

namespace {

// A report this close to a ring belongs to that ring's call: a modem
// reports between the first and the second ring (about four seconds
// apart), and one that reports before the first ring does so a moment
// before it.
constexpr double kJoinSeconds = 20.0;
// A modem that has said nothing of a caller this long after a ring will not.
constexpr std::int16_t kReportWindowSeconds = 15;
// Bytes taken from the receive buffer per call, so that a babbling line
// cannot hold up the polling; at 115200 bit/s a poll's millisecond brings
// fewer.
constexpr int kBytesPerPoll = 64;

callerid::ParserState Parser;
bool SwitchOnAnswered = false;
bool EverReported = false;
bool UnavailableSaid = false;

// The latest ring recorded: its number among all rings (RingCount before
// it was shown), when, and whether a caller has joined it yet.
bool RingSeen = false;
std::int64_t LatestRing = 0;
notify::RingEvent LatestRingEvent;
double LatestRingAt = 0;
bool LatestRingHasCaller = false;
double FirstRingAt = 0;

// A report that came with no ring to join yet.
bool HeldValid = false;
callerid::Caller HeldCaller;
double HeldAt = 0;

void Tell(platform::Priority priority, const std::string& text) {
  if (NoScreen) platform::Journal(priority, text);
}

void SayUnavailable(const std::string& why) {
  if (UnavailableSaid || EverReported) return;
  UnavailableSaid = true;
  Tell(platform::Priority::kWarning, "caller ID is not available: " + why);
}

// Seconds from start to now on the clock of the day, across midnight.
double SecondsSince(double start) {
  double since = ClockSeconds() - start;
  if (since < 0) since += 86400.0;
  return since;
}

// Puts the caller on the ring's row, after its own text, as far as the
// row's 80 columns take it, and tells the notifiers. A ring that has
// scrolled off keeps no row.
void JoinRing(std::int64_t ring, const callerid::Caller& report) {
  notify::RingEvent event = LatestRingEvent;
  event.caller_event = true;
  const std::string caller = CallsCallerKnown(report, event);
  Tell(platform::Priority::kNotice, "Caller ID: " + caller);
  notify::NotifyCaller(event);
  const std::int64_t first_shown = RingCount > kHistoryLines ? RingCount - kHistoryLines : 0;
  if (ring < first_shown || ring >= RingCount) return;
  const int index = static_cast<int>(ring - first_shown);
  std::string& line = RingHistory[index];
  // A ring recorded after the report has its caller already.
  if (line.ends_with("  " + caller)) return;
  line += "  " + caller;
  if (line.size() > kHistoryLineCapacity) line.resize(kHistoryLineCapacity);
  DrawHistoryRow(index);
}

void Report(const callerid::Caller& report) {
  if (callerid::CallerText(report).empty()) return;
  EverReported = true;
  if (RingSeen && !LatestRingHasCaller && SecondsSince(LatestRingAt) <= kJoinSeconds) {
    LatestRingHasCaller = true;
    JoinRing(LatestRing, report);
    return;
  }
  HeldValid = true;
  HeldCaller = report;
  HeldAt = ClockSeconds();
}

void Take(callerid::Event event) {
  switch (event) {
    case callerid::Event::kReport:
      Report(Parser.caller);
      break;
    case callerid::Event::kOk:
      SwitchOnAnswered = true;
      break;
    case callerid::Event::kError:
      // Only the answer to the switch-on says whether it was taken.
      if (!SwitchOnAnswered) {
        SwitchOnAnswered = true;
        SayUnavailable("the modem answered ERROR to " + CallerIdInit);
      }
      break;
    case callerid::Event::kBadChecksum:
      Tell(platform::Priority::kWarning, "caller ID: a report with a bad checksum was dropped");
      break;
    case callerid::Event::kMalformed:
      Tell(platform::Priority::kWarning, "caller ID: a report whose parts do not add up was dropped");
      break;
    case callerid::Event::kRing:
    case callerid::Event::kNone:
      break;
  }
}

}  // namespace

void CallerIdStart() {
  Parser = callerid::ParserState{};
  SwitchOnAnswered = EverReported = UnavailableSaid = false;
  RingSeen = LatestRingHasCaller = HeldValid = false;
  if (!CallerIdOn) return;
  for (char c : CallerIdInit) ComWrite(ActivePort, static_cast<std::uint8_t>(c));
  ComWrite(ActivePort, '\r');
}

void CallerIdPoll() {
  if (!CallerIdOn) return;
  std::uint8_t status = 0;
  std::uint16_t base = 0;
  for (int n = 0; n < kBytesPerPoll; ++n) {
    // ComRead cannot tell a zero byte from none, so the buffer's own flag
    // says whether a byte is there.
    if (!ComCheckPort(ActivePort, status, base) || (status & RxEmpty) != 0) return;
    Take(callerid::ParseByte(Parser, ComRead(ActivePort)));
  }
}

void CallerIdTick() {
  if (!CallerIdOn || !RingSeen || EverReported || UnavailableSaid) return;
  if (WaitElapsed(FirstRingAt, kReportWindowSeconds)) {
    SayUnavailable("the modem reported no caller after a ring");
  }
}

void CallerIdRingRecorded() {
  if (!CallerIdOn) return;
  // The call's next ring: whatever the report had by now is all of it, and
  // belongs to the ring before this one.
  if (callerid::EndOfReport(Parser) == callerid::Event::kReport) Report(Parser.caller);
  const double now = ClockSeconds();
  if (!RingSeen) FirstRingAt = now;
  RingSeen = true;
  LatestRing = RingCount - 1;
  LatestRingEvent = LatestRingFacts;
  LatestRingAt = now;
  LatestRingHasCaller = false;
  if (HeldValid && SecondsSince(HeldAt) <= kJoinSeconds) {
    LatestRingHasCaller = true;
    JoinRing(LatestRing, HeldCaller);
  }
  HeldValid = false;
}
