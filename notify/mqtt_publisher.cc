#include "notify/mqtt_publisher.h"

#include <unistd.h>

#include <utility>

#include "notify/json_text.h"
#include "platform/dos/journal.h"
#include "platform/loop/event_loop.h"

namespace notify {
namespace {

std::string Plural(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

MqttPublisher::MqttPublisher(MqttSession& session, platform::Clock& clock)
    : session_(session), clock_(clock) {
  session_.SetEvents(this);
}

bool MqttPublisher::Start(const MqttSettings& settings) {
  settings_ = settings;
  if (!session_.Load().empty()) return false;
  state_text_ = "watching";
  BeginTry();
  return true;
}

std::string MqttPublisher::Where() const {
  const bool v6 = settings_.url.host.find(':') != std::string::npos;
  return (v6 ? "[" + settings_.url.host + "]" : settings_.url.host) + ":" +
         std::to_string(settings_.url.port);
}

void MqttPublisher::Tell(const std::string& text) const {
  if (settings_.journal_fd < 0) return;
  const bool good = text.starts_with("connected");
  platform::Journal(good ? platform::Priority::kInfo : platform::Priority::kWarning, "mqtt: " + text,
                    settings_.journal_fd);
}

void MqttPublisher::BeginTry() {
  // The name is looked up off the program's thread at every try: a name
  // server that does not answer costs a try, never a ring's time.
  state_ = State::kLooking;
  deadline_ = Now() + kLookupTimeoutMs;
  session_.Lookup(settings_.url.host, static_cast<std::uint16_t>(settings_.url.port));
  Rearm();
}

void MqttPublisher::Looked(const platform::net::Lookup& answer) {
  if (state_ != State::kLooking) return;
  if (!answer.why.empty() || answer.endpoints.empty()) {
    Fail(answer.why.empty() ? "no such host" : answer.why);
    return;
  }
  endpoints_ = answer.endpoints;
  endpoint_ = 0;
  ConnectTo();
}

void MqttPublisher::ConnectTo() {
  MqttConnectSetup setup;
  setup.client_id = "bellscan-" + NodeId(settings_.url.prefix) + "-" + std::to_string(::getpid());
  setup.user = settings_.url.user;
  setup.has_password = settings_.has_password;
  setup.password = settings_.password;
  setup.will_topic = Topic("status");
  setup.will_payload = "offline";
  setup.tls = settings_.url.tls;
  setup.ca_file = settings_.ca_file;
  setup.host = settings_.url.host;
  setup.address = endpoints_[endpoint_];
  setup.keepalive_seconds = kKeepAliveSeconds;
  setup.mqtt5 = mqtt5_;
  setup.maximum_packet_size = kMaximumPacketSize;
  connected_by_5_ = mqtt5_;
  state_ = State::kConnecting;
  deadline_ = Now() + kConnectTimeoutMs;
  session_.Connect(setup);
  Rearm();
}

void MqttPublisher::Connected(int rc) {
  if (state_ != State::kConnecting) return;
  if (rc != 0) {
    // 1 is 3.1.1's "unacceptable protocol version", 132 MQTT 5's: a broker
    // that does not speak 5 is spoken to in 3.1.1 from then on.
    if (connected_by_5_ && (rc == 1 || rc == 132)) mqtt5_ = false;
    Fail("refused: " + session_.RefusalText(rc));
    return;
  }
  state_ = State::kUp;
  backoff_.Reached();
  next_keepalive_ = Now() + kKeepAliveSeconds * 1000 / 3;
  const std::size_t waiting = queue_.size();
  if (told_down_ || waiting > 0) {
    Tell("connected to " + Where() +
         (waiting > 0 ? ", sending " + Plural(waiting, "queued ring message") : ""));
  }
  told_down_ = false;
  told_dropping_ = false;
  // Online again in place of the will; what the ids before these left
  // in Home Assistant taken away, and this instance's entities there.
  Publish(Topic("status"), "online", true, nullptr);
  for (const std::string& topic : HaStaleTopics(settings_.ha)) Publish(topic, "", true, nullptr);
  for (const Discovery& d : HaDiscovery(settings_.ha)) Publish(d.topic, d.payload, true, nullptr);
  // The retained states are what they are now: a call that rang while
  // the broker was away is not ringing now.
  Publish(Topic("state"), state_text_, true, nullptr);
  Publish(Topic("ringing"), ringing_ ? "on" : "off", true, nullptr);
  if (!last_caller_.empty()) Publish(Topic("last_caller"), last_caller_, true, nullptr);
  for (QueuedRing& ring : queue_) {
    if (ring.mid < 0) Send(ring);
  }
  Rearm();
}

void MqttPublisher::Lost(const std::string& why) {
  if (state_ != State::kConnecting && state_ != State::kUp) return;
  // A broker that does not speak MQTT 5 may answer it with no CONNACK it
  // can read at all.
  if (state_ == State::kConnecting && connected_by_5_ && why.find("protocol") != std::string::npos) {
    mqtt5_ = false;
  }
  // A name with more than one address: the next one, within the same try.
  if (state_ == State::kConnecting && !settings_.url.tls && endpoint_ + 1 < endpoints_.size()) {
    ++endpoint_;
    ConnectTo();
    return;
  }
  Fail(why);
}

void MqttPublisher::Published(int mid) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->mid == mid) {
      queue_.erase(it);
      return;
    }
  }
}

