// Calls, beside the rings: the monitor follows the line's count of rings in
// every poll and every pass of the post-ring wait, and when a call has had
// no ring for the call gap, keeps it in the call log ("--calls") and tells
// the notifiers. The caller (from the modem's report, named by the phone
// book, "--phonebook") belongs to the call: every ring record of the call
// after the report carries it, and row 25 shows the latest caller in full
// while nothing is wrong. The ring log never changes for any of it.
//
// The composition root builds one CallWatch and hands it in through
// ProgramParts; the monitor's routines reach it through the Calls...
// functions below, which do nothing without one (tests of the DOS parts).
#ifndef BELLSCAN_MONITOR_CALL_WATCH_H_
#define BELLSCAN_MONITOR_CALL_WATCH_H_

#include <cstdint>
#include <string>

#include "callerid/callerid.h"
#include "calls/call_tracker.h"
#include "calls/phone_book.h"
#include "notify/ha_discovery.h"
#include "notify/notifiers.h"
#include "notify/ring_event.h"
#include "platform/loop/event_loop.h"

// How often RI has risen on the line behind a port, and whether it is up,
// read without touching the port's registers.
using LineRingCount = void (*)(int port, std::uint32_t& rises, bool& up);

class CallWatch {
 public:
  CallWatch(const notify::Notifiers& notifiers, LineRingCount rings)
      : notifiers_(notifiers), rings_(rings) {}
  ~CallWatch();
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // From "--calls", "--phonebook" and "--call-gap", once the port is open;
  // the line's count as it stands then is nobody's call.
  void Start();
  // After every poll of the Ring Indicator and every post-ring pass.
  void Watch();
  // The program ends: a call still under way is kept in the call log and
  // told as far as it went, ended by the stop (the notifiers' own end,
  // which comes after, gives the command and the broker their grace).
  void Finish();
  // A call is under way: its end is found by Watch, on time; a wait that
  // sleeps until woken is woken for it by a timer of the loop.
  bool UnderWay() const { return started_ && tracker_.InCall(); }

  // A caller's report joined the latest ring, which belongs to the call
  // under way: fills the event's caller (the phone book's name, where it
  // has one, in place of the network's) and gives what the screen shows.
  std::string CallerKnown(const callerid::Caller& report, notify::RingEvent& event);
  // The caller of the call under way, for a ring's facts; nothing before
  // the report.
  void AddCaller(notify::RingEvent& event) const;
  // What a ring's history row carries after its own text: two blanks and
  // the call's caller, or nothing before the report.
  std::string RowCaller() const;
  // Shows the latest caller on row 25 again, where it stands while nothing
  // is wrong (the monitor clears that row for trouble and after it).
  void RedrawCallerRow() const;

 private:
  struct Caller {
    bool known = false;
    std::string number;        // as reported: "P" withheld, "O" out of area
    std::string name;          // the phone book's, else the network's
    std::string network_name;  // as reported
    std::string shown;         // for the screen and the journal
  };
  // Kept in the call log and told to the notifiers.
  void EndCall(const calls::CallSpan& span, bool by_stop);
  void CheckBook();
  std::int64_t WallSecondsAt(std::int64_t now_ms);
  // Keeps the loop's timer at the moment the call under way ends unless RI
  // rises again: a sleep ends there, and the poll after it finds the end.
  void KeepEndTimer();

  const notify::Notifiers& notifiers_;
  LineRingCount rings_;
  bool started_ = false;
  calls::CallTracker tracker_;
  std::string log_path_;
  calls::PhoneBookFile book_;
  std::string book_problem_told_;
  Caller caller_;
  // Row 25 while nothing is wrong: the latest caller, in full.
  std::string caller_row_;
  // The wall clock's second against the monotonic clock, from one reading
  // made again once a minute, so that a poll costs no reading of the time.
  std::int64_t anchor_ms_ = -1;
  std::int64_t anchor_wall_ = 0;
  platform::TimerId end_timer_ = 0;
  std::int64_t end_timer_ms_ = 0;  // its moment, monotonic; 0: none
};

namespace notify {
class RingCommand;
}
// Which events start the ring command, from "--exec-events"; ends the start
// with a message and exit code 1 for a list that names no event.
void CallsChooseCommandEvents(notify::RingCommand& command);

// Who this instance is to Home Assistant, from "--mqtt-id" (else the host
// name and the device) and "--mqtt-discovery-prefix"; ends the start with
// a message and exit code 1 for a prefix that is no topic.
notify::HaIdentity CallsHaIdentity(const std::string& topic_prefix);

// What the monitor's routines call; each does nothing without a CallWatch.
void CallsWatch();
bool CallsUnderWay();
void CallsAddCaller(notify::RingEvent& event);
std::string CallsRowCaller();
void CallsRedrawCallerRow();

#endif  // BELLSCAN_MONITOR_CALL_WATCH_H_
