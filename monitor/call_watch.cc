#include "monitor/call_watch.h"

#include <unistd.h>

#include <cstdlib>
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
#include "platform/loop/event_loop.h"
#include "platform/screen/screen_kit.h"

namespace {

constexpr int kCallerRow = 25;
constexpr TextAttr kCallerAttr = 11;

[[gnu::hot]] std::int64_t NowMs() { return platform::TheClock().MonotonicNs() / 1'000'000; }

void Tell(platform::Priority priority, const std::string& text) {
  if (NoScreen) platform::Journal(priority, text);
}

bool RowFree() {
  return !LossRowShown && (LineTrouble == nullptr || LineTrouble(ActivePort).empty());
}

void DrawRow(const std::string& text, TextAttr attr) {
  ScreenClearBlock(1, kCallerRow, 80, kCallerRow, ' ', 7);
  ScreenWrite(text.substr(0, 80), kCallerRow, 1, attr);
}

[[noreturn]] void OptionError(std::string_view option, const std::string& reason) {
  const std::string text = "Error in " + std::string(option) + ": " + reason;
  ScreenWrite(text, 5, 1, 140);
  if (NoScreen) platform::Journal(platform::Priority::kError, "bellscan: " + text);
  CursorMoveTo(1, 5);
  ProgramExit(1);
}

}  // namespace

[[gnu::hot]] std::int64_t CallWatch::WallSecondsAt(std::int64_t now_ms) {
  if (anchor_ms_ < 0 || now_ms < anchor_ms_ || now_ms - anchor_ms_ >= 60'000) {
    // The reading's own wall second: the local time alone would name two
    // moments in the hour that repeats when summer time ends.
    const platform::LocalTime local = platform::TheClock().Now();
    anchor_wall_ = local.wall_s;
    anchor_ms_ = now_ms - local.time.hundredths * 10;
  }
  return anchor_wall_ + (now_ms - anchor_ms_) / 1000;
}

CallWatch::~CallWatch() { platform::TheLoop().CancelTimer(end_timer_); }

[[gnu::hot]] void CallWatch::KeepEndTimer() {
  const std::int64_t due_ms = started_ ? tracker_.EndDueMs() : 0;
  if (due_ms == end_timer_ms_) return;
  platform::EventLoop& loop = platform::TheLoop();
  loop.CancelTimer(end_timer_);
  end_timer_ = 0;
  end_timer_ms_ = due_ms;
  // Nothing to do when it fires: it only ends the wait, and the monitor's
  // next poll ends the call, in its own order of things.
  if (due_ms > 0) end_timer_ = loop.AddTimer(due_ms * platform::kNsPerMs, [this] { end_timer_ = 0; });
}

void CallWatch::CheckBook() {
  if (book_.path().empty() || !book_.Check(NowMs())) return;
  if (book_.problem().empty() || book_.problem() == book_problem_told_) return;
  book_problem_told_ = book_.problem();
  Tell(platform::Priority::kWarning, "phone book: " + book_.problem());
}

// Kept in the call log and told; a log that cannot take it says so, as a
// lost ring line does.
void CallWatch::EndCall(const calls::CallSpan& span, bool by_stop) {
  calls::CallRecord record;
  record.start_wall_s = span.start_wall_s;
  record.end_wall_s = span.end_wall_s;
  record.rings = span.rings;
  record.number = caller_.number;
  record.name = caller_.name;
  record.network_name = caller_.network_name;
  record.port = "COM" + LongText(ActivePort);
  record.line = Parts != nullptr ? Parts->devices[ActivePort] : "";
  if (!log_path_.empty()) {
    const std::string why = calls::AppendCallLog(log_path_, record);
    if (!why.empty()) TellCallNotLogged(log_path_, why);
  }
  notify::RingEvent event = LatestRingFacts;
  event.caller_event = false;
  event.call_event = true;
  event.call_start = calls::IsoLocal(span.start_wall_s);
  event.call_end = calls::IsoLocal(span.end_wall_s);
  event.call_rings = span.rings;
  event.call_ended_by_stop = by_stop;
  event.port = record.port;
  event.device = record.line;
  event.log_path = LogPath();
  event.caller_number = caller_.number;
  event.caller_name = caller_.name;
  event.caller_network_name = caller_.network_name;
  notifiers_.Call(event);
}

void CallWatch::Start() {
  caller_ = Caller{};
  caller_row_.clear();
  book_problem_told_.clear();
  int gap = calls::kDefaultCallGapSeconds;
  // Checked as a number of seconds from 0 to a day when it was taken.
  if (const GivenLongOption* given = GivenLong("--call-gap")) gap = std::atoi(given->value.c_str());
  tracker_ = calls::CallTracker(gap);
  log_path_ = MonitorLogsFor(Parts != nullptr ? Parts->devices[ActivePort] : "").calls;
  const GivenLongOption* book = GivenLong("--phonebook");
  book_ = calls::PhoneBookFile(book != nullptr ? book->value : "");
  CheckBook();
  std::uint32_t rises = 0;
  bool up = false;
  if (rings_ != nullptr) rings_(ActivePort, rises, up);
  tracker_.Start(rises);
  started_ = true;
  KeepEndTimer();
}

