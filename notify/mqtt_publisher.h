// Rings published to an MQTT broker for home automation: each ring as a
// JSON message at QoS 1 on <prefix>/ring, the monitor's state retained on
// <prefix>/state ("watching", "ring", and "offline" as the broker's last
// will), and Home Assistant's discovery messages, so that the rings show up
// there without any configuration. The broker's socket is a wake source of
// the program's waits; nothing here ever waits for the broker while the
// monitor runs. Ring messages wait in a bounded queue while the broker is
// away and go out once it is back.
#ifndef BELLSCAN_NOTIFY_MQTT_PUBLISHER_H_
#define BELLSCAN_NOTIFY_MQTT_PUBLISHER_H_

#include <cstddef>
#include <string>

#include "notify/broker_files.h"
#include "notify/broker_url.h"
#include "notify/notifiers.h"
#include "notify/ring_event.h"

namespace notify {

// Ring messages kept while the broker is away; the oldest goes when a new
// one finds the queue full.
inline constexpr std::size_t kMaxQueuedRings = 100;
// Waits between tries to reach the broker: doubling from the first to the
// last.
inline constexpr int kFirstRetryMs = 500;
inline constexpr int kLastRetryMs = 30000;

struct MqttSettings {
  BrokerUrl url;
  bool has_password = false;
  std::string password;  // never shown anywhere
  // With TLS: the CA certificate that the broker's is checked against;
  // empty for the system's certificates in /etc/ssl/certs.
  std::string ca_file;
  // Where what happens to the connection is told (the journal), or -1 for
  // nowhere (a screen).
  int journal_fd = -1;
};

// Starts connecting (without waiting) and from then on keeps the broker
// told. False when the library could not be set up.
bool MqttStart(const MqttSettings& settings);
void MqttRing(const RingEvent& event);
// The caller of a ring told before, as an event of its own on <prefix>/ring
// ("event_type": "caller"), seconds after the ring's message.
void MqttCaller(const RingEvent& event);
void MqttWatching();
// Says "offline", sends what is still queued within grace_ms when the broker
// is there, and disconnects.
void MqttFinish(int grace_ms = 2000);
// "mqtt: 3 ring messages not sent (broker ...: Connection refused)", or
// empty when every ring went out.
std::string MqttReport();

bool MqttConnected();
std::size_t MqttQueued();

Notifier MqttNotifier();

// The discovery messages for Home Assistant: topic and retained payload.
struct Discovery {
  std::string topic;
  std::string payload;
};
Discovery EventDiscovery(const std::string& prefix);
Discovery BinarySensorDiscovery(const std::string& prefix);

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_MQTT_PUBLISHER_H_
