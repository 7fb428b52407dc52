// Calls, beside the rings: the monitor follows the line's count of rings in
// every poll and every pass of the post-ring wait, and when a call has had
// no ring for the call gap, keeps it in the call log ("--calls") and tells
// the notifiers. The caller (from the modem's report, named by the phone
// book, "--phonebook") belongs to the call: every ring record of the call
// after the report carries it, and row 25 shows the latest caller in full
// while nothing is wrong. The ring log never changes for any of it.
#ifndef BELLSCAN_MONITOR_CALL_WATCH_H_
#define BELLSCAN_MONITOR_CALL_WATCH_H_

#include <cstdint>
#include <string>

#include "callerid/callerid.h"
#include "notify/ring_event.h"

// How often RI has risen on the line behind a port, and whether it is up,
// read without touching the port's registers; set by the program's start.
using LineRingCount = void (*)(int port, std::uint32_t& rises, bool& up);
extern LineRingCount LineRings;

// From "--calls", "--phonebook" and "--call-gap", once the port is open and
// the notifiers are set up; ends the start with a message and exit code 1
// for an "--exec-events" list that names no event.
void CallsStart();
// After every poll of the Ring Indicator and every post-ring pass.
void CallsWatch();
// The program ends: a call still under way is kept as far as it went.
void CallsFinish();

// A caller's report joined the latest ring, which belongs to the call
// under way: what the screen shows for it (the phone book's name, where it
// has one, in place of the network's) and the event's caller fields.
std::string CallsCallerKnown(const callerid::Caller& report, notify::RingEvent& event);
// The caller of the call under way, for a ring's facts; nothing before the
// report.
void CallsAddCaller(notify::RingEvent& event);
// What a ring's history row carries after its own text: two blanks and the
// call's caller, or nothing before the report.
std::string CallsRowCaller();
// Shows the latest caller on row 25 again, where it stands while nothing
// is wrong (the monitor clears that row for trouble and after it).
void CallsRedrawCallerRow();

#endif  // BELLSCAN_MONITOR_CALL_WATCH_H_
