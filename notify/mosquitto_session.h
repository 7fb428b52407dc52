// The MQTT session over libmosquitto, loaded only when a broker is named
// (with it come the TLS libraries, more than the program's whole memory
// otherwise). The broker's name is looked up by the resolver's thread; the
// library's own connect, which looks the name up again and connects
// without a time-out of its own, runs on a thread of its own too, so that
// neither ever holds the program's loop: with TLS it connects by the name
// given, so that the certificate is checked against that name; without,
// by the address found. Once connected, the socket is the loop's to watch
// and every call into the library is made from the program's thread.
#ifndef BELLSCAN_NOTIFY_MOSQUITTO_SESSION_H_
#define BELLSCAN_NOTIFY_MOSQUITTO_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "notify/mqtt_session.h"
#include "platform/net/resolver.h"

struct mosquitto;

namespace notify {

class MosquittoSession final : public MqttSession {
 public:
  MosquittoSession() = default;
  ~MosquittoSession() override;
  MosquittoSession(const MosquittoSession&) = delete;
  MosquittoSession& operator=(const MosquittoSession&) = delete;

  std::string Load() override;
  void Lookup(const std::string& host, std::uint16_t port) override;
  void Connect(const MqttConnectSetup& setup) override;
  bool Publish(const std::string& topic, const std::string& payload, bool retain,
               int* mid) override;
  void KeepAlive() override;
  bool Writing() const override;
  void Disconnect() override;
  void Close() override;
  void WakeAt(std::int64_t at_ms) override;
  std::string RefusalText(int rc) const override;

 private:
  struct Attempt;
  // What the library's callbacks said, acted on once its call has returned.
  struct Heard {
    enum class Kind { kConnack, kPublished, kLost } kind;
    int value = 0;
    std::string why;
  };

  static void OnConnect(mosquitto* client, void* self, int rc);
  static void OnDisconnect(mosquitto* client, void* self, int rc);
  static void OnPublish(mosquitto* client, void* self, int mid);
  void OnResolver();
  void OnAttemptDone();
  void OnSocket(std::uint32_t events);
  // After every call into the library: its callbacks' news, a failure it
  // returned, and the socket watched for what the library now wants.
  void AfterCall(int rc);
  void Watch();
  void StopLooking();

  platform::net::Resolver resolver_;
  bool looking_ = false;
  std::shared_ptr<Attempt> attempt_;  // the connect thread's, while it runs
  mosquitto* client_ = nullptr;
  int socket_fd_ = -1;
  bool socket_signals_ = false;  // armed by SignalWhenReady
  bool awaiting_writable_ = false;  // a connection still on its way
  std::vector<Heard> heard_;
  int calls_ = 0;  // calls into the library under way, callbacks included
  std::uint64_t timer_ = 0;
  std::int64_t wake_at_ = 0;
};

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_MOSQUITTO_SESSION_H_
