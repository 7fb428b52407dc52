// The RFC 2217 client's reader on any bytes from a server, cut into reads
// anywhere: it reads the same however the bytes are cut, gives back no
// more data than came in, answers only with whole Telnet refusals or
// agreements, and what the modem view makes of the notices stays sane (a
// short ring does not outlast its freshness, a lost server shows no line).
// The address parser gets the same bytes as a /DEV value, and the
// connection's state machine gets them as a server's, over a transport
// that takes what it is sent only while the cutting pattern says so: it
// stays within its bounds, and a server it lets go is let go with a reason.
//
// Input: one byte of cutting pattern (its top bit: whether the server
// reads), then the server's bytes.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/lines/modem_view.h"
#include "platform/lines/remote_connection.h"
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

// The server's side of one connection: the fuzzer's bytes in pieces, and a
// send buffer that fills when the server does not read.
class PipeTransport final : public platform::net::Transport {
 public:
  PipeTransport(const std::uint8_t* data, std::size_t size, std::size_t step, bool reads)
      : data_(data), size_(size), step_(step), reads_(reads) {}
  void Lookup(const std::string&, std::uint16_t) override {}
  void SetKeepalive(const platform::net::Keepalive&) override {}
  int Connect(const platform::net::Endpoint&) override { return 0; }
  long Send(const char*, std::size_t size) override {
    if (!reads_) return -EAGAIN;
    sent += size;
    return static_cast<long>(size);
  }
  long Receive(std::uint8_t* into, std::size_t size) override {
    if (at_ >= size_) return at_++ == size_ ? -EAGAIN : 0;
    std::size_t n = 1 + (at_ * 7 + step_) % step_;
    if (n > size_ - at_) n = size_ - at_;
    if (n > size) n = size;
    std::memcpy(into, data_ + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  void WantWrite(bool) override {}
  void Close(bool) override {}
  std::size_t sent = 0;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t step_;
  bool reads_;
  std::size_t at_ = 0;
};

std::string last_note;
void Note(platform::Priority, std::string_view line) { last_note = std::string(line); }

void DriveConnection(const std::uint8_t* data, std::size_t size, std::size_t step, bool reads) {
  PipeTransport transport(data, size, step, reads);
  platform::RemoteConnection connection(transport);
  connection.Reset("rfc2217://192.0.2.1:2217", "COM1", Note);
  connection.Start(0);
  platform::net::Lookup found;
  found.endpoints.resize(1);
  FUZZ_CHECK(platform::net::NumericEndpoint("192.0.2.1", 2217, found.endpoints[0]));
  connection.Looked(found, 0);
  FUZZ_CHECK(connection.state() == platform::RemoteConnection::State::kUp);
  // Past the start: from here a loss is the journal's to tell.
  FUZZ_CHECK(connection.FinishStart(true));
  last_note.clear();
  for (int event = 0; event < 64 && connection.state() == platform::RemoteConnection::State::kUp;
       ++event) {
    connection.Readable(event);
    std::uint8_t byte = 0;
    std::size_t received = 0;
    while (connection.Receive(byte)) ++received;
    FUZZ_CHECK(received <= platform::RemoteConnection::kInMax);
  }
  if (connection.state() == platform::RemoteConnection::State::kWaiting) {
    // Let go, with the reason in the journal and on the line.
    FUZZ_CHECK(!connection.Trouble().empty());
    FUZZ_CHECK(last_note.find("trying again in 1 s") != std::string::npos);
    FUZZ_CHECK(connection.Inputs() == platform::ModemInputs{});
    for (char c : connection.Trouble()) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 32;
  const bool server_reads = (data[0] & 0x80) != 0;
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

  DriveConnection(data, size, step, server_reads);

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
