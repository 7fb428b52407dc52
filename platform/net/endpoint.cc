/*
 * Turns socket addresses into text and numeric text into socket addresses, without asking a name
 * server. Reading goes by ss_family, which NumericEndpoint sets along with the size the socket
 * calls need.
 */
#include "platform/net/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace platform::net {

std::string Endpoint::Host() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);
  } else {
    const auto* four = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &four->sin_addr, text, sizeof text);
  }
  return text;
}

std::uint16_t Endpoint::Port() const {
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::string Endpoint::Text() const {
  const std::string host = Host();
  const std::string port = std::to_string(Port());
  // An IPv6 address has colons itself; the brackets keep the port apart.
  return address.ss_family == AF_INET6 ? "[" + host + "]:" + port : host + ":" + port;
}

bool NumericEndpoint(const std::string& host, std::uint16_t port, Endpoint& endpoint) {
  Endpoint e;
  auto* four = reinterpret_cast<sockaddr_in*>(&e.address);
  auto* six = reinterpret_cast<sockaddr_in6*>(&e.address);
  if (::inet_pton(AF_INET, host.c_str(), &four->sin_addr) == 1) {
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    e.size = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &six->sin6_addr) == 1) {
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    e.size = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  // Written only on success: for a host that is not numeric the caller's endpoint stays as it was.
  endpoint = e;
  return true;
}

}  // namespace platform::net
