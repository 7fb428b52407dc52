// A transport for the connections' unit tests: it does nothing on its own.
// It records what the connection asked for; the test answers as the
// network would (a look-up found or not, a connect made or refused, bytes
// from the peer, a full send buffer) and hands the events on itself.
#ifndef BELLSCAN_PLATFORM_NET_FAKE_TRANSPORT_TESTING_H_
#define BELLSCAN_PLATFORM_NET_FAKE_TRANSPORT_TESTING_H_

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/transport.h"

namespace platform::net {

class FakeTransport final : public Transport {
 public:
  void Lookup(const std::string& host, std::uint16_t port) override;
  void SetKeepalive(const Keepalive& asked) override { keepalive = asked; }
  int Connect(const Endpoint& to) override;
  long Send(const char* data, std::size_t size) override;
  long Receive(std::uint8_t* into, std::size_t size) override;
  void WantWrite(bool want) override { want_write = want; }
  void Close(bool gently) override;

  // What the next Connect answers: 0, EINPROGRESS or an errno.
  int connect_answer = EINPROGRESS;
  // How many bytes the peer takes from now on; -1 for all it is sent.
  long room = -1;
  // What the peer sent and the connection has not read yet; at its end,
  // the peer's close (0) or an error (-errno) once it is read, or nothing
  // more for now (-EAGAIN).
  std::string incoming;
  long after_incoming = -EAGAIN;

  // What the connection did.
  int lookups = 0;
  std::string looked_up;
  std::vector<std::string> connects;  // the endpoints' texts, in order
  Keepalive keepalive;  // the watch the connections are under
  int closes = 0;
  bool gentle_close = false;
  bool open = false;  // a connection made or on its way
  bool want_write = false;
  std::string sent;  // every byte the peer took, this connection
};

// "127.0.0.1" and the like, as a look-up would find it.
Lookup Found(const std::vector<std::string>& hosts, std::uint16_t port);

}  // namespace platform::net

#endif  // BELLSCAN_PLATFORM_NET_FAKE_TRANSPORT_TESTING_H_
