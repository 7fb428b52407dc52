// An MQTT session for the publisher's tests: it does nothing on its own. It
// records what the publisher asked for; the test answers as the library
// and the broker would, through the helpers below.
#ifndef BELLSCAN_NOTIFY_FAKE_MQTT_SESSION_TESTING_H_
#define BELLSCAN_NOTIFY_FAKE_MQTT_SESSION_TESTING_H_

#include <string>
#include <vector>

#include "notify/mqtt_session.h"

namespace notify {

struct FakePublished {
  std::string topic;
  std::string payload;
  bool retain = false;
  int mid = 0;
};

class FakeMqttSession final : public MqttSession {
 public:
  std::string Load() override { return load_error; }
  void Lookup(const std::string& host, std::uint16_t port) override;
  void Connect(const MqttConnectSetup& setup) override;
  bool Publish(const std::string& topic, const std::string& payload, bool retain,
               int* mid) override;
  void KeepAlive() override { ++keepalives; }
  bool Writing() const override { return writing; }
  void Disconnect() override;
  void Close() override;
  void WakeAt(std::int64_t at_ms) override { wake_at = at_ms; }
  std::string RefusalText(int rc) const override { return "reason " + std::to_string(rc); }

  // The test's answers.
  void Found(const std::string& address) { Found(std::vector<std::string>{address}); }
  void Found(const std::vector<std::string>& addresses, std::uint16_t port = 1883);
  void NotFound(const std::string& why);
  void Connack(int rc) { events_->Connected(rc); }
  void Lose(const std::string& why);
  // The broker acknowledges every message handed over so far.
  void AckAll();
  void Tick() { events_->TimeCame(); }

  std::string load_error;
  bool writing = false;
  // What the publisher did.
  int lookups = 0;
  std::vector<MqttConnectSetup> connects;
  std::vector<FakePublished> published;  // every message, in order
  std::vector<int> unacked;
  int keepalives = 0;
  int disconnects = 0;
  int closes = 0;
  bool open = false;
  std::int64_t wake_at = 0;

 private:
  int next_mid_ = 1;
};

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_FAKE_MQTT_SESSION_TESTING_H_
