/*
 * Plays a connection in plain fields that a test sets and reads: Connect opens it, Send and
 * Receive work only while it is open, and Close ends it. Lookup and Connect close first, so a
 * connection still open then counts in closes.
 */
#include "platform/net/fake_transport_testing.h"

#include <algorithm>
#include <cstring>

namespace platform::net {

void FakeTransport::Lookup(const std::string& host, std::uint16_t port) {
  Close(false);
  ++lookups;
  looked_up = host + ":" + std::to_string(port);
}

int FakeTransport::Connect(const Endpoint& to) {
  Close(false);
  connects.push_back(to.Text());
  open = connect_answer == 0 || connect_answer == EINPROGRESS;
  sent.clear();
  return connect_answer;
}

long FakeTransport::Send(const char* data, std::size_t size) {
  if (!open) return -ENOTCONN;
  std::size_t n = size;
  if (room >= 0) n = std::min(n, static_cast<std::size_t>(room));
  // With room at 3, a send of 5 takes 3 bytes and the next one gets -EAGAIN.
  if (n == 0) return -EAGAIN;
  sent.append(data, n);
  if (room >= 0) room -= static_cast<long>(n);
  return static_cast<long>(n);
}

long FakeTransport::Receive(std::uint8_t* into, std::size_t size) {
  if (!open) return -ENOTCONN;
  // Not used up by reading: every further call answers the same until the test changes it.
  if (incoming.empty()) return after_incoming;
  const std::size_t n = std::min(size, incoming.size());
  std::memcpy(into, incoming.data(), n);
  incoming.erase(0, n);
  return static_cast<long>(n);
}

void FakeTransport::Close(bool gently) {
  if (open) {
    ++closes;
    gentle_close = gently;
  }
  open = false;
  want_write = false;
}

Lookup Found(const std::vector<std::string>& hosts, std::uint16_t port) {
  Lookup found;
  for (const std::string& host : hosts) {
    Endpoint e;
    if (NumericEndpoint(host, port, e)) found.endpoints.push_back(e);
  }
  return found;
}

}  // namespace platform::net
