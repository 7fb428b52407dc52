#include "callerid/callerid.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/ascii.h"

namespace callerid {
namespace {

// What a line of the formatted report can set.
enum class Field : std::uint8_t { kDate, kTime, kNumber, kName, kMessage };

struct FieldName {
  std::string_view key;
  Field field;
};

// The names modems give the report's lines: Rockwell's and most others',
// the "DDN_NMBR" some send for a dialable number, and the long US
// Robotics names.
constexpr std::array<FieldName, 8> kFieldNames = {{
    {"DATE", Field::kDate},
    {"TIME", Field::kTime},
    {"NMBR", Field::kNumber},
    {"DDN_NMBR", Field::kNumber},
    {"NAME", Field::kName},
    {"MESG", Field::kMessage},
    {"CALLER NUMBER", Field::kNumber},
    {"CALLER NAME", Field::kName},
}};

struct AbsenceWord {
  std::string_view value;
  Absence absence;
};

// What stands in place of a number or name that the exchange did not give.
constexpr std::array<AbsenceWord, 5> kAbsenceWords = {{
    {"P", Absence::kWithheld},
    {"PRIVATE", Absence::kWithheld},
    {"O", Absence::kOutOfArea},
    {"OUT OF AREA", Absence::kOutOfArea},
    {"UNAVAILABLE", Absence::kOutOfArea},
}};

// Message types of the unformatted report.
constexpr std::uint8_t kSdmf = 0x04;
constexpr std::uint8_t kMdmf = 0x80;
// Message-waiting indications, which tell nothing about a caller.
constexpr std::uint8_t kSdmfWaiting = 0x06;
constexpr std::uint8_t kMdmfWaiting = 0x82;

// MDMF parameter types.
constexpr std::uint8_t kParamDateTime = 0x01;
constexpr std::uint8_t kParamNumber = 0x02;
constexpr std::uint8_t kParamDialable = 0x03;
constexpr std::uint8_t kParamNumberAbsent = 0x04;
constexpr std::uint8_t kParamName = 0x07;
constexpr std::uint8_t kParamNameAbsent = 0x08;

// Type, length and checksum; SDMF's date and time add eight.
constexpr std::size_t kMessageFrame = 3;
constexpr std::size_t kDateTimeLength = 8;

using platform::AsciiUpper;

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

bool IsPrintable(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// Bytes of a message as text: anything unprintable shows as "?", so that no
// control code of a bad line reaches a screen or a journal.
std::string PrintableText(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    if (!IsPrintable(static_cast<std::uint8_t>(c))) c = '?';
  }
  return out;
}

Absence AbsenceOf(std::string_view value) {
  const std::string upper = UpperText(value);
  for (const AbsenceWord& word : kAbsenceWords) {
    if (upper == word.value) return word.absence;
  }
  return Absence::kNone;
}

std::string_view AbsenceText(Absence absence) {
  switch (absence) {
    case Absence::kWithheld:
      return "withheld";
    case Absence::kOutOfArea:
      return "out of area";
    case Absence::kNone:
      break;
  }
  return {};
}

// A number or name in place, or a word for why there is none.
void SetNumber(Caller& caller, std::string_view value) {
  caller.number_absence = AbsenceOf(value);
  caller.number = caller.number_absence == Absence::kNone ? std::string(value) : std::string();
}

void SetName(Caller& caller, std::string_view value) {
  caller.name_absence = AbsenceOf(value);
  caller.name = caller.name_absence == Absence::kNone ? std::string(value) : std::string();
}

bool HasNumber(const Caller& c) { return !c.number.empty() || c.number_absence != Absence::kNone; }
bool HasName(const Caller& c) { return !c.name.empty() || c.name_absence != Absence::kNone; }
// A report worth passing on tells something of who called.
bool TellsWho(const Caller& c) { return HasNumber(c) || HasName(c); }

bool AlreadySet(const Caller& c, Field field) {
  switch (field) {
    case Field::kDate:
      return !c.date.empty();
    case Field::kTime:
      return !c.time.empty();
    case Field::kNumber:
      return HasNumber(c);
    case Field::kName:
      return HasName(c);
    case Field::kMessage:
      return !c.message.empty();
  }
  return false;
}

void SetField(Caller& c, Field field, std::string_view value) {
  switch (field) {
    case Field::kDate:
      c.date = value;
      break;
    case Field::kTime:
      c.time = value;
      break;
    case Field::kNumber:
      SetNumber(c, value);
      break;
    case Field::kName:
      SetName(c, value);
      break;
    case Field::kMessage:
      c.message = value;
      break;
  }
}

Event Complete(ParserState& state) {
  state.caller = state.pending;
  state.pending = Caller{};
  return Event::kReport;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiUpper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A line of hex digits (blanks between them allowed) as bytes; false when
// the line is anything else.
bool HexBytes(std::string_view line, std::string& bytes, bool& odd) {
  std::string digits;
  for (char c : line) {
    if (c == ' ') continue;
    if (HexValue(c) < 0) return false;
    digits += c;
  }
  odd = digits.size() % 2 != 0;
  bytes.clear();
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes += static_cast<char>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1]));
  }
  return !digits.empty();
}

Event HexLine(ParserState& state, std::string_view line) {
  std::string bytes;
  bool odd = false;
  if (!HexBytes(line, bytes, odd) || bytes.empty()) return Event::kNone;
  const auto type = static_cast<std::uint8_t>(bytes[0]);
  // Only a line that opens as a caller's message counts: a short word that
  // happens to be hex ("ADD", "BEEF") is noise.
  if (type == kSdmfWaiting || type == kMdmfWaiting) return Event::kNone;
  if (type != kSdmf && type != kMdmf) return Event::kNone;
  if (odd) return Event::kMalformed;
  Caller decoded;
  const Event event = DecodeMessage(bytes, decoded);
  if (event == Event::kReport) state.caller = decoded;
  return event;
}

