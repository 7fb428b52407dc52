// Rings published to an MQTT broker for home automation: each ring, caller
// and call as a JSON message at QoS 1 on <prefix>/ring, the monitor's state
// retained on <prefix>/state ("watching", "ring"), its availability
// retained on <prefix>/status ("online", and "offline" at the end and as
// the broker's last will), whether a call is ringing on <prefix>/ringing
// ("on", "off") and the last caller on <prefix>/last_caller, both
// retained, and Home Assistant's discovery messages (notify/ha_discovery.h),
// so that they show up there without any configuration. Event messages
// wait in a bounded queue while the broker is away and go out once it is
// back, with "late": true.
//
// MqttPublisher is the broker client as a state machine over the time now
// (from its Clock) and an MqttSession: the name looked up, the connection
// made and refused or lost, tried again after a back-off from 0.5 s
// doubling to 30 s, kept alive. It never waits: each step is an event of
// the session or a time the publisher asked to be woken at. The
// composition root builds one over libmosquitto and hands it to the
// monitor, which starts it when a broker is named; tests build one over a
// fake session and a fake clock.
#ifndef BELLSCAN_NOTIFY_MQTT_PUBLISHER_H_
#define BELLSCAN_NOTIFY_MQTT_PUBLISHER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "notify/broker_files.h"
#include "notify/broker_url.h"
#include "notify/ha_discovery.h"
#include "notify/mqtt_session.h"
#include "notify/notifiers.h"
#include "notify/ring_event.h"
#include "platform/dos/clock.h"
#include "platform/net/backoff.h"

namespace notify {

// Ring messages kept while the broker is away; the oldest goes when a new
// one finds the queue full.
inline constexpr std::size_t kMaxQueuedRings = 100;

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
  // Who the instance is to Home Assistant; its prefix is the URL's.
  HaIdentity ha;
};

class MqttPublisher final : private MqttSessionEvents {
 public:
  static constexpr std::int64_t kFirstRetryMs = 500;
  static constexpr std::int64_t kLastRetryMs = 30000;
  static constexpr std::int64_t kLookupTimeoutMs = 5000;
  // A broker that takes a connection but never answers it is given up
  // after this long, and tried again.
  static constexpr std::int64_t kConnectTimeoutMs = 10000;
  static constexpr int kKeepAliveSeconds = 30;
  // The largest packet the client takes from the broker, announced where
  // the broker speaks MQTT 5: the client only ever gets acknowledgements.
  static constexpr std::uint32_t kMaximumPacketSize = 16384;

  MqttPublisher(MqttSession& session, platform::Clock& clock);
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Starts connecting (without waiting) and from then on keeps the broker
  // told. False when the library could not be set up.
  bool Start(const MqttSettings& settings);
  void Ring(const RingEvent& event);
  // The caller of a ring told before, as an event of its own on
  // <prefix>/ring ("event_type": "caller"), seconds after the ring's.
  void Caller(const RingEvent& event);
  // A call began: "ringing" goes on at its first ring, recorded or not
  // (one in the post-ring wait is not).
  void CallBegan();
  // A call ended: "ringing" goes off, the call is an event of its own and
  // the last caller has the call's rings.
  void Call(const RingEvent& event);
  void Watching();
  // The end: "offline" goes out, then the caller lets the loop run until
  // Flushed() or its grace is over, then EndFinish says goodbye.
  void BeginFinish();
  bool Flushed() const;
  void EndFinish();
  // "mqtt: 3 ring messages not sent (broker ...: Connection refused)", or
  // empty when every ring went out.
  std::string Report() const;

  bool started() const { return state_ != State::kOff; }
  bool connected() const { return state_ == State::kUp; }
  std::size_t queued() const { return queue_.size(); }
  // When the publisher next wants to be woken; 0: never.
  std::int64_t Deadline() const;

 private:
  enum class State { kOff, kLooking, kConnecting, kUp, kWaiting, kDone };
  struct QueuedRing {
    RingEvent event;
    // Told while the broker was away, or handed over on a connection that
    // then failed: it goes out (again) marked as late.
    bool late = false;
    int mid = -1;  // handed to the library under this id; -1 while waiting
  };

  void Looked(const platform::net::Lookup& answer) override;
  void Connected(int rc) override;
  void Lost(const std::string& why) override;
  void Published(int mid) override;
  void TimeCame() override;

  std::int64_t Now() const { return clock_.MonotonicNs() / 1'000'000; }
  void BeginTry();
  // Connects to the address found at endpoint_; with TLS the library
  // walks the addresses of the name itself.
  void ConnectTo();
  void Fail(const std::string& why);
  void Publish(const std::string& topic, const std::string& payload, bool retain, int* mid);
  void Queue(const RingEvent& event);
  void Send(QueuedRing& ring);
  void Rearm();
  void Tell(const std::string& text) const;
  std::string Topic(const char* leaf) const { return settings_.url.prefix + "/" + leaf; }
  std::string Where() const;

  MqttSession& session_;
  platform::Clock& clock_;
  MqttSettings settings_;
  State state_ = State::kOff;
  std::int64_t deadline_ = 0;  // of the look-up, the connect, the next try
  std::int64_t next_keepalive_ = 0;
  platform::net::Backoff backoff_{kFirstRetryMs, kLastRetryMs};
  // Once a broker has turned MQTT 5 away, it is spoken to in 3.1.1.
  bool mqtt5_ = true;
  bool connected_by_5_ = false;
  std::vector<platform::net::Endpoint> endpoints_;  // of this try
  std::size_t endpoint_ = 0;
  std::deque<QueuedRing> queue_;
  std::size_t dropped_ = 0;
  bool told_dropping_ = false;  // once per time away
  std::string state_text_ = "watching";
  bool ringing_ = false;
  std::string last_caller_;  // its retained message; empty before a caller
  std::string problem_;  // the last thing that kept the broker away
  bool told_down_ = false;
  std::size_t unsent_at_end_ = 0;
};

// The publisher as a notifier. At the end, "offline" goes out and the loop
// runs on until the broker has what is queued or grace_ms is over; then the
// publisher says goodbye.
Notifier MqttNotifier(MqttPublisher& publisher, int grace_ms = 2000);

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_MQTT_PUBLISHER_H_
