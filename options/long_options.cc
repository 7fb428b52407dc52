#include "options/long_options.h"

#include <limits.h>
#include <sys/stat.h>

#include "options/options.h"
#include "platform/dos/ascii.h"

GivenLongOption LongOptionsGiven[kLongOptionCount];

namespace {

// A file's name, with its NUL, fits in PATH_MAX bytes.
constexpr std::size_t kPathLimit = PATH_MAX - 1;
// The DOS option line's length.
constexpr std::size_t kDosLineLimit = 255;

constexpr bool EveryRowIsHelped() {
  for (const LongOption& option : kLongOptions) {
    if (option.help.empty()) return false;
    if (option.takes_value == option.value_name.empty()) return false;
    if (option.check == LongValue::kNumber && option.low > option.high) return false;
  }
  return true;
}
static_assert(EveryRowIsHelped(),
              "every long option has a help text, a value name exactly when it takes a value, "
              "and a range low to high when it is a number");

// The device that a word of the command line names, and that word.
GivenLongOption device_argument;
std::string device_word;

bool SystemDeviceLook(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}
DeviceLook device_look = SystemDeviceLook;

bool SameName(std::string_view a, std::string_view b) {
  return platform::AsciiEqualIgnoringCase(a, b);
}

bool StartsWithFolded(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && SameName(text.substr(0, head.size()), head);
}

// The row whose name is this, or kLongOptionCount.
std::size_t RowOf(std::string_view name) {
  for (std::size_t row = 0; row < kLongOptionCount; ++row) {
    if (SameName(kLongOptions[row].name, name)) return row;
  }
  return kLongOptionCount;
}

std::size_t RowOfDos(std::string_view dos_name) {
  for (std::size_t row = 0; row < kLongOptionCount; ++row) {
    if (!kLongOptions[row].dos_name.empty() && SameName(kLongOptions[row].dos_name, dos_name)) {
      return row;
    }
  }
  return kLongOptionCount;
}

// A value as a complaint quotes it: long ones shortened, so that the line
// stays one line on a terminal.
std::string Quoted(std::string_view value) {
  constexpr std::size_t kShown = 40;
  if (value.size() <= kShown) return "'" + std::string(value) + "'";
  return "'" + std::string(value.substr(0, kShown)) + "...' (" + std::to_string(value.size()) +
         " bytes)";
}

// Decimal digits only, within the row's range.
bool NumberInRange(const LongOption& option, std::string_view value, std::int32_t& number) {
  if (value.empty() || value.size() > 10) return false;
  std::int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < option.low || n > option.high) return false;
  number = static_cast<std::int32_t>(n);
  return true;
}

// Why this value cannot be taken for the row; empty when it can.
std::string ValueProblem(const LongOption& option, std::string_view value) {
  const std::string named = "option '" + std::string(option.name) + "' ";
  switch (option.check) {
    case LongValue::kText:
      if (option.most == 0 || value.size() <= option.most) return {};
      return named + "takes at most " + std::to_string(option.most) + " bytes, not " +
             std::to_string(value.size());
    case LongValue::kPath:
    case LongValue::kOptionalPath:
      if (value.size() <= kPathLimit) return {};
      return named + "takes a name of at most " + std::to_string(kPathLimit) +
             " bytes, not one of " + std::to_string(value.size());
    case LongValue::kNumber: {
      std::int32_t number = 0;
      if (NumberInRange(option, value, number)) return {};
      return named + "takes a number from " + std::to_string(option.low) + " to " +
             std::to_string(option.high) + ", not " + Quoted(value);
    }
  }
  return {};
}

void Note(std::size_t row, std::string_view value) {
  GivenLongOption& given = LongOptionsGiven[row];
  if (given.given) return;  // the first one counts
  given.given = true;
  given.value.assign(value);
}

