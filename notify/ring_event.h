// The facts of one ring, as the programs that are told about it get them.
#ifndef BELLSCAN_NOTIFY_RING_EVENT_H_
#define BELLSCAN_NOTIFY_RING_EVENT_H_

#include <cstdint>
#include <string>

#include "platform/dos/clock.h"

namespace notify {

struct RingEvent {
  std::string time_text;  // "hh:mm:ss a.m." as in the log line
  std::string date_text;  // "Weekday Month D, YYYY" as in the log line
  std::string line;       // the log line without its CR LF
  std::string iso;        // local time with its offset, "2026-12-24T21:05:09+01:00"
  std::int64_t rings = 0; // rings logged since the program started, this one included
  std::string port;       // "COM1"
  std::string device;     // what stands behind the port: "SIM", "/dev/ttyUSB0"
  std::string log_path;   // the ring log's path as given
  // Who called, once a caller-ID line has told; empty when nobody said.
  // As the modem gave them, "P" standing for withheld and "O" for out of
  // area.
  // caller_name is the phone book's name for the number where it has one,
  // else the network's; caller_network_name is always the network's.
  std::string caller_number;
  std::string caller_name;
  std::string caller_network_name;
  // False for the ring itself, told the moment its line is on disk; true
  // for the caller-ID report of that same ring (same rings, line and
  // times), told when it comes in, seconds later.
  bool caller_event = false;
  // True for the end of a call: a call is a ring and those that follow it
  // within the call gap. Its first ring's start, its last ring's end (ISO
  // 8601 with the zone) and how many rings it had; the caller as above;
  // rings counts the ring records so far, as for every event.
  // A call under way when the program stops is told then, as far as it
  // went: ended by the stop, not by the gap.
  bool call_event = false;
  std::string call_start;
  std::string call_end;
  int call_rings = 0;
  bool call_ended_by_stop = false;
};

// A reading's local date and time with the zone's offset from UTC then, in
// ISO 8601: "YYYY-MM-DDThh:mm:ss+hh:mm".
std::string IsoText(const platform::LocalTime& at);

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_RING_EVENT_H_