// The connection is gone (or never came): the library's queue goes with
// it, and every ring it held waits in ours to be handed over again, late
// by then: no automation may take it for a ring now.
void MqttPublisher::Fail(const std::string& why) {
  session_.Close();
  for (QueuedRing& ring : queue_) {
    ring.mid = -1;
    ring.late = true;
  }
  problem_ = why;
  if (!told_down_) {
    Tell("broker " + Where() + " unreachable (" + why + "); trying again, rings wait in a queue");
    told_down_ = true;
  }
  state_ = State::kWaiting;
  deadline_ = Now() + backoff_.Fail();
  Rearm();
}

void MqttPublisher::TimeCame() {
  const std::int64_t now = Now();
  switch (state_) {
    case State::kLooking:
      if (now >= deadline_) Fail("name lookup timed out");
      break;
    case State::kConnecting:
      if (now >= deadline_) Fail("no answer from the broker");
      break;
    case State::kWaiting:
      if (now >= deadline_) BeginTry();
      break;
    case State::kUp:
      // Looking every third of a keep-alive keeps the ping well inside the
      // broker's patience (one and a half keep-alives).
      if (now >= next_keepalive_) {
        session_.KeepAlive();
        next_keepalive_ = now + kKeepAliveSeconds * 1000 / 3;
      }
      break;
    case State::kOff:
    case State::kDone:
      break;
  }
  Rearm();
}

std::int64_t MqttPublisher::Deadline() const {
  switch (state_) {
    case State::kLooking:
    case State::kConnecting:
    case State::kWaiting:
      return deadline_;
    case State::kUp:
      return next_keepalive_;
    case State::kOff:
    case State::kDone:
      return 0;
  }
  return 0;
}

void MqttPublisher::Rearm() { session_.WakeAt(Deadline()); }

void MqttPublisher::Publish(const std::string& topic, const std::string& payload, bool retain,
                            int* mid) {
  if (state_ != State::kUp) return;
  if (!session_.Publish(topic, payload, retain, mid) && mid != nullptr) *mid = -1;
}

// A message for the ring topic, kept in the queue until the broker has it.
void MqttPublisher::Queue(const RingEvent& event) {
  if (queue_.size() >= kMaxQueuedRings) {
    queue_.pop_front();
    ++dropped_;
    if (!told_dropping_) {
      Tell("the queue is full (" + std::to_string(kMaxQueuedRings) +
           " ring messages): the oldest ones go from now on");
      told_dropping_ = true;
    }
  }
  // Told while the broker is away, it goes out later marked as late, so
  // that no automation takes it for a ring now.
  queue_.push_back({event, state_ != State::kUp, -1});
  Send(queue_.back());
}

