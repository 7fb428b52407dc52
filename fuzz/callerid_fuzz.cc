// Caller-ID reports on any bytes: the parser keeps its line bounded, every
// caller it reports is printable text, and a data message gives the same
// answer whether it comes as raw bytes or as the hex line a modem sends.
//
// Input: the bytes from the modem; also taken whole as one data message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "callerid/callerid.h"
#include "fuzz/fuzz_support.h"

namespace {

bool Printable(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void CheckCaller(const callerid::Caller& c) {
  FUZZ_CHECK(Printable(c.date) && Printable(c.time) && Printable(c.number) && Printable(c.name) &&
             Printable(c.message));
  FUZZ_CHECK(Printable(callerid::CallerText(c)));
  // A number or name in place leaves no reason for its absence.
  FUZZ_CHECK(c.number.empty() || c.number_absence == callerid::Absence::kNone);
  FUZZ_CHECK(c.name.empty() || c.name_absence == callerid::Absence::kNone);
}

std::string HexLine(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    line += kDigits[b >> 4];
    line += kDigits[b & 0x0F];
  }
  return line + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  callerid::ParserState state;
  for (char c : bytes) {
    const callerid::Event e = callerid::ParseByte(state, static_cast<std::uint8_t>(c));
    FUZZ_CHECK(state.line.size() <= callerid::kLineLimit);
    if (e == callerid::Event::kReport) CheckCaller(state.caller);
  }
  if (callerid::EndOfReport(state) == callerid::Event::kReport) CheckCaller(state.caller);

  callerid::Caller decoded;
  const callerid::Event raw = callerid::DecodeMessage(bytes, decoded);
  std::uint8_t sum = 0;
  for (char c : bytes) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  const bool framed = size >= 3 && size == static_cast<std::size_t>(data[1]) + 3;
  if (raw == callerid::Event::kReport) {
    FUZZ_CHECK(framed && sum == 0);
    CheckCaller(decoded);
  }
  if (framed && sum != 0) FUZZ_CHECK(raw == callerid::Event::kBadChecksum);
  if (!framed) FUZZ_CHECK(raw == callerid::Event::kMalformed);

  // The same message as the modem's hex line: one event, the same one, and
  // the same caller, whatever came before it on the line.
  if (size > 0 && (data[0] == 0x04 || data[0] == 0x80) && 2 * size + 2 <= callerid::kLineLimit) {
    callerid::ParserState fresh;
    callerid::Event got = callerid::Event::kNone;
    for (char c : "\r\n" + HexLine(bytes)) {
      const callerid::Event e = callerid::ParseByte(fresh, static_cast<std::uint8_t>(c));
      if (e == callerid::Event::kNone) continue;
      FUZZ_CHECK(got == callerid::Event::kNone);
      got = e;
    }
    FUZZ_CHECK(got == raw);
    if (raw == callerid::Event::kReport) FUZZ_CHECK(fresh.caller == decoded);
  }
  return 0;
}
