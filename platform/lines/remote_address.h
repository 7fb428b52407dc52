// The address of a serial port shared over the network, as the /DEV value
// names it: "rfc2217://host:port".
#ifndef BELLSCAN_PLATFORM_LINES_REMOTE_ADDRESS_H_
#define BELLSCAN_PLATFORM_LINES_REMOTE_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// "rfc2217://" in any case; also "rfc2217:" alone, what is left of an
// unquoted value, so that the port can say how to write it.
bool IsRemoteDevice(std::string_view value);

// What follows "rfc2217://": "host:port", "[v6 address]:port", or a host
// alone for port 2217; a "/" at the end is allowed. False with why set when
// it is none of these.
struct RemoteAddress {
  std::string host;
  std::uint16_t port = 2217;
};
bool ParseRemoteAddress(std::string_view value, RemoteAddress& address, std::string& why);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_REMOTE_ADDRESS_H_
