// JSON for the messages the program publishes: strings escaped so that any
// bytes (a device path, a caller's name) give valid JSON.
#ifndef BELLSCAN_NOTIFY_JSON_TEXT_H_
#define BELLSCAN_NOTIFY_JSON_TEXT_H_

#include <string>
#include <string_view>

#include "notify/ring_event.h"

namespace notify {

// The text as a JSON string, quotes included: '"' and '\' escaped, control
// characters as \n, \t... or \u00XX, valid UTF-8 kept, and each byte that
// is not part of valid UTF-8 as U+FFFD.
std::string JsonString(std::string_view text);

// The message for one ring: {"event_type": "ring", "time": ISO, "date_text",
// "time_text", "rings", "port", "device"}, and the caller's number, name
// and the network's name when known. A caller event for a ring told before
// is the same message with "event_type": "caller". The end of a call is
// {"event_type": "call", "time": its start, "start", "end", "call_rings",
// "rings", "port", "device"} and its caller. No text has a leading blank
// (the time of day before 10 o'clock has one in the log). late marks a
// message that waited for the broker: "late": true.
std::string RingJson(const RingEvent& event, bool late = false);

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_JSON_TEXT_H_
