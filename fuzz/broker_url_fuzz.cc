// The broker option's parser on any bytes: it answers with a reason or a
// URL whose parts hold what they promise.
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
  }
  (void)notify::NodeId(text);
  return 0;
}
