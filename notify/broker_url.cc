/*
 * Splits a broker URL into TLS choice, user, host, port and topic prefix, and turns a prefix into
 * an identifier. Parsing works from the left: scheme, then the authority up to the first slash,
 * then the path as prefix. Each failed check returns its reason at once; an empty string means
 * success.
 */
#include "notify/broker_url.h"

#include <cctype>
#include <cstdint>

#include "notify/utf8_text.h"

namespace notify {
namespace {

bool HostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// Bytes from 0x80 up pass here; ValidUtf8 judges them later.
bool TopicChar(char c) {
  // Wildcards name many topics; a publisher's topic is one.
  return c != '+' && c != '#' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
}

// Longer, and the ring topic (prefix and "/ring") would not fit in the
// 65535 bytes MQTT allows a topic.
constexpr std::size_t kMaxPrefix = 65000;

}  // namespace

// Parts gather in a local BrokerUrl that is copied out at the end, so url is unchanged on failure.
std::string ParseBrokerUrl(std::string_view text, BrokerUrl& url) {
  BrokerUrl u;
  if (text.starts_with("mqtt://")) {
    text.remove_prefix(7);
  } else if (text.starts_with("mqtts://")) {
    u.tls = true;
    text.remove_prefix(8);
  } else {
    return "not mqtt://host/prefix or mqtts://host/prefix";
  }
  const std::size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  // Without a slash, npos + 1 would wrap to 0 and make the whole text the path.
  std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);

  // The last "@" splits, so "a@b@host" gives user "a@b". An "@" in the path is not looked at.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (user.find(':') != std::string_view::npos) {
      return "no password in the broker URL: name a password file instead";
    }
    if (user.empty()) return "an empty user name before \"@\"";
    for (char c : user) {
      if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) return "a blank or control character in the user name";
      if (c == '+' || c == '#') return "a \"+\" or \"#\" in the user name";
    }
    if (!ValidUtf8(user)) return "the user name is not valid UTF-8";
    u.user = std::string(user);
    authority.remove_prefix(at + 1);
  }

  std::string_view port_text;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return "an IPv6 address without its \"]\"";
    // For "[::1]:8883" close is 4, the host is "::1" without brackets, and the rest is ":8883".
    // Brackets are needed because the address has colons of its own.
    u.host = std::string(authority.substr(1, close - 1));
    for (char c : u.host) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ':' && c != '.') {
        return "not an IPv6 address: [" + u.host + "]";
      }
    }
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return "\":port\" expected after the IPv6 address";
      port_text = rest.substr(1);
      if (port_text.empty()) return "an empty port after \":\"";
    }
  } else {
    const std::size_t colon = authority.find(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return "an empty port after \":\"";
    }
    for (char c : u.host) {
      if (!HostChar(c)) return "not a host name: " + u.host;
    }
  }
  if (u.host.empty()) return "no broker host";

  if (!port_text.empty()) {
    int port = 0;
    for (char c : port_text) {
      // Testing port before it grows keeps the int from overflowing: it stops at 655359 at most.
      // The range check after the loop catches a last digit that went too far, as in 99999.
      if (std::isdigit(static_cast<unsigned char>(c)) == 0 || port > 65535) return "not a port: " + std::string(port_text);
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return "not a port: " + std::string(port_text);
    u.port = port;
  } else {
    // The usual MQTT ports, with and without TLS.
    u.port = u.tls ? 8883 : 1883;
  }

  while (path.ends_with("/")) path.remove_suffix(1);
  // Reached with no path or one of slashes only; "home/bell//" has become "home/bell".
  if (path.empty()) path = "bellscan";
  for (char c : path) {
    if (!TopicChar(c)) return "the topic prefix may hold no \"+\", \"#\" or control character";
  }
  // The broker drops a client whose topic is not UTF-8: no message would
  // ever go out.
  if (!ValidUtf8(path)) return "the topic prefix is not valid UTF-8";
  if (path.size() > kMaxPrefix) return "the topic prefix is longer than MQTT allows";
  u.prefix = std::string(path);
  url = u;
  return "";
}

// Replaces byte by byte: "home/bell" becomes "home_bell", and a two-byte UTF-8 character gives two
// underscores.
std::string NodeId(std::string_view prefix) {
  std::string id;
  for (char c : prefix) {
    const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
    id += keep ? c : '_';
  }
  return id;
}

}  // namespace notify
