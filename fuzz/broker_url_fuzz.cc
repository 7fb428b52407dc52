// The broker option's parser on any bytes: it answers with a reason or a
// URL whose parts hold what they promise: a prefix and a user in UTF-8
// with no wildcard or NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "notify/broker_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  notify::BrokerUrl url;
  if (notify::ParseBrokerUrl(text, url).empty()) {
    if (url.host.empty() || url.port < 1 || url.port > 65535 || url.prefix.empty()) std::abort();
    if (url.user.find(':') != std::string::npos) std::abort();
    if (url.prefix.find_first_of("+#") != std::string::npos) std::abort();
    if (url.prefix.find('\0') != std::string::npos || url.user.find('\0') != std::string::npos) std::abort();
    if (url.user.find_first_of("+#") != std::string::npos) std::abort();
    // No byte that cannot stand in UTF-8 at all.
    for (const std::string* part : {&url.prefix, &url.user}) {
      for (char c : *part) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0xC0 || b == 0xC1 || b >= 0xF5) std::abort();
      }
    }
  }
  (void)notify::NodeId(text);
  return 0;
}
