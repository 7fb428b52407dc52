// The broker option: "mqtt://[user@]host[:port]/topic-prefix", or mqtts://
// for TLS. A password never stands in it: it comes from a file.
#ifndef BELLSCAN_NOTIFY_BROKER_URL_H_
#define BELLSCAN_NOTIFY_BROKER_URL_H_

#include <string>
#include <string_view>

namespace notify {

struct BrokerUrl {
  bool tls = false;
  std::string user;    // empty: none
  std::string host;    // a name, an IPv4 address, or an IPv6 one without its brackets
  int port = 0;        // 1883, or 8883 with TLS, when not given
  std::string prefix;  // without a trailing "/"; "bellscan" when not given
};

// Checked whole, before anything is tried: a part the broker could not
// take would lose every message later, with no word of why.
// Empty when the text is a broker URL (and then url holds it); otherwise
// what is wrong with it, for the user.
std::string ParseBrokerUrl(std::string_view text, BrokerUrl& url);

// The prefix as a name for Home Assistant's ids: letters, digits, "_" and
// "-" kept, anything else "_".
std::string NodeId(std::string_view prefix);

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_BROKER_URL_H_
