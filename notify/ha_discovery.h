// Home Assistant's MQTT discovery for the monitor: the retained messages
// that make its entities appear in Home Assistant with no configuration,
// made here in one place from the instance's identity. Three entities on
// one device: a binary_sensor "Ringing" (on from a call's first ring until
// the call ends), an event entity "Phone" (ring, caller and call events,
// device class doorbell) and a sensor "Last caller" (the name or number,
// with number, name, time and rings as attributes). Every entity is
// available while <prefix>/status says "online" (the broker's last will
// says "offline") and is subscribed to at QoS 1.
#ifndef BELLSCAN_NOTIFY_HA_DISCOVERY_H_
#define BELLSCAN_NOTIFY_HA_DISCOVERY_H_

#include <string>
#include <string_view>
#include <vector>

#include "notify/ring_event.h"

namespace notify {

// A discovery message: its topic and the payload kept there (retained);
// an empty payload takes a retained message away.
struct Discovery {
  std::string topic;
  std::string payload;
};

// Who this instance is to Home Assistant.
struct HaIdentity {
  std::string prefix;                             // the MQTT topic prefix, "bellscan"
  std::string discovery_prefix = "homeassistant"; // "--mqtt-discovery-prefix"
  std::string id;                                 // "--mqtt-id", made of [A-Za-z0-9_-]
  std::string device_name;                        // as Home Assistant shows the device
};

// What an id may hold: letters, digits, "_" and "-"; anything else becomes
// "_", and runs of it one.
std::string HaIdText(std::string_view text);
// The id unless one is given: the host name and the device, as in
// "kitchen_ttyUSB0", so that two machines, or two ports of one machine,
// never share one.
std::string DefaultHaId(std::string_view host, std::string_view device);

// The topics the monitor publishes on, below the prefix.
inline constexpr std::string_view kStatusLeaf = "status";         // online / offline
inline constexpr std::string_view kRingingLeaf = "ringing";       // on / off
inline constexpr std::string_view kLastCallerLeaf = "last_caller";  // JSON

std::vector<Discovery> HaDiscovery(const HaIdentity& identity);
// The retained discovery topics of the ids before these (made from the
// topic prefix alone under "homeassistant/"), to be emptied, so that no
// orphaned entity stays behind; none that is one of the new topics.
std::vector<std::string> HaStaleTopics(const HaIdentity& identity);

// The last caller sensor's retained message: {"state": the name, else the
// number, in words where the network gave a reason ("withheld"), "number",
// "name" (as the event has them), "time" (of the ring, or the call's
// start), "rings" (of the call so far)}.
std::string LastCallerJson(const RingEvent& event);

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_HA_DISCOVERY_H_
