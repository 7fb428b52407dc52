// What the broker client needs of an MQTT client library, one connection
// at a time: look the broker's name up, connect as set up, hand over
// messages, keep the connection alive, say goodbye. Nothing here waits:
// what is on its way is answered through MqttSessionEvents, from the
// program's loop. The real one runs libmosquitto (mosquitto_session.h);
// the publisher's tests drive a fake that does what the test says.
#ifndef BELLSCAN_NOTIFY_MQTT_SESSION_H_
#define BELLSCAN_NOTIFY_MQTT_SESSION_H_

#include <cstdint>
#include <string>

#include "platform/net/endpoint.h"

namespace notify {

// One connection's set-up.
struct MqttConnectSetup {
  std::string client_id;
  std::string user;  // empty: none
  bool has_password = false;
  std::string password;
  // The last will: published, retained, by the broker once the connection
  // is lost without a goodbye.
  std::string will_topic;
  std::string will_payload;
  bool tls = false;
  std::string ca_file;  // empty: the system's certificates
  // The broker's name as given: with TLS the certificate is checked
  // against it. Without TLS the address found for it is used.
  std::string host;
  platform::net::Endpoint address;
  int keepalive_seconds = 30;
  // MQTT 5, announcing the largest packet the client takes from the
  // broker; otherwise 3.1.1.
  bool mqtt5 = true;
  std::uint32_t maximum_packet_size = 0;
};

class MqttSessionEvents {
 public:
  virtual ~MqttSessionEvents() = default;
  virtual void Looked(const platform::net::Lookup& answer) = 0;
  // The broker's CONNACK: 0, or its reason for refusing.
  virtual void Connected(int rc) = 0;
  // The connection failed, or was lost, for this reason.
  virtual void Lost(const std::string& why) = 0;
  // The broker has the message with this id (QoS 1).
  virtual void Published(int mid) = 0;
  // The time asked for with WakeAt has come.
  virtual void TimeCame() = 0;
};

class MqttSession {
 public:
  virtual ~MqttSession() = default;
  void SetEvents(MqttSessionEvents* events) { events_ = events; }
  // Makes the library ready: empty, or why it cannot be.
  virtual std::string Load() = 0;
  // Starts looking the broker's name up; Looked answers.
  virtual void Lookup(const std::string& host, std::uint16_t port) = 0;
  // Starts a connection, closing any before; Connected or Lost answers.
  virtual void Connect(const MqttConnectSetup& setup) = 0;
  // Hands a message over at QoS 1, out at once as far as the socket takes
  // it: true with its id, false when the library refused it.
  virtual bool Publish(const std::string& topic, const std::string& payload, bool retain,
                       int* mid) = 0;
  // Pings the broker when the connection has been quiet for a keep-alive.
  virtual void KeepAlive() = 0;
  // Something handed over is still to be written.
  virtual bool Writing() const = 0;
  // Says goodbye (the will is not published) and closes.
  virtual void Disconnect() = 0;
  // Closes without a word: a connection on its way is given up.
  virtual void Close() = 0;
  // Calls TimeCame once the monotonic clock reaches at_ms; 0: never.
  virtual void WakeAt(std::int64_t at_ms) = 0;
  // The broker's reason for refusing, in words.
  virtual std::string RefusalText(int rc) const = 0;

 protected:
  MqttSessionEvents* events_ = nullptr;
};

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_MQTT_SESSION_H_
