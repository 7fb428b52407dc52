#include "options/long_options.h"

#include "options/options.h"

GivenLongOption LongOptionsGiven[kLongOptionCount];

namespace {

// Texts hold at most 255 characters, whichever form gave them.
constexpr std::size_t kValueLimit = 255;

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && UpperCopy(a) == UpperCopy(b);
}

// The row whose name is this, or kLongOptionCount.
std::size_t RowOf(std::string_view name) {
  for (std::size_t row = 0; row < kLongOptionCount; ++row) {
    if (SameName(kLongOptions[row].name, name)) return row;
  }
  return kLongOptionCount;
}

void Note(std::size_t row, std::string_view value) {
  GivenLongOption& given = LongOptionsGiven[row];
  if (given.given) return;  // the first one counts
  given.given = true;
  given.value.assign(value.substr(0, kValueLimit));
}

}  // namespace

void ResetLongOptions() {
  for (GivenLongOption& given : LongOptionsGiven) given = GivenLongOption();
}

ArgumentSplit TakeLongOptions(int argc, const char* const* argv) {
  ResetLongOptions();
  ArgumentSplit split;
  bool long_options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (long_options_end || arg.substr(0, 2) != "--") {
      split.dos_words.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      long_options_end = true;
      continue;
    }
    const std::size_t mark = arg.find('=');
    const std::string_view name = arg.substr(0, mark);
    const std::size_t row = RowOf(name);
    if (!split.complaint.empty()) continue;  // only the first fault is named
    if (row == kLongOptionCount) {
      split.complaint = "unknown option '" + std::string(name) + "'";
    } else if (!kLongOptions[row].takes_value) {
      if (mark != std::string_view::npos) {
        split.complaint = "option '" + std::string(kLongOptions[row].name) + "' takes no value";
      } else {
        Note(row, "");
      }
    } else if (mark != std::string_view::npos) {
      Note(row, arg.substr(mark + 1));
    } else if (i + 1 < argc) {
      Note(row, argv[++i]);
    } else {
      split.complaint = "option '" + std::string(kLongOptions[row].name) + "' needs a value";
    }
  }
  return split;
}

bool LongOptionGiven(std::string_view name) {
  const std::size_t row = RowOf(name);
  return row < kLongOptionCount && LongOptionsGiven[row].given;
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
  return nullptr;
}
