/*
 * Keeps just enough session state for a test to play the broker: Publish hands out ids and
 * remembers them in unacked, and the answering helpers call events_ directly, on the caller's
 * stack. Lookup and Connect close first, so a session still open then counts in closes.
 */
#include "notify/fake_mqtt_session_testing.h"

namespace notify {

void FakeMqttSession::Lookup(const std::string&, std::uint16_t) {
  Close();
  ++lookups;
}

void FakeMqttSession::Connect(const MqttConnectSetup& setup) {
  Close();
  connects.push_back(setup);
  open = true;
}

bool FakeMqttSession::Publish(const std::string& topic, const std::string& payload, bool retain,
                              int* mid) {
  if (!open) return false;
  const int id = next_mid_++;
  published.push_back({topic, payload, retain, id});
  unacked.push_back(id);
  if (mid != nullptr) *mid = id;
  return true;
}

void FakeMqttSession::Disconnect() {
  ++disconnects;
  Close();
}

void FakeMqttSession::Close() {
  if (open) ++closes;
  open = false;
  unacked.clear();
}

void FakeMqttSession::Found(const std::vector<std::string>& addresses, std::uint16_t port) {
  platform::net::Lookup answer;
  for (const std::string& address : addresses) {
    platform::net::Endpoint e;
    if (platform::net::NumericEndpoint(address, port, e)) answer.endpoints.push_back(e);
  }
  events_->Looked(answer);
}

void FakeMqttSession::NotFound(const std::string& why) {
  platform::net::Lookup answer;
  answer.why = why;
  events_->Looked(answer);
}

// Does not count in closes: the connection went away, the publisher did not close it.
void FakeMqttSession::Lose(const std::string& why) {
  open = false;
  unacked.clear();
  events_->Lost(why);
}

// The list is copied and emptied before the answers, since a handler may publish again from within
// Published; such a message lands in unacked and waits for the next call.
void FakeMqttSession::AckAll() {
  const std::vector<int> acks = unacked;
  unacked.clear();
  for (int mid : acks) events_->Published(mid);
}

}  // namespace notify
