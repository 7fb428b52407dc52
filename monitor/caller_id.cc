// Caller ID: the modem's report read through the driver's receive buffer,
// joined to the ring it belongs to. The ring is logged and shown the moment
// it is seen; its caller comes seconds later, between the first and the
// second ring, and then joins that ring's row on the screen. The ring log
// never changes for it: other tools read that file. Whoever was told of the
// ring (the ring command, a broker) is told again, of the caller, for the
// same ring: the ring is not held back for a report that may never come.
#include "monitor/caller_id.h"

#include <unistd.h>

#include <string>

#include "callerid/callerid.h"
#include "monitor/call_watch.h"
#include "monitor/monitor.h"
#include "notify/notifiers.h"
#include "platform/dos/exit.h"
#include "platform/dos/journal.h"

namespace {

// A report this close to a ring belongs to that ring's call: a modem
// reports between the first and the second ring (about four seconds
// apart), and one that reports before the first ring does so a moment
// before it. Measured on the monotonic clock: a wall clock put back (the
// end of summer time, NTP) does not part a caller from its ring.
constexpr std::int64_t kJoinNs = 20 * platform::kNsPerSecond;
// A modem sends a report's lines together: one that has sent nothing more
// for this long after a number has sent all of it, name or no name. Taken
// then, it joins the ring it came after, not the next call's first ring.
constexpr std::int64_t kReportQuietNs = 2 * platform::kNsPerSecond;
// A modem that has said nothing of a caller this long after a ring will not.
constexpr std::int16_t kReportWindowSeconds = 15;
// Bytes taken from the receive buffer per call, so that a babbling line
// cannot hold up the polling; at 115200 bit/s a poll's millisecond brings
// fewer.
constexpr int kBytesPerPoll = 64;

}  // namespace

CallerId::~CallerId() {
  platform::TheLoop().CancelTimer(give_up_timer_);
  platform::TheLoop().CancelTimer(quiet_timer_);
}

void CallerId::Tell(platform::Priority priority, const std::string& text) const {
  if (NoScreen) platform::Journal(priority, text);
}

void CallerId::SayUnavailable(const std::string& why) {
  if (unavailable_said_ || ever_reported_) return;
  unavailable_said_ = true;
  Tell(platform::Priority::kWarning, "caller ID is not available: " + why);
}