bool InSet(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// The valued DOS option whose name (with "-" for "/") begins at line[at]
// and is followed by ":" or "=": the length of name and mark, or 0.
std::size_t ValuedNameAt(std::string_view line, std::size_t at) {
  if (line[at] != '/' && line[at] != '-') return 0;
  for (const LongOption& option : kLongOptions) {
    const std::string_view name = option.dos_name;
    if (!option.takes_value || name.empty() || at + name.size() >= line.size()) continue;
    if (SameName(line.substr(at + 1, name.size() - 1), name.substr(1)) &&
        InSet(ValueMarks, line[at + name.size()])) {
      return name.size() + 1;
    }
  }
  return 0;
}

// The DOS line as it grows word by word, read as the option reader reads
// values, to tell whether the next word lies inside one: a quoted stretch
// of a value still open, or a valued name at the line's end with no value
// yet ("/PORT", "/PORT=", "/PORT:"), so that "/PORT 2" and "/PORT= 3" read
// as they always did. The option reader sees no more than the first 255
// characters, and neither does this.
class DosLineScan {
 public:
  void Append(std::string_view word) {
    if (line_.size() >= kDosLineLimit) return;
    // The blank before the word ends a value outside quotes.
    if (in_value_ && !in_quote_) in_value_ = false;
    line_ += ' ';
    line_ += word.substr(0, kDosLineLimit);
    if (line_.size() > kDosLineLimit) line_.resize(kDosLineLimit);
    Scan();
  }

  bool NextWordInValue() const { return (in_value_ && in_quote_) || EndsWithValuedName(); }

 private:
  void Scan() {
    const std::size_t n = line_.size();
    while (pos_ < n) {
      if (in_value_) {
        // A value runs up to a blank, "-" or "/" outside quotes.
        if (InSet(QuoteChars, line_[pos_])) in_quote_ = !in_quote_;
        if (pos_ + 1 < n && InSet(StopChars, line_[pos_ + 1]) && !in_quote_) in_value_ = false;
        ++pos_;
        continue;
      }
      const std::size_t mark = ValuedNameAt(line_, pos_);
      if (mark == 0) {
        ++pos_;
        continue;
      }
      pos_ += mark;
      // An empty value (a stop character or the end right behind the mark)
      // opens nothing.
      if (pos_ < n && !InSet(StopChars, line_[pos_])) {
        in_value_ = true;
        in_quote_ = false;
      }
    }
  }

  bool EndsWithValuedName() const {
    for (const LongOption& option : kLongOptions) {
      const std::string_view name = option.dos_name;
      if (!option.takes_value || name.empty()) continue;
      for (std::string_view end : {"", "=", ":"}) {
        const std::size_t length = name.size() + end.size();
        if (line_.size() < length) continue;
        const std::string_view tail = std::string_view(line_).substr(line_.size() - length);
        if ((tail[0] == '/' || tail[0] == '-') &&
            SameName(tail.substr(1, name.size() - 1), name.substr(1)) &&
            tail.substr(name.size()) == end) {
          return true;
        }
      }
    }
    return false;
  }

  std::string line_;
  std::size_t pos_ = 0;
  bool in_value_ = false;
  bool in_quote_ = false;
};

bool IsBareWord(std::string_view word) {
  return word.empty() || (word[0] != '/' && word[0] != '-');
}

// The device a word names, as "--dev" takes it; empty when it names none.
std::string DeviceOfWord(std::string_view word) {
  if (word.substr(0, 5) == "/dev/" || StartsWithFolded(word, "rfc2217://")) {
    return std::string(word);
  }
  if (SameName(word, "SIM")) return std::string(word);
  if (!IsBareWord(word) || word.empty()) return {};
  const std::string path = "/dev/" + std::string(word);
  return device_look(path) ? path : std::string();
}

}  // namespace

void ResetLongOptions() {
  for (GivenLongOption& given : LongOptionsGiven) given = GivenLongOption();
  device_argument = GivenLongOption();
  device_word.clear();
}

