// A byte stream to a peer as a connection's state machine drives it: look
// the name up, connect to one of its addresses, send, receive, close.
// Nothing here waits: what is on its way is answered through
// TransportEvents, from the program's waits. The real one is a
// non-blocking TCP socket (socket_transport.h); tests drive the state
// machines through a fake that does what the test says.
#ifndef BELLSCAN_PLATFORM_NET_TRANSPORT_H_
#define BELLSCAN_PLATFORM_NET_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/endpoint.h"

namespace platform::net {

// The kernel's watch over a connection, for a peer that can vanish without
// a word (a power cut, a cable pulled, a network gone): a connection that
// has carried nothing for idle_s is probed every interval_s, and one that
// answers none of count probes fails; so does one whose sent bytes wait
// unacknowledged_ms for the peer's acknowledgement. The failure reaches
// the driver as an error of the socket (ETIMEDOUT), with no wake-up of the
// program before it. All zero: no watch.
struct Keepalive {
  int idle_s = 0;
  int interval_s = 0;
  int count = 0;
  int unacknowledged_ms = 0;
  bool operator==(const Keepalive&) const = default;
};

// What a transport tells the one who drives it, each from the program's
// own thread.
class TransportEvents {
 public:
  virtual ~TransportEvents() = default;
  // The look-up asked for is over.
  virtual void Looked(const Lookup& answer) = 0;
  // The connection on its way is made (err 0) or failed (its errno).
  virtual void ConnectDone(int err) = 0;
  // Bytes (or the peer's end) can be received.
  virtual void Readable() = 0;
  // Bytes can be sent again.
  virtual void Writable() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Starts looking host up, forgetting any look-up or connection before;
  // Looked answers.
  virtual void Lookup(const std::string& host, std::uint16_t port) = 0;
  // The watch the connections made from now on are under.
  virtual void SetKeepalive(const Keepalive& keepalive) = 0;
  // Starts a connection to one address, closing any before: 0 when it is
  // made at once, EINPROGRESS while it is on its way (ConnectDone
  // answers), otherwise the errno of the failure.
  virtual int Connect(const Endpoint& to) = 0;
  // What could be sent at once: the number of bytes taken, or -errno
  // (-EAGAIN: none now; Writable follows once WantWrite asked for it).
  virtual long Send(const char* data, std::size_t size) = 0;
  // Bytes received: how many, 0 for the peer's end, or -errno (-EAGAIN:
  // none now).
  virtual long Receive(std::uint8_t* into, std::size_t size) = 0;
  // Whether Writable is wanted (output waits).
  virtual void WantWrite(bool want) = 0;
  // Ends the connection and any look-up. Gently: a clean end after what
  // was sent, and what the peer still had to say read and dropped, so
  // that the peer does not see a reset that could cost it the last of it.
  virtual void Close(bool gently) = 0;
};

// Errors in words, for the journal and row 25.
std::string ErrorText(int err);

}  // namespace platform::net

#endif  // BELLSCAN_PLATFORM_NET_TRANSPORT_H_