// Puts the caller on the ring's row, after its own text, as far as the
// row's 80 columns take it, and tells the notifiers. A ring that has
// scrolled off keeps no row.
void CallerId::JoinRing(std::int64_t ring, const callerid::Caller& report) {
  notify::RingEvent event = latest_ring_event_;
  event.caller_event = true;
  event.caller_number = callerid::AsReported(report.number, report.number_absence);
  event.caller_name = callerid::AsReported(report.name, report.name_absence);
  event.caller_network_name = event.caller_name;
  // The call's watch names the caller from the phone book.
  std::string caller = callerid::CallerText(report);
  if (Parts != nullptr && Parts->calls != nullptr) caller = Parts->calls->CallerKnown(report, event);
  Tell(platform::Priority::kNotice, "Caller ID: " + caller);
  notifiers_.Caller(event);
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

void CallerId::Report(const callerid::Caller& report) {
  if (callerid::CallerText(report).empty()) return;
  ever_reported_ = true;
  const std::int64_t now = platform::TheLoop().Now();
  if (ring_seen_ && !latest_ring_has_caller_ && now - latest_ring_ns_ <= kJoinNs) {
    latest_ring_has_caller_ = true;
    JoinRing(latest_ring_, report);
    return;
  }
  held_valid_ = true;
  held_caller_ = report;
  held_ns_ = now;
}

void CallerId::Take(callerid::Event event) {
  switch (event) {
    case callerid::Event::kReport:
      Report(parser_.caller);
      break;
    case callerid::Event::kOk:
      switch_on_answered_ = true;
      break;
    case callerid::Event::kError:
      // Only the answer to the switch-on says whether it was taken.
      if (!switch_on_answered_) {
        switch_on_answered_ = true;
        SayUnavailable("the modem answered ERROR to " + CallerIdInit);
      }
      break;
    case callerid::Event::kBadChecksum:
      Tell(platform::Priority::kWarning,
           "caller ID: a report with a bad checksum was dropped");
      break;
    case callerid::Event::kMalformed:
      Tell(platform::Priority::kWarning,
           "caller ID: a report whose parts do not add up was dropped");
      break;
    case callerid::Event::kRing:
    case callerid::Event::kNone:
      break;
  }
}

void CallerId::Start() {
  parser_ = callerid::ParserState{};
  switch_on_answered_ = ever_reported_ = unavailable_said_ = false;
  ring_seen_ = latest_ring_has_caller_ = held_valid_ = false;
  platform::TheLoop().CancelTimer(give_up_timer_);
  give_up_timer_ = 0;
  StopQuietWatch();
  if (!CallerIdOn) return;
  for (char c : CallerIdInit) ComWrite(ActivePort, static_cast<std::uint8_t>(c));
  ComWrite(ActivePort, '\r');
}

[[gnu::hot]] void CallerId::Poll() {
  if (!CallerIdOn) return;
  std::uint8_t status = 0;
  std::uint16_t base = 0;
  int n = 0;
  for (; n < kBytesPerPoll; ++n) {
    // ComRead cannot tell a zero byte from none, so the buffer's own flag
    // says whether a byte is there.
    if (!ComCheckPort(ActivePort, status, base) || (status & RxEmpty) != 0) break;
    Take(callerid::ParseByte(parser_, ComRead(ActivePort)));
  }
  if (n > 0) WatchQuiet();
}

// After bytes from the modem: a report still missing lines is taken as it
// is once the modem has been quiet for kReportQuietNs (in Tick). The
// loop's timer only ends a wait then, so that a sleeping monitor gets to
// its Tick.
void CallerId::WatchQuiet() {
  if (!callerid::ReportPending(parser_)) {
    StopQuietWatch();
    return;
  }
  platform::EventLoop& loop = platform::TheLoop();
  loop.CancelTimer(quiet_timer_);
  quiet_due_ns_ = loop.Now() + kReportQuietNs;
  quiet_timer_ = loop.AddTimer(quiet_due_ns_, [this] { quiet_timer_ = 0; });
}

void CallerId::StopQuietWatch() {
  platform::TheLoop().CancelTimer(quiet_timer_);
  quiet_timer_ = 0;
  quiet_due_ns_ = 0;
}

bool CallerId::AwaitsReport() const {
  return CallerIdOn && ring_seen_ && !ever_reported_ && !unavailable_said_;
}

[[gnu::hot]] void CallerId::Tick() {
  if (quiet_due_ns_ != 0 && platform::TheLoop().Now() >= quiet_due_ns_) {
    StopQuietWatch();
    if (callerid::EndOfReport(parser_) == callerid::Event::kReport) Report(parser_.caller);
  }
  if (!AwaitsReport()) return;
  if (platform::TheLoop().Now() >= give_up_ns_) {
    SayUnavailable("the modem reported no caller after a ring");
  }
}

void CallerId::RingRecorded() {
  if (!CallerIdOn) return;
  // The call's next ring: whatever the report had by now is all of it, and
  // belongs to the ring before this one.
  if (callerid::EndOfReport(parser_) == callerid::Event::kReport) Report(parser_.caller);
  StopQuietWatch();
  platform::EventLoop& loop = platform::TheLoop();
  const std::int64_t now = loop.Now();
  if (!ring_seen_) {
    give_up_ns_ = now + kReportWindowSeconds * platform::kNsPerSecond;
    give_up_timer_ = loop.AddTimer(give_up_ns_, [this] {
      give_up_timer_ = 0;
      Tick();
    });
  }
  ring_seen_ = true;
  latest_ring_ = RingCount - 1;
  latest_ring_event_ = LatestRingFacts;
  latest_ring_ns_ = now;
  latest_ring_has_caller_ = false;
  if (held_valid_ && now - held_ns_ <= kJoinNs) {
    latest_ring_has_caller_ = true;
    JoinRing(latest_ring_, held_caller_);
  }
  held_valid_ = false;
}

// The monitor's routines reach the caller ID the program was given.
void CallerIdStart() {
  if (Parts != nullptr && Parts->caller_id != nullptr) Parts->caller_id->Start();
}
[[gnu::hot]] void CallerIdPoll() {
  if (Parts != nullptr && Parts->caller_id != nullptr) Parts->caller_id->Poll();
}
[[gnu::hot]] void CallerIdTick() {
  if (Parts != nullptr && Parts->caller_id != nullptr) Parts->caller_id->Tick();
}

void CallerIdRingRecorded() {
  if (Parts != nullptr && Parts->caller_id != nullptr) Parts->caller_id->RingRecorded();
}