ArgumentSplit TakeLongOptions(int argc, const char* const* argv) {
  ResetLongOptions();
  ArgumentSplit split;
  bool long_options_end = false;
  // The DOS line as it grows, to know whether a word lies in a value.
  DosLineScan dos_line;
  const auto complain_about_word = [&](std::string text) {
    if (split.word_complaint.empty()) split.word_complaint = std::move(text);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (long_options_end || arg.substr(0, 2) != "--") {
      // Only a word that could name a device or be refused is weighed.
      const bool weighed = IsBareWord(arg) || arg.substr(0, 5) == "/dev/";
      if (weighed && !dos_line.NextWordInValue()) {
        const std::string device = DeviceOfWord(arg);
        if (!device.empty()) {
          if (device_argument.given) {
            complain_about_word("two devices given: " + Quoted(device_word) + " and " +
                                Quoted(arg));
          } else {
            device_argument.given = true;
            device_argument.value = device;
            device_word.assign(arg);
          }
          continue;
        }
        if (IsBareWord(arg)) {
          complain_about_word(arg.empty() ? "an empty argument is no option and no device"
                                          : Quoted(arg) + " is no option and no device under /dev");
        }
      }
      split.dos_words.emplace_back(arg);
      dos_line.Append(arg);
      continue;
    }
    if (arg == "--") {
      long_options_end = true;
      continue;
    }
    const std::size_t mark = arg.find('=');
    const std::string_view name = arg.substr(0, mark);
    const std::size_t row = RowOf(name);
    if (!split.complaint.empty()) {
      // Only the first fault is named; the value is still skipped over.
      if (row < kLongOptionCount && kLongOptions[row].takes_value &&
          kLongOptions[row].check != LongValue::kOptionalPath && mark == std::string_view::npos) {
        ++i;
      }
      continue;
    }
    if (row == kLongOptionCount) {
      split.complaint = "unknown option '" + std::string(name) + "'";
      continue;
    }
    const LongOption& option = kLongOptions[row];
    if (!option.takes_value) {
      if (mark != std::string_view::npos) {
        split.complaint = "option '" + std::string(option.name) + "' takes no value";
      } else {
        Note(row, "");
      }
      continue;
    }
    std::string_view value;
    if (mark != std::string_view::npos) {
      value = arg.substr(mark + 1);
    } else if (option.check == LongValue::kOptionalPath) {
      Note(row, "");
      continue;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      split.complaint = "option '" + std::string(option.name) + "' needs a value";
      continue;
    }
    split.complaint = ValueProblem(option, value);
    if (split.complaint.empty()) Note(row, value);
  }
  const GivenLongOption& dev = LongOptionsGiven[RowOf("--dev")];
  if (device_argument.given && dev.given) {
    complain_about_word("two devices given: " + Quoted(device_word) + " and " +
                        Quoted("--dev=" + dev.value));
  }
  return split;
}

bool LongOptionGiven(std::string_view name) {
  const std::size_t row = RowOf(name);
  return row < kLongOptionCount && LongOptionsGiven[row].given;
}

const GivenLongOption* GivenLong(std::string_view name) {
  const std::size_t row = RowOf(name);
  return row < kLongOptionCount && LongOptionsGiven[row].given ? &LongOptionsGiven[row] : nullptr;
}

const GivenLongOption* GivenLongFor(std::string_view dos_name, bool want_value) {
  if (dos_name.empty()) return nullptr;
  for (std::size_t row = 0; row < kLongOptionCount; ++row) {
    const LongOption& option = kLongOptions[row];
    if (option.takes_value == want_value && LongOptionsGiven[row].given &&
        SameName(option.dos_name, dos_name)) {
      return &LongOptionsGiven[row];
    }
  }
  if (want_value && device_argument.given && SameName(dos_name, "/DEV")) return &device_argument;
  return nullptr;
}

const GivenLongOption& DeviceArgument() { return device_argument; }
const std::string& DeviceArgumentWord() { return device_word; }

