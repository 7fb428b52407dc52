// Caller ID as modems report it once switched on (AT+VCID=1 and the like):
// the formatted report, lines such as "NMBR = 5551234", and the unformatted
// one (AT+VCID=2), the line's data message as hex digits. Pure code: bytes
// go in one at a time, whatever reads they came in, and what they add up to
// comes out as events.
#ifndef BELLSCAN_CALLERID_CALLERID_H_
#define BELLSCAN_CALLERID_CALLERID_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace callerid {

// Why a number or name is missing, as the exchange says: "P" private
// (withheld by the caller), "O" out of area (not known to the exchange).
enum class Absence : std::uint8_t { kNone, kWithheld, kOutOfArea };

// One call's caller. Texts are as the modem gave them, printable ASCII only.
struct Caller {
  std::string date;     // "MMDD"
  std::string time;     // "HHMM"
  std::string number;   // empty when absent
  std::string name;     // empty when absent
  std::string message;  // "MESG" text of a formatted report
  Absence number_absence = Absence::kNone;
  Absence name_absence = Absence::kNone;
  bool operator==(const Caller&) const = default;
};

// The caller in a few words, for a screen row or a journal line: the number
// and the name that are known, or why they are not ("withheld", "out of
// area"); empty when the report told nothing about either.
std::string CallerText(const Caller& caller);

// A number or name as the modem gave it, for a record or a message: the
// text, or "P" and "O" for the reasons it gave none.
std::string AsReported(const std::string& text, Absence absence);

enum class Event : std::uint8_t {
  kNone,
  kReport,       // a call's report is complete: ParserState::caller holds it
  kRing,         // the modem's "RING" result code
  kOk,           // "OK" (the switch-on was taken)
  kError,        // "ERROR" (the switch-on was refused)
  kBadChecksum,  // an unformatted message whose checksum failed: dropped whole
  kMalformed,    // an unformatted message whose parts do not add up: dropped whole
};

// Longest line kept; a longer one is dropped up to its end.
inline constexpr std::size_t kLineLimit = 160;

struct ParserState {
  std::string line;         // the line being received
  bool line_too_long = false;
  Caller pending;           // fields of a report still coming in
  Caller caller;            // the last completed report
};

// One received byte; at the end of a line, what that line completed.
Event ParseByte(ParserState& state, std::uint8_t byte);

// The call's next ring came, or the modem has gone quiet: a report that is
// still missing lines is taken as it is. kReport when that gave one (in
// state.caller), else kNone.
Event EndOfReport(ParserState& state);

// A report has begun (it names a number or a name) and is not complete.
bool ReportPending(const ParserState& state);

// An unformatted data message (SDMF or MDMF) as raw bytes, checksum
// included: kReport with the caller in out, kBadChecksum or kMalformed.
Event DecodeMessage(std::string_view bytes, Caller& out);

}  // namespace callerid

#endif  // BELLSCAN_CALLERID_CALLERID_H_
