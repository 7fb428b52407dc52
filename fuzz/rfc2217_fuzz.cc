// The RFC 2217 client's reader on any bytes from a server, cut into reads
// anywhere: it reads the same however the bytes are cut, gives back no
// more data than came in, answers only with whole Telnet refusals or
// agreements, and what the modem view makes of the notices stays sane (a
// short ring does not outlast its freshness, a lost server shows no line).
// The address parser gets the same bytes as a /DEV value.
//
// Input: one byte of cutting pattern, then the server's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/lines/modem_view.h"
#include "platform/lines/remote_address.h"
#include "platform/lines/rfc2217_codec.h"

namespace {

using platform::rfc2217::Client;
using platform::rfc2217::Decoded;

void FeedAll(Client& client, const std::uint8_t* data, std::size_t size, std::size_t step,
             Decoded& all) {
  for (std::size_t from = 0; from < size;) {
    // Pieces of varying length from 1 to step.
    const std::size_t piece = 1 + (from * 7 + step) % step;
    const std::size_t n = piece < size - from ? piece : size - from;
    Decoded part;
    client.Feed(data + from, n, part);
    all.data += part.data;
    all.reply += part.reply;
    all.notices.insert(all.notices.end(), part.notices.begin(), part.notices.end());
    from += n;
  }
}

// Every answer is IAC, a verb, an option.
void CheckReplies(const std::string& reply) {
  FUZZ_CHECK(reply.size() % 3 == 0);
  for (std::size_t i = 0; i < reply.size(); i += 3) {
    FUZZ_CHECK(static_cast<std::uint8_t>(reply[i]) == platform::rfc2217::kIac);
    const auto verb = static_cast<std::uint8_t>(reply[i + 1]);
    FUZZ_CHECK(verb >= platform::rfc2217::kWill && verb <= platform::rfc2217::kDont);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 32;
  ++data;
  --size;

  std::string start;
  Client whole_client;
  whole_client.Start(start);
  Decoded whole;
  whole_client.Feed(data, size, whole);
  Client cut_client;
  cut_client.Start(start);
  Decoded cut;
  FeedAll(cut_client, data, size, step, cut);

  FUZZ_CHECK(cut.data == whole.data);
  FUZZ_CHECK(cut.reply == whole.reply);
  FUZZ_CHECK(cut.notices == whole.notices);
  FUZZ_CHECK(cut_client.port_agreed() == whole_client.port_agreed());
  FUZZ_CHECK(whole.data.size() <= size);
  // A notice takes at least IAC SB option command IAC SE.
  FUZZ_CHECK(whole.notices.size() * 6 <= size);
  CheckReplies(whole.reply);
  FUZZ_CHECK(!(whole_client.port_agreed() && whole_client.port_refused()));

  platform::ModemView view;
  view.Connected();
  bool ri_level = false;
  for (const platform::rfc2217::PortNotice& notice : whole.notices) {
    if (notice.command == platform::rfc2217::kNotifyModemState) {
      view.Notify(static_cast<std::uint8_t>(notice.value));
      ri_level = (notice.value & platform::rfc2217::kStateRi) != 0;
    }
    view.TakeChanged();
  }
  for (int i = 0; i < 8; ++i) view.TakeChanged();
  // A short ring has gone by now: only the level shows.
  FUZZ_CHECK(view.Inputs().ri == ri_level);
  view.Lost();
  FUZZ_CHECK(view.Inputs() == platform::ModemInputs{});

  platform::RemoteAddress address;
  std::string why;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (platform::ParseRemoteAddress(text, address, why)) {
    FUZZ_CHECK(!address.host.empty());
    FUZZ_CHECK(address.port != 0);
    FUZZ_CHECK(address.host.find('/') == std::string::npos);
  } else {
    FUZZ_CHECK(!why.empty());
  }
  return 0;
}
