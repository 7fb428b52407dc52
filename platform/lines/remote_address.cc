/*
 * Tells network port names from other device values and splits them into host and port. Parsing
 * strips the scheme and one closing slash, separates the port by the bracketed or the plain form,
 * then checks host and number. The address is written only on success; on failure only the reason
 * is set.
 */
#include "platform/lines/remote_address.h"

#include "platform/dos/ascii.h"

namespace platform {
namespace {

constexpr std::string_view kScheme = "rfc2217://";

// An unquoted "/DEV=rfc2217://..." reads as "rfc2217:", since "/" ends an
// option's value.
bool IsCutScheme(std::string_view value) {
  // The scheme's 10 characters less its two slashes leave the 8 of "rfc2217:".
  if (value.size() != kScheme.size() - 2) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (AsciiLower(value[i]) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

bool IsRemoteDevice(std::string_view value) {
  if (IsCutScheme(value)) return true;
  if (value.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (AsciiLower(value[i]) != kScheme[i]) return false;
  }
  return true;
}

bool ParseRemoteAddress(std::string_view value, RemoteAddress& address, std::string& why) {
  if (IsCutScheme(value)) {
    why = "quote the value, as in /DEV=\"rfc2217://host:2217\"";
    return false;
  }
  // The scheme is optional here: a bare "host:2217" parses too.
  if (IsRemoteDevice(value)) value.remove_prefix(kScheme.size());
  if (!value.empty() && value.back() == '/') value.remove_suffix(1);
  std::string_view host = value;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) {
      why = "no \"]\" after the IPv6 address";
      return false;
    }
    // For "[::1]:2217" the bracket closes at index 4, giving host "::1" and rest ":2217".
    host = value.substr(1, close - 1);
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        why = "a port follows the address after \":\"";
        return false;
      }
      port = rest.substr(1);
      // A colon with no port after it must fail the digit check below, not fall back to 2217 as an
      // absent port does.
      if (port.empty()) port = "?";
    }
  } else {
    const std::size_t colon = value.rfind(':');
    if (colon != std::string_view::npos) {
      if (value.find(':') != colon) {
        why = "an IPv6 address is written in brackets, as in [::1]:2217";
        return false;
      }
      host = value.substr(0, colon);
      port = value.substr(colon + 1);
      if (port.empty()) port = "?";
    }
  }
  if (host.empty() || host.find('/') != std::string_view::npos) {
    why = "no host: write rfc2217://host:port";
    return false;
  }
  std::uint32_t number = 2217;
  if (!port.empty()) {
    number = 0;
    for (char c : port) {
      // Testing the number before it grows keeps it within 32 bits: "999999" stops at its sixth
      // digit, with 99999 already too large. The zero left behind is refused below, as a typed
      // port 0 is.
      if (c < '0' || c > '9' || number > 65535) {
        number = 0;
        break;
      }
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) {
      why = "the port is a number from 1 to 65535";
      return false;
    }
  }
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(number);
  return true;
}

}  // namespace platform
