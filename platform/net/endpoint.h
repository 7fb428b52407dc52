// A peer's address as the system's sockets take it, and what a look-up of
// a name found.
#ifndef BELLSCAN_PLATFORM_NET_ENDPOINT_H_
#define BELLSCAN_PLATFORM_NET_ENDPOINT_H_

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::net {

struct Endpoint {
  sockaddr_storage address{};
  socklen_t size = 0;
  // "127.0.0.1:2217", "[::1]:2217".
  std::string Text() const;
  // The address alone, without brackets or port: "::1".
  std::string Host() const;
  std::uint16_t Port() const;
};

// A loopback or numeric endpoint for tests and for addresses given as
// numbers: false when host is not a numeric address.
bool NumericEndpoint(const std::string& host, std::uint16_t port, Endpoint& endpoint);

struct Lookup {
  std::vector<Endpoint> endpoints;  // in the order to try them
  std::string why;                  // empty when any was found
};

}  // namespace platform::net

#endif  // BELLSCAN_PLATFORM_NET_ENDPOINT_H_