Event FormattedLine(ParserState& state, std::string_view line) {
  const std::size_t mark = line.find_first_of("=:");
  if (mark == std::string_view::npos) return Event::kNone;
  const std::string key = UpperText(Trim(line.substr(0, mark)));
  const std::string_view value = Trim(line.substr(mark + 1));
  for (const FieldName& name : kFieldNames) {
    if (key != name.key) continue;
    if (value.empty()) return Event::kNone;
    Event event = Event::kNone;
    // A line the report already had begins the next report.
    if (AlreadySet(state.pending, name.field)) {
      if (TellsWho(state.pending)) {
        event = Complete(state);
      } else {
        state.pending = Caller{};
      }
    }
    SetField(state.pending, name.field, value);
    if (event == Event::kNone && HasNumber(state.pending) && HasName(state.pending)) {
      event = Complete(state);
    }
    return event;
  }
  return Event::kNone;
}

Event EndOfLine(ParserState& state) {
  const bool too_long = state.line_too_long;
  const std::string line(Trim(state.line));
  state.line.clear();
  state.line_too_long = false;
  if (too_long || line.empty()) return Event::kNone;
  const std::string upper = UpperText(line);
  if (upper == "RING") {
    // The call's next ring: a report still waiting for lines is done.
    return EndOfReport(state) == Event::kReport ? Event::kReport : Event::kRing;
  }
  if (upper == "OK") return Event::kOk;
  if (upper == "ERROR") return Event::kError;
  // The modem's echo of a command.
  if (upper.starts_with("AT")) return Event::kNone;
  if (line.find_first_of("=:") != std::string::npos) return FormattedLine(state, line);
  return HexLine(state, line);
}

}  // namespace

std::string AsReported(const std::string& text, Absence absence) {
  switch (absence) {
    case Absence::kWithheld:
      return "P";
    case Absence::kOutOfArea:
      return "O";
    case Absence::kNone:
      break;
  }
  return text;
}

std::string CallerText(const Caller& caller) {
  std::string who = caller.number;
  if (!caller.name.empty()) {
    if (!who.empty()) who += ' ';
    who += caller.name;
  }
  if (who.empty()) {
    who = AbsenceText(caller.number_absence != Absence::kNone ? caller.number_absence
                                                               : caller.name_absence);
  }
  return who;
}

Event ParseByte(ParserState& state, std::uint8_t byte) {
  if (byte == '\r' || byte == '\n') return EndOfLine(state);
  if (byte == '\t') byte = ' ';
  // Line noise and the odd control code are not part of any report.
  if (!IsPrintable(byte)) return Event::kNone;
  if (state.line.size() >= kLineLimit) {
    state.line_too_long = true;
    return Event::kNone;
  }
  state.line += static_cast<char>(byte);
  return Event::kNone;
}

Event EndOfReport(ParserState& state) {
  if (!TellsWho(state.pending)) return Event::kNone;
  return Complete(state);
}

bool ReportPending(const ParserState& state) { return TellsWho(state.pending); }

Event DecodeMessage(std::string_view bytes, Caller& out) {
  if (bytes.size() < kMessageFrame) return Event::kMalformed;
  const auto length = static_cast<std::uint8_t>(bytes[1]);
  if (bytes.size() != length + kMessageFrame) return Event::kMalformed;
  std::uint8_t sum = 0;
  for (char c : bytes) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  if (sum != 0) return Event::kBadChecksum;

  const std::string_view body = bytes.substr(2, length);
  Caller caller;
  const auto type = static_cast<std::uint8_t>(bytes[0]);
  if (type == kSdmf) {
    if (body.size() < kDateTimeLength) return Event::kMalformed;
    const std::string stamp = PrintableText(body.substr(0, kDateTimeLength));
    caller.date = stamp.substr(0, 4);
    caller.time = stamp.substr(4, 4);
    const std::string number = PrintableText(body.substr(kDateTimeLength));
    if (!number.empty()) SetNumber(caller, number);
    out = caller;
    return Event::kReport;
  }
  if (type != kMdmf) return Event::kMalformed;

  std::string dialable;
  std::size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 2) return Event::kMalformed;
    const auto param = static_cast<std::uint8_t>(body[at]);
    const std::size_t size = static_cast<std::uint8_t>(body[at + 1]);
    at += 2;
    if (size > body.size() - at) return Event::kMalformed;
    const std::string value = PrintableText(body.substr(at, size));
    at += size;
    switch (param) {
      case kParamDateTime:
        if (size != kDateTimeLength) return Event::kMalformed;
        caller.date = value.substr(0, 4);
        caller.time = value.substr(4, 4);
        break;
      case kParamNumber:
        caller.number = value;
        break;
      case kParamDialable:
        dialable = value;
        break;
      case kParamNumberAbsent:
        caller.number_absence = AbsenceOf(value);
        break;
      case kParamName:
        caller.name = value;
        break;
      case kParamNameAbsent:
        caller.name_absence = AbsenceOf(value);
        break;
      default:
        // Parameters of other services (call type, forwarding) are skipped.
        break;
    }
  }
  if (caller.number.empty()) caller.number = dialable;
  if (!caller.number.empty()) caller.number_absence = Absence::kNone;
  if (!caller.name.empty()) caller.name_absence = Absence::kNone;
  out = caller;
  return Event::kReport;
}

}  // namespace callerid