void MqttPublisher::Send(QueuedRing& ring) {
  Publish(Topic("ring"), RingJson(ring.event, ring.late), false, &ring.mid);
}

void MqttPublisher::Ring(const RingEvent& event) {
  if (!started() || state_ == State::kDone) return;
  state_text_ = "ring";
  Publish(Topic("state"), state_text_, true, nullptr);
  if (!ringing_) {
    ringing_ = true;
    Publish(Topic("ringing"), "on", true, nullptr);
  }
  Queue(event);
}

void MqttPublisher::Caller(const RingEvent& event) {
  if (!started() || state_ == State::kDone) return;
  // Like the ring's own message, on the same topic; the state stays what it
  // is.
  Queue(event);
  last_caller_ = LastCallerJson(event);
  Publish(Topic("last_caller"), last_caller_, true, nullptr);
}

void MqttPublisher::CallBegan() {
  if (!started() || state_ == State::kDone || ringing_) return;
  ringing_ = true;
  Publish(Topic("ringing"), "on", true, nullptr);
}

void MqttPublisher::Call(const RingEvent& event) {
  if (!started() || state_ == State::kDone) return;
  ringing_ = false;
  Publish(Topic("ringing"), "off", true, nullptr);
  Queue(event);
  if (!event.caller_number.empty() || !event.caller_name.empty()) {
    last_caller_ = LastCallerJson(event);
    Publish(Topic("last_caller"), last_caller_, true, nullptr);
  }
}

void MqttPublisher::Watching() {
  if (!started() || state_ == State::kDone) return;
  state_text_ = "watching";
  Publish(Topic("state"), state_text_, true, nullptr);
}

void MqttPublisher::BeginFinish() {
  if (state_ != State::kUp) return;
  // Nothing rings once the monitor is gone.
  if (ringing_) {
    ringing_ = false;
    Publish(Topic("ringing"), "off", true, nullptr);
  }
  Publish(Topic("status"), "offline", true, nullptr);
}

bool MqttPublisher::Flushed() const {
  return state_ != State::kUp || (queue_.empty() && !session_.Writing());
}

void MqttPublisher::EndFinish() {
  if (!started() || state_ == State::kDone) return;
  if (state_ == State::kUp) {
    session_.Disconnect();
  } else {
    session_.Close();
  }
  const std::size_t unsent = queue_.size() + dropped_;
  if (unsent > 0) {
    Tell(Plural(unsent, "ring message") + " not sent" + (problem_.empty() ? "" : " (" + problem_ + ")"));
  }
  unsent_at_end_ = unsent;
  queue_.clear();
  dropped_ = 0;
  state_ = State::kDone;
  Rearm();
}

std::string MqttPublisher::Report() const {
  const std::size_t unsent = state_ == State::kDone ? unsent_at_end_ : queue_.size() + dropped_;
  if (unsent == 0) return "";
  return "mqtt: " + Plural(unsent, "ring message") + " not sent" +
         (problem_.empty() ? "" : " (" + problem_ + ")");
}

Notifier MqttNotifier(MqttPublisher& publisher, int grace_ms) {
  Notifier n;
  n.ring = [&publisher](const RingEvent& event) { publisher.Ring(event); };
  n.caller = [&publisher](const RingEvent& event) { publisher.Caller(event); };
  n.call_began = [&publisher] { publisher.CallBegan(); };
  n.call = [&publisher](const RingEvent& event) { publisher.Call(event); };
  n.watching = [&publisher] { publisher.Watching(); };
  n.finish = [&publisher, grace_ms] {
    if (!publisher.started()) return;
    publisher.BeginFinish();
    // The loop runs on, and sends what is queued, until the broker has it
    // all or the grace is over.
    platform::EventLoop& loop = platform::TheLoop();
    loop.RunUntil([&publisher] { return publisher.Flushed(); },
                  loop.Now() + grace_ms * platform::kNsPerMs);
    publisher.EndFinish();
  };
  n.report = [&publisher] { return publisher.Report(); };
  return n;
}

}  // namespace notify
