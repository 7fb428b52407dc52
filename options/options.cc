/*
 * Answers questions about options by name, from the long options first and then from one line of
 * DOS text. OptionsStart must run before the questions: it has the long options taken out, joins
 * the remaining words into OptionLine and adds the lines of the option file, if one is named.
 * OptionFind gives a position, OptionValueAt reads the value there, and OptionText, OptionNumber
 * and OptionPresent build on these two. What comes first in the line wins, so arguments hide the
 * same options in the file.
 */
#include "options/options.h"

#include <cstdint>

#include "options/long_options.h"
#include "platform/dos/exit.h"
#include "platform/dos/textfile.h"
#include "platform/dos/ascii.h"

std::string OptionLine;

namespace {

constexpr std::size_t kLineLimit = 255;

bool In(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// The blank counts toward the limit: a word of 300 characters joined to an empty line keeps its
// first 254. The rest is dropped without an error.
void Join(std::string_view part) {
  OptionLine += ' ';
  OptionLine += part;
  if (OptionLine.size() > kLineLimit) OptionLine.resize(kLineLimit);
}

// Where the fatal errors of the option file are reported from.
constexpr std::uint16_t kReportSegment = 0x0031;
constexpr std::uint16_t kReadFailed = 0x0102;
constexpr std::uint16_t kCloseFailed = 0x0144;

void FailIfPending(std::uint16_t where) {
  const int code = IoResult();
  if (code != 0) RuntimeError(code, kReportSegment, where);
}

// Converts the whole of text: optional sign, then decimal digits or "$" and
// hexadecimal digits. False for anything else or a number out of range.
bool ParseNumber(std::string_view text, std::int32_t& number) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  // A sign or "$" with no digit after it is no number.
  if (i == text.size()) return false;
  // The limit holds for the digits before the sign is applied, so the lowest decimal number is
  // -2147483647.
  const std::uint64_t limit = hex ? 0xFFFFFFFFu : 2147483647u;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    // Checking after each digit also keeps the 64-bit sum from overflowing, however long the text
    // is.
    if (magnitude > limit) return false;
  }
  // A hexadecimal pattern is two's complement: $FFFFFFFF is -1.
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  // Negated as unsigned, where wrapping is defined: "-$1" becomes $FFFFFFFF, which is -1.
  if (negative) bits = 0u - bits;
  number = static_cast<std::int32_t>(bits);
  return true;
}

}  // namespace

void OptionsStart(int argc, const char* const* argv) {
  OptionLine.clear();
  for (const std::string& word : TakeLongOptions(argc, argv).dos_words) Join(word);
  // Asked only after the words are joined, since the DOS form of the name is looked up in the
  // line.
  if (!OptionText("/cmdline").empty()) LoadCmdlineFile();
}

void LoadCmdlineFile() {
  platform::TextFile file;
  // A name given as "--cmdline" is used whole; the DOS one as DOS uses it.
  if (LongValueGiven("/cmdline")) {
    TextAssignWhole(file, OptionText("/cmdline"));
  } else {
    TextAssign(file, OptionText("/cmdline"));
  }
  TextOpenRead(file);
  if (IoResult() != 0) {
    // The open failed but left the file not closed, so it is closed here and the result of that is
    // dropped.
    if (file.mode != platform::TextMode::kClosed) {
      TextClose(file);
      IoResult();
    }
    return;
  }
  // Once the option line is full nothing more of the file can count, so
  // a file that goes on and on is not read to its end, nor a line longer
  // than the room left.
  while (OptionLine.size() < kLineLimit && !TextAtEnd(file)) {
    const std::string line = TextReadLine(file, kLineLimit - OptionLine.size());
    FailIfPending(kReadFailed);
    Join(line);
  }
  // TextAtEnd may have run once more since the last check, so its result is looked at before the
  // close.
  FailIfPending(kReadFailed);
  TextClose(file);
  FailIfPending(kCloseFailed);
}

std::uint16_t OptionFind(std::string_view name, bool want_value) {
  if (GivenLongFor(name, want_value) != nullptr) return kLongOptionPosition;
  return OptionLineFind(name, want_value);
}

std::uint16_t OptionLineFind(std::string_view name, bool want_value) {
  // An empty name would match at every position.
  if (OptionLine.empty() || name.empty()) return 0;
  std::string line = OptionLine;
  for (char& c : line) {
    // Only this copy is changed; OptionLine keeps its "-", which the values are read from.
    if (c == '-') c = '/';
  }
  const std::string upper_line = UpperCopy(line);
  const std::string upper_name = UpperCopy(name);
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = upper_line.find(upper_name, from);
    if (at == std::string::npos) return 0;
    const std::size_t start = at + 1;  // positions count from 1
    const std::size_t last = start + name.size() - 1;
    if (last == line.size()) return static_cast<std::uint16_t>(start);
    const char next = line[last];  // the character at position last + 1
    if (!want_value && In(StopChars, next)) return static_cast<std::uint16_t>(start);
    if (want_value && In(ValueMarks, next)) return static_cast<std::uint16_t>(start);
    // Goes on one character after the failed match. In " /CIDINIT:AT /CID" the flag "/CID" first
    // matches at 2, where "I" follows, and is then accepted at 14, the end of the line.
    from = start;
  }
}

std::string OptionValueAt(std::uint16_t pos) {
  std::string value;
  const std::size_t length = OptionLine.size();
  // This also covers kLongOptionPosition, which lies past any line.
  if (pos == 0 || pos > length || In(StopChars, OptionLine[pos - 1])) return value;
  bool in_quote = false;
  for (std::size_t i = pos; i <= length; ++i) {
    const char c = OptionLine[i - 1];
    if (In(QuoteChars, c)) {
      in_quote = !in_quote;
    } else {
      value += c;
    }
    // Looks one character ahead, so the stop itself is not taken. Inside quotes a stop is part of
    // the value: "my ring.log" in quotes stays whole.
    if (i < length && In(StopChars, OptionLine[i]) && !in_quote) break;
  }
  return value;
}

std::string OptionText(std::string_view name) {
  if (const GivenLongOption* given = GivenLongFor(name, true)) return given->value;
  const std::uint16_t p = OptionFind(name, true);
  if (p == 0) return std::string();
  // Skips the name and its mark: in " /LOG=dos" the name is at 2 and the value at 2 + 4 + 1 = 7.
  // If the name ends the line, this lies past the end and gives an empty text.
  return OptionValueAt(static_cast<std::uint16_t>(p + name.size() + 1));
}

std::int32_t OptionNumber(std::string_view name) {
  const std::uint16_t p = OptionFind(name, true);
  if (p == 0) return 0;
  std::int32_t number = 0;
  // Blanks can surround the digits when the value was quoted.
  if (!ParseNumber(TrimBlanks(OptionText(name)), number)) return 0;
  return number;
}

bool OptionPresent(std::string_view name) { return OptionFind(name, false) != 0; }

std::string UpperCopy(std::string_view text) { return platform::AsciiUpperCopy(text); }

std::string TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string DeviceArgumentProblem(const ArgumentSplit& split) {
  if (!split.word_complaint.empty()) return split.word_complaint;
  if (!DeviceArgument().given) return {};
  // Asks the line alone, because OptionFind could answer for a long form instead.
  const std::uint16_t p = OptionLineFind("/DEV", true);
  if (p == 0) return {};
  return "two devices given: '" + DeviceArgumentWord() + "' and '/DEV=" +
         OptionValueAt(static_cast<std::uint16_t>(p + 5)) + "'";
}
