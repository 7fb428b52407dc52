#include "monitor/call_watch.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "calls/call_log.h"
#include "calls/call_tracker.h"
#include "calls/phone_book.h"
#include "clocktext/clocktext.h"
#include "monitor/monitor.h"
#include "notify/notifiers.h"
#include "notify/ring_command.h"
#include "options/long_options.h"
#include "platform/dos/clock.h"
#include "platform/dos/exit.h"
#include "platform/dos/journal.h"
#include "platform/screen/screen_kit.h"

LineRingCount LineRings = nullptr;

namespace {

constexpr int kCallerRow = 25;
constexpr TextAttr kCallerAttr = 11;
constexpr TextAttr kLostAttr = 12;

bool Started = false;
calls::CallTracker Tracker;
std::string CallLogPath;
calls::PhoneBookFile Book;
std::string BookProblemTold;

// The caller of the call under way.
struct CallCaller {
  bool known = false;
  std::string number;        // as reported: "P" withheld, "O" out of area
  std::string name;          // the phone book's, else the network's
  std::string network_name;  // as reported
  std::string shown;         // for the screen and the journal
};
CallCaller Caller;
// Row 25 while nothing is wrong: the latest caller, in full.
std::string CallerRow;

std::int64_t NowMs() { return platform::TheClock().MonotonicNs() / 1'000'000; }

// Seconds since the epoch now, from the clock's local time; made again from
// it once a minute and counted on the monotonic clock in between, so that a
// poll costs no time-zone lookup.
std::int64_t WallSecondsAt(std::int64_t now_ms) {
  static std::int64_t anchor_ms = -1;
  static std::int64_t anchor_wall = 0;
  if (anchor_ms < 0 || now_ms < anchor_ms || now_ms - anchor_ms >= 60'000) {
    const platform::LocalTime local = platform::TheClock().Now();
    std::tm tm{};
    tm.tm_year = local.date.year - 1900;
    tm.tm_mon = local.date.month - 1;
    tm.tm_mday = local.date.day;
    tm.tm_hour = local.time.hour;
    tm.tm_min = local.time.minute;
    tm.tm_sec = local.time.second;
    tm.tm_isdst = -1;
    anchor_wall = static_cast<std::int64_t>(std::mktime(&tm));
    anchor_ms = now_ms - local.time.hundredths * 10;
  }
  return anchor_wall + (now_ms - anchor_ms) / 1000;
}

void Tell(platform::Priority priority, const std::string& text) {
  if (NoScreen) platform::Journal(priority, text);
}

bool RowFree() { return LineTrouble == nullptr || LineTrouble(ActivePort).empty(); }

void DrawRow(const std::string& text, TextAttr attr) {
  ScreenClearBlock(1, kCallerRow, 80, kCallerRow, ' ', 7);
  ScreenWrite(text.substr(0, 80), kCallerRow, 1, attr);
}

const GivenLongOption* LongOnly(std::string_view name) {
  for (std::size_t row = 0; row < kLongOptionCount; ++row) {
    if (kLongOptions[row].name == name) {
      return LongOptionsGiven[row].given ? &LongOptionsGiven[row] : nullptr;
    }
  }
  return nullptr;
}

[[noreturn]] void OptionError(std::string_view option, const std::string& reason) {
  const std::string text = "Error in " + std::string(option) + ": " + reason;
  ScreenWrite(text, 5, 1, 140);
  if (NoScreen) platform::Journal(platform::Priority::kError, "bellscan: " + text);
  CursorMoveTo(1, 5);
  ProgramExit(1);
}

void CheckBook() {
  if (Book.path().empty() || !Book.Check(NowMs())) return;
  if (Book.problem().empty() || Book.problem() == BookProblemTold) return;
  BookProblemTold = Book.problem();
  Tell(platform::Priority::kWarning, "phone book: " + Book.problem());
}

// Kept in the call log and told; a log that cannot take it says so, as a
// lost ring line does.
void EndCall(const calls::CallSpan& span) {
  calls::CallRecord record;
  record.start_wall_s = span.start_wall_s;
  record.end_wall_s = span.end_wall_s;
  record.rings = span.rings;
  record.number = Caller.number;
  record.name = Caller.name;
  record.network_name = Caller.network_name;
  record.port = "COM" + LongText(ActivePort);
  record.line = PortDevice;
  if (!CallLogPath.empty()) {
    const std::string why = calls::AppendCallLog(CallLogPath, record);
    if (!why.empty()) {
      const std::string text = "Call not logged: " + CallLogPath + ": " + why;
      platform::Journal(platform::Priority::kError, text);
      if (!NoScreen) DrawRow(text, kLostAttr);
    }
  }
  notify::RingEvent event = LatestRingFacts;
  event.caller_event = false;
  event.call_event = true;
  event.call_start = calls::IsoLocal(span.start_wall_s);
  event.call_end = calls::IsoLocal(span.end_wall_s);
  event.call_rings = span.rings;
  event.port = record.port;
  event.device = record.line;
  event.log_path = LogName;
  event.caller_number = Caller.number;
  event.caller_name = Caller.name;
  event.caller_network_name = Caller.network_name;
  notify::NotifyCall(event);
}

std::string AsReported(const std::string& text, callerid::Absence absence) {
  switch (absence) {
    case callerid::Absence::kWithheld:
      return "P";
    case callerid::Absence::kOutOfArea:
      return "O";
    case callerid::Absence::kNone:
      break;
  }
  return text;
}

}  // namespace

