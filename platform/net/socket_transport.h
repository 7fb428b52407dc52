// The real transport: a non-blocking TCP socket, and the resolver, whose
// descriptors the program's event loop watches.
#ifndef BELLSCAN_PLATFORM_NET_SOCKET_TRANSPORT_H_
#define BELLSCAN_PLATFORM_NET_SOCKET_TRANSPORT_H_

#include <cstdint>

#include "platform/net/resolver.h"
#include "platform/net/transport.h"

namespace platform::net {

// Holds at most one socket, in fd_. Look-ups come back through OnResolver and the socket's
// readiness through OnSocket, both from the loop; the callbacks capture this, so the destructor's
// Close(false) unwatches them while the members still stand.
class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(TransportEvents& events) : events_(events) {}
  ~SocketTransport() override;
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  void Lookup(const std::string& host, std::uint16_t port) override;
  // Only kept here: Connect sets it on the socket it makes, so one already open stays as it was.
  void SetKeepalive(const Keepalive& keepalive) override { keepalive_ = keepalive; }
  int Connect(const Endpoint& to) override;
  long Send(const char* data, std::size_t size) override;
  long Receive(std::uint8_t* into, std::size_t size) override;
  void WantWrite(bool want) override;
  void Close(bool gently) override;

  int fd() const { return fd_; }

 private:
  void OnSocket(std::uint32_t events);
  void OnResolver();
  void CloseSocket();
  void Watch();

  TransportEvents& events_;
  Resolver resolver_;
  bool looking_ = false;
  int fd_ = -1;
  bool signals_ = false;  // fd_ armed by SignalWhenReady
  // While set, Watch asks for EPOLLOUT alone and OnSocket takes the outcome from SO_ERROR.
  bool connecting_ = false;
  bool want_write_ = false;
  Keepalive keepalive_;
};

}  // namespace platform::net

#endif  // BELLSCAN_PLATFORM_NET_SOCKET_TRANSPORT_H_