[[gnu::hot]] void CallWatch::Watch() {
  if (!started_ || rings_ == nullptr) return;
  calls::LineSample sample;
  rings_(ActivePort, sample.rises, sample.ringing);
  // A quiet line between calls, as nearly every poll finds it: nothing can
  // begin or end, and the clock is not read.
  if (tracker_.Settled(sample.rises, sample.ringing)) return;
  sample.now_ms = NowMs();
  // A call begins on the wall clock as it is now: one stepped since the
  // last reading (a board without a clock of its own, set by NTP after it
  // boots) would otherwise stamp the call on the old clock for up to a
  // minute, where the ring log reads the clock itself.
  if (!tracker_.InCall()) anchor_ms_ = -1;
  sample.wall_s = WallSecondsAt(sample.now_ms);
  const calls::TrackStep step = tracker_.Observe(sample);
  if (step.ended) EndCall(step.ended_call, false);
  if (step.began || step.ended) caller_ = Caller{};
  if (step.began) notifiers_.CallBegan();
  KeepEndTimer();
}

void CallWatch::Finish() {
  if (!started_) return;
  started_ = false;
  // Told too: the call log and whoever follows the calls agree on what
  // calls there were. The command then runs in the notifiers' grace, and
  // the broker's message goes out before its goodbye.
  if (tracker_.InCall()) EndCall(tracker_.current(), true);
  KeepEndTimer();
}

std::string CallWatch::CallerKnown(const callerid::Caller& report, notify::RingEvent& event) {
  CheckBook();
  Caller caller;
  caller.known = true;
  caller.number = callerid::AsReported(report.number, report.number_absence);
  caller.network_name = callerid::AsReported(report.name, report.name_absence);
  const std::string book_name =
      report.number.empty() ? std::string() : calls::LookUp(book_.book(), report.number);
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
  event.call_rings = tracker_.InCall() ? tracker_.current().rings : 0;
  caller_row_ = "Last caller: " + caller.shown;
  if (!book_name.empty() && !report.name.empty() && report.name != book_name) {
    caller_row_ += " (" + report.name + ")";
  }
  caller_row_ += " at " + TimeText();
  if (tracker_.InCall()) caller_ = caller;
  RedrawCallerRow();
  return caller.shown;
}

void CallWatch::AddCaller(notify::RingEvent& event) const {
  if (!caller_.known) return;
  event.caller_number = caller_.number;
  event.caller_name = caller_.name;
  event.caller_network_name = caller_.network_name;
}

std::string CallWatch::RowCaller() const {
  return caller_.known ? "  " + caller_.shown : std::string();
}

void CallWatch::RedrawCallerRow() const {
  if (caller_row_.empty() || NoScreen || !RowFree()) return;
  DrawRow(caller_row_, kCallerAttr);
}

notify::HaIdentity CallsHaIdentity(const std::string& topic_prefix) {
  notify::HaIdentity who;
  who.prefix = topic_prefix;
  if (const GivenLongOption* prefix = GivenLong("--mqtt-discovery-prefix")) {
    who.discovery_prefix = prefix->value;
    if (who.discovery_prefix.empty() ||
        who.discovery_prefix.find_first_of("+#") != std::string::npos) {
      OptionError("--mqtt-discovery-prefix",
                  "'" + who.discovery_prefix + "' is no topic (empty, or with + or #)");
    }
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const std::string device = Parts != nullptr ? Parts->devices[ActivePort] : "";
  const GivenLongOption* id = GivenLong("--mqtt-id");
  who.id = id != nullptr ? notify::HaIdText(id->value) : notify::DefaultHaId(host, device);
  who.device_name = id != nullptr ? "bellscan " + id->value
                                  : "bellscan on " + std::string(host) + " (" + device + ")";
  return who;
}

void CallsChooseCommandEvents(notify::RingCommand& command) {
  const GivenLongOption* events = GivenLong("--exec-events");
  if (events == nullptr) return;
  notify::CommandEvents chosen;
  const std::string wrong = notify::ParseCommandEvents(events->value, chosen);
  if (!wrong.empty()) OptionError("--exec-events", wrong);
  command.SetEvents(chosen);
}

[[gnu::hot]] void CallsWatch() {
  if (Parts != nullptr && Parts->calls != nullptr) Parts->calls->Watch();
}

bool CallsUnderWay() {
  return Parts != nullptr && Parts->calls != nullptr && Parts->calls->UnderWay();
}

void CallsAddCaller(notify::RingEvent& event) {
  if (Parts != nullptr && Parts->calls != nullptr) Parts->calls->AddCaller(event);
}

std::string CallsRowCaller() {
  return Parts != nullptr && Parts->calls != nullptr ? Parts->calls->RowCaller() : std::string();
}

void CallsRedrawCallerRow() {
  if (Parts != nullptr && Parts->calls != nullptr) Parts->calls->RedrawCallerRow();
}