bool LongNumberGiven(std::string_view dos_name, std::int32_t& number) {
  const std::size_t row = RowOfDos(dos_name);
  if (row == kLongOptionCount || !LongOptionsGiven[row].given) return false;
  const LongOption& option = kLongOptions[row];
  return option.check == LongValue::kNumber &&
         NumberInRange(option, LongOptionsGiven[row].value, number);
}

bool LongValueGiven(std::string_view dos_name) { return GivenLongFor(dos_name, true) != nullptr; }

void SetDeviceLook(DeviceLook look) { device_look = look != nullptr ? look : SystemDeviceLook; }

namespace {

constexpr std::size_t kHelpWidth = 79;
constexpr std::size_t kHelpColumn = 30;
constexpr char kGlue = '\x01';

std::string LowerCopy(std::string_view text) { return platform::AsciiLowerCopy(text); }

// Text in words filled to kHelpWidth, every line but the first indented
// by indent, the first going on from column `at`.
std::string Filled(std::string_view text, std::size_t at, std::size_t indent) {
  std::string out;
  std::size_t column = at;
  bool first = true;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    if (word.empty()) continue;
    // kGlue holds two words together, and is a blank in the help.
    if (!first && column + 1 + word.size() > kHelpWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      first = true;
    }
    if (!first) {
      out += ' ';
      ++column;
    }
    for (char c : word) out += c == kGlue ? ' ' : c;
    column += word.size();
    first = false;
  }
  return out + '\n';
}

// One option in the help: its forms, then what it does.
std::string HelpEntry(std::string_view forms, std::string_view what) {
  std::string entry = "  " + std::string(forms);
  if (entry.size() + 2 > kHelpColumn) {
    entry += '\n';
    entry.append(kHelpColumn, ' ');
  } else {
    entry.append(kHelpColumn - entry.size(), ' ');
  }
  return entry + Filled(what, kHelpColumn, kHelpColumn);
}

}  // namespace

std::string HelpText() {
  std::string help =
      "Usage: bellscan [OPTION]... [DEVICE]\n"
      "Watch a telephone line through a modem on a serial port and log every ring.\n"
      "\n";
  help += Filled(
      "DEVICE is a path under /dev (/dev/ttyUSB0), rfc2217://host:port, SIM, or the name under "
      "/dev of a device that is there (ttyUSB0); it stands for --dev=DEVICE. Without a device, "
      "ports 1 to 4 are /dev/ttyS0 to /dev/ttyS3.",
      0, 0);
  help += "\n";
  help += Filled(
      "Every option has a long form, and most have a DOS form too; the two mix, and the long "
      "one wins. A long value is the rest of its argument, taken whole. A DOS value ends at a "
      "blank, - or / outside quotes: quote it for the program and again for the shell, as in "
      "'/LOG=\"/var/log/ring.log\"'.",
      0, 0);
  help += "\n";
  for (const LongOption& option : kLongOptions) {
    std::string forms(option.name);
    if (option.check == LongValue::kOptionalPath) {
      forms += "[=" + std::string(option.value_name) + "]";
    } else if (option.takes_value) {
      forms += "=" + std::string(option.value_name);
    }
    if (!option.dos_name.empty()) {
      forms += ", " + std::string(option.dos_name);
      if (option.takes_value) forms += "=" + LowerCopy(option.value_name);
    }
    std::string what(option.help);
    if (!option.default_text.empty()) what += " (default:" + std::string(1, kGlue) + std::string(option.default_text) + ")";
    help += HelpEntry(forms, what);
  }
  help += HelpEntry("/?, /H", "show the DOS usage screen and exit with status 1");
  help += "\n";
  help += Filled(
      "While it runs, any key ends it. Exit status: 0 after a normal stop; 1 after the usage "
      "screen, a refused argument or a port that cannot be opened; 74 after a normal stop "
      "without a screen when a ring or a call was not logged; otherwise the number of a run-time error.",
      0, 0);
  help += "\nFull documentation: man bellscan (docs/bellscan.1 in the source)\n";
  return help;
}