void CallsStart() {
  Caller = CallCaller{};
  CallerRow.clear();
  BookProblemTold.clear();
  int gap = calls::kDefaultCallGapSeconds;
  // Checked as a number of seconds from 0 to a day when it was taken.
  if (const GivenLongOption* given = LongOnly("--call-gap")) gap = std::atoi(given->value.c_str());
  Tracker = calls::CallTracker(gap);
  const GivenLongOption* log = LongOnly("--calls");
  CallLogPath = log != nullptr ? log->value : "";
  const GivenLongOption* book = LongOnly("--phonebook");
  Book = calls::PhoneBookFile(book != nullptr ? book->value : "");
  CheckBook();
  if (const GivenLongOption* events = LongOnly("--exec-events")) {
    notify::CommandEvents chosen;
    const std::string wrong = notify::ParseCommandEvents(events->value, chosen);
    if (!wrong.empty()) OptionError("--exec-events", wrong);
    notify::RingCommandSetEvents(chosen);
  }
  std::uint32_t rises = 0;
  bool up = false;
  if (LineRings != nullptr) LineRings(ActivePort, rises, up);
  Tracker.Start(rises);
  Started = true;
}

void CallsWatch() {
  if (!Started || LineRings == nullptr) return;
  calls::LineSample sample;
  LineRings(ActivePort, sample.rises, sample.ringing);
  sample.now_ms = NowMs();
  sample.wall_s = WallSecondsAt(sample.now_ms);
  const calls::TrackStep step = Tracker.Observe(sample);
  if (step.ended) EndCall(step.ended_call);
  if (step.began || step.ended) Caller = CallCaller{};
}

void CallsFinish() {
  if (!Started) return;
  Started = false;
  if (Tracker.InCall()) EndCall(Tracker.current());
}

std::string CallsCallerKnown(const callerid::Caller& report, notify::RingEvent& event) {
  CheckBook();
  CallCaller caller;
  caller.known = true;
  caller.number = AsReported(report.number, report.number_absence);
  caller.network_name = AsReported(report.name, report.name_absence);
  const std::string book_name =
      report.number.empty() ? std::string() : calls::LookUp(Book.book(), report.number);
  callerid::Caller named = report;
  if (!book_name.empty()) {
    named.name = book_name;
    named.name_absence = callerid::Absence::kNone;
  }
  caller.name = book_name.empty() ? caller.network_name : book_name;
  caller.shown = callerid::CallerText(named);
  event.caller_number = caller.number;
  event.caller_name = caller.name;
  event.caller_network_name = caller.network_name;
  CallerRow = "Last caller: " + caller.shown;
  if (!book_name.empty() && !report.name.empty() && report.name != book_name) {
    CallerRow += " (" + report.name + ")";
  }
  CallerRow += " at " + TimeText();
  if (Tracker.InCall()) Caller = caller;
  CallsRedrawCallerRow();
  return caller.shown;
}

void CallsAddCaller(notify::RingEvent& event) {
  if (!Caller.known) return;
  event.caller_number = Caller.number;
  event.caller_name = Caller.name;
  event.caller_network_name = Caller.network_name;
}

std::string CallsRowCaller() { return Caller.known ? "  " + Caller.shown : std::string(); }

void CallsRedrawCallerRow() {
  if (CallerRow.empty() || NoScreen || !RowFree()) return;
  DrawRow(CallerRow, kCallerAttr);
}
