// Long options as a shell user types them, beside the DOS ones: each one a
// whole argument, "--name=value" or "--name value", whose value is the rest
// of its argument exactly as the shell handed it over (no cut at "/", "-"
// or a blank, no quotes removed). They are taken out of the arguments before
// the DOS option line is built, so the DOS line reads as it always did, and
// the option reader's queries answer from them first: a long option wins
// over the same option in the DOS form, on the command line and in the
// "/cmdline" file alike. Given twice, the first one counts, as in the DOS
// form.
#ifndef BELLSCAN_OPTIONS_LONG_OPTIONS_H_
#define BELLSCAN_OPTIONS_LONG_OPTIONS_H_

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

struct LongOption {
  std::string_view name;      // as typed, "--" included; a-z match in either case
  std::string_view dos_name;  // the DOS option it stands for; empty for one of its own
  bool takes_value;
};

// One row per long option. A row with a DOS name answers the option
// reader's queries for that name (OptionPresent for a flag, OptionText,
// OptionNumber and OptionFind for a valued one), so callers never ask which
// form was used.
inline constexpr LongOption kLongOptions[] = {
    {"--log", "/LOG", true},         {"--port", "/PORT", true},
    {"--baud", "/BAUD", true},       {"--wait", "/WAIT", true},
    {"--dev", "/DEV", true},         {"--cmdline", "/cmdline", true},
    {"--help", "/H", false},         {"--version", "", false},
    {"--cid", "/CID", false},        {"--cid-init", "/CIDINIT", true},
    {"--exec", "/EXEC", true},       {"--mqtt", "/MQTT", true},
    {"--mqtt-password-file", "/MQTTPASSFILE", true},
    {"--mqtt-ca-file", "/MQTTCAFILE", true},
    {"--calls", "", true},            {"--phonebook", "", true},
    {"--call-gap", "", true},         {"--exec-events", "", true},
};
inline constexpr std::size_t kLongOptionCount = std::size(kLongOptions);

// What the command line gave for each row of kLongOptions.
struct GivenLongOption {
  bool given = false;
  std::string value;  // at most 255 characters, like every option text
};
extern GivenLongOption LongOptionsGiven[kLongOptionCount];

// The arguments once the long options are out.
struct ArgumentSplit {
  // What the DOS option line is built from, in order.
  std::vector<std::string> dos_words;
  // Empty, or why the arguments cannot be used, naming the argument:
  // "unknown option '--x'", "option '--log' needs a value", "option
  // '--help' takes no value". The first such argument is the one named.
  std::string complaint;
};

// Fills LongOptionsGiven from main's arguments (argv[0], the program's
// name, is not looked at) and hands back the rest. An argument that is
// exactly "--" ends the long options: every argument after it is a DOS
// word. Pure: touches no file, terminal or port, so it may run first of all.
ArgumentSplit TakeLongOptions(int argc, const char* const* argv);

// Forgets every long option, as before start-up.
void ResetLongOptions();

// True when the long option of that name (with its "--") was given.
bool LongOptionGiven(std::string_view name);

// The given long option that stands for this DOS option with a value
// (want_value) or as a flag; nullptr when there is none.
const GivenLongOption* GivenLongFor(std::string_view dos_name, bool want_value);

#endif  // BELLSCAN_OPTIONS_LONG_OPTIONS_H_
