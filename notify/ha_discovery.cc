/*
 * Builds the topics and JSON payloads that describe the monitor to Home Assistant, as plain
 * strings; nothing is sent from here. HaDiscovery writes each entity's own members and lets Shared
 * finish the object, and HaStaleTopics checks older topics against that same list. State topics
 * hang below the prefix, while unique ids and discovery topics use the id as given, so it must
 * already hold only what HaIdText lets through.
 */
#include "notify/ha_discovery.h"

#include "notify/broker_url.h"
#include "notify/json_text.h"

namespace notify {
namespace {

constexpr std::string_view kVersion = "1.0";

std::string Topic(const HaIdentity& who, std::string_view leaf) {
  return who.prefix + "/" + std::string(leaf);
}

// For example "homeassistant/sensor/kitchen_ttyUSB0/last_caller/config".
std::string ConfigTopic(const HaIdentity& who, std::string_view component,
                        std::string_view object) {
  return who.discovery_prefix + "/" + std::string(component) + "/" + who.id + "/" +
         std::string(object) + "/config";
}

// What every entity carries: its availability, QoS 1, the device and where
// the discovery came from.
std::string Shared(const HaIdentity& who) {
  // Starts with a comma and ends with the brace that closes the whole payload, so it must come
  // last, after at least one member.
  return ",\"availability\":[{\"topic\":" + JsonString(Topic(who, kStatusLeaf)) +
         ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"}]"
         ",\"qos\":1,\"device\":{\"identifiers\":[" + JsonString("bellscan_" + who.id) +
         "],\"name\":" + JsonString(who.device_name) +
         ",\"manufacturer\":\"bellscan\",\"model\":\"phone ring logger\",\"sw_version\":" +
         JsonString(kVersion) + "},\"origin\":{\"name\":\"bellscan\",\"sw_version\":" +
         JsonString(kVersion) + "}}";
}

// A caller's number or name as the network gave it, in words where it
// gave a reason instead.
std::string Spoken(const std::string& text) {
  if (text == "P") return "withheld";
  if (text == "O") return "out of area";
  return text;
}

}  // namespace

// A run of characters that don't fit gives one "_", and none at the start or after another "_":
// "/dev//x" becomes "dev_x". An "_" in the text itself is kept, even doubled, except at the end.
// With nothing left the id is "bellscan", so the result is never empty.
std::string HaIdText(std::string_view text) {
  std::string id;
  for (char c : text) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (fits) {
      id += c;
    } else if (!id.empty() && id.back() != '_') {
      id += '_';
    }
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  return id.empty() ? "bellscan" : id;
}

std::string DefaultHaId(std::string_view host, std::string_view device) {
  const std::size_t slash = device.rfind('/');
  if (slash != std::string_view::npos && !device.starts_with("rfc2217:")) {
    device = device.substr(slash + 1);
  }
  return HaIdText(std::string(host) + "_" + std::string(device));
}

std::vector<Discovery> HaDiscovery(const HaIdentity& who) {
  const std::string id = who.id;
  // The event_types below must match the event_type values RingJson writes; Home Assistant does
  // not accept an event whose type is not listed.
  return {
      {ConfigTopic(who, "binary_sensor", "ringing"),
       "{\"name\":\"Ringing\",\"unique_id\":" + JsonString(id + "_ringing") +
           ",\"state_topic\":" + JsonString(Topic(who, kRingingLeaf)) +
           ",\"payload_on\":\"on\",\"payload_off\":\"off\",\"icon\":\"mdi:phone-ring\"" +
           Shared(who)},
      {ConfigTopic(who, "event", "phone"),
       "{\"name\":\"Phone\",\"unique_id\":" + JsonString(id + "_phone") +
           ",\"state_topic\":" + JsonString(Topic(who, "ring")) +
           ",\"event_types\":[\"ring\",\"caller\",\"call\"],\"device_class\":\"doorbell\"" +
           Shared(who)},
      {ConfigTopic(who, "sensor", "last_caller"),
       "{\"name\":\"Last caller\",\"unique_id\":" + JsonString(id + "_last_caller") +
           ",\"state_topic\":" + JsonString(Topic(who, kLastCallerLeaf)) +
           ",\"value_template\":\"{{ value_json.state }}\",\"json_attributes_topic\":" +
           JsonString(Topic(who, kLastCallerLeaf)) + ",\"icon\":\"mdi:phone-incoming\"" +
           Shared(who)},
  };
}

std::vector<std::string> HaStaleTopics(const HaIdentity& who) {
  const std::string old_id = NodeId(who.prefix);
  std::vector<std::string> stale;
  const std::vector<Discovery> now = HaDiscovery(who);
  for (const std::string& topic : {"homeassistant/event/" + old_id + "/ring/config",
                                   "homeassistant/binary_sensor/" + old_id + "/ringing/config"}) {
    bool current = false;
    // A topic still in use must not be listed: emptying it would remove the entity it announces.
    // With the id equal to the old one this spares the binary_sensor topic, but not the event one,
    // whose object is now "phone" instead of "ring".
    for (const Discovery& d : now) current = current || d.topic == topic;
    if (!current) stale.push_back(topic);
  }
  return stale;
}

std::string LastCallerJson(const RingEvent& event) {
  std::string state;
  // A name counts only if it is neither of the codes "P" and "O". Name "O" with a real number
  // gives the number, name "O" alone gives "out of area", and neither name nor number gives
  // "unknown".
  if (!event.caller_name.empty() && event.caller_name != "P" && event.caller_name != "O") {
    state = event.caller_name;
  } else if (!event.caller_number.empty()) {
    state = Spoken(event.caller_number);
  } else {
    state = event.caller_name.empty() ? "unknown" : Spoken(event.caller_name);
  }
  return "{\"state\":" + JsonString(state) + ",\"number\":" + JsonString(event.caller_number) +
         ",\"name\":" + JsonString(event.caller_name) + ",\"time\":" +
         JsonString(event.call_event ? event.call_start : event.iso) +
         ",\"rings\":" + std::to_string(event.call_rings) + "}";
}

}  // namespace notify
