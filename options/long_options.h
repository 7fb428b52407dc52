// Long options as a shell user types them, beside the DOS ones: each one a
// whole argument, "--name=value" or "--name value", whose value is the rest
// of its argument exactly as the shell handed it over (no cut at "/", "-"
// or a blank, no quotes removed, no cut at any length the system takes).
// They are taken out of the arguments before the DOS option line is built,
// so the DOS line reads as it always did, and the option reader's queries
// answer from them first: a long option wins over the same option in the
// DOS form, on the command line and in the "/cmdline" file alike. Given
// twice, the first one counts, as in the DOS form.
//
// A word that names a device (/dev/..., rfc2217://..., SIM, or a name under
// /dev of a device that is there) and lies in no DOS value stands for
// "--dev=" that device; it is taken out too.
#ifndef BELLSCAN_OPTIONS_LONG_OPTIONS_H_
#define BELLSCAN_OPTIONS_LONG_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// How a long option's value is checked when it is taken.
enum class LongValue : std::uint8_t {
  kText,    // anything the argument holds, or at most `most` bytes
  kPath,    // a file's name: shorter than PATH_MAX
  kNumber,  // decimal digits only, from low to high
  // A file's name that may be left out: given only after "=" ("--x=FILE"),
  // so that "--x" alone never takes the next argument.
  kOptionalPath,
};

struct LongOption {
  std::string_view name;      // as typed, "--" included; a-z match in either case
  std::string_view dos_name;  // the DOS option it stands for; empty for one of its own
  bool takes_value;
  // What --help says: the value's name ("PATH"; the DOS form shows it in
  // small letters), what the option does, and its default (empty: none).
  std::string_view value_name;
  std::string_view help;
  std::string_view default_text;
  LongValue check = LongValue::kText;
  std::int32_t low = 0;
  std::int32_t high = 0;
  // A text's limit where what takes it has one (0: what one argument holds).
  std::size_t most = 0;
};

// One row per long option. The parser, --help and the documentation's test
// read this table, so a new long option is one row here: its name, the DOS
// name it stands for (or none), whether it takes a value, and for --help
// the value's name, what it does and its default; the help is made from
// the rows, and a row without a help text does not build. A number is
// checked against its range, a path against PATH_MAX, when it is taken.
// The one other list is the bash completion's (docs/bellscan.bash-completion),
// which its install test holds to this table.
inline constexpr LongOption kLongOptions[] = {
    {"--log", "/LOG", true, "PATH", "the ring log file", "RING.LOG in the current directory",
     LongValue::kPath},
    {"--log-dir", "/LOGDIR", true, "DIR",
     "without --log, the ring log is DIR/NAME.log, NAME the device's name (less /dev/) with "
     "every character but A-Z a-z 0-9 . _ - as _: one log per modem",
     "", LongValue::kPath},
    {"--port", "/PORT", true, "N", "the serial port, 1 to 4 (COM1 to COM4)", "1",
     LongValue::kNumber, 1, 4},
    {"--baud", "/BAUD", true, "N", "the line speed in bit/s, 50 to 115200", "300",
     LongValue::kNumber, 50, 115200},
    {"--wait", "/WAIT", true, "N", "seconds to hold off after a ring, 0 to 255 (0: no wait)", "10",
     LongValue::kNumber, 0, 255},
    {"--dev", "/DEV", true, "DEVICE",
     "the device behind the port: a name under /dev (ttyUSB0), a path, "
     "rfc2217://host:port for a port on another machine, or SIM for the simulated line",
     "ports 1 to 4 are /dev/ttyS0 to /dev/ttyS3", LongValue::kPath},
    {"--cmdline", "/cmdline", true, "FILE",
     "read further options (DOS forms, CR LF lines) from this file", "", LongValue::kPath},
    {"--help", "", false, "", "show this help and exit", ""},
    {"--version", "", false, "", "print the version and exit", ""},
    {"--cid", "/CID", false, "",
     "caller ID: switch the modem's caller-ID report on and show who called", "off"},
    // It goes to the modem through the port's 1024-byte transmit buffer,
    // with its CR.
    {"--cid-init", "/CIDINIT", true, "COMMAND", "the switch-on command for caller ID, sent with a CR",
     "AT+VCID=1", LongValue::kText, 0, 0, 1023},
    {"--exec", "/EXEC", true, "COMMAND",
     "a shell command started after each ring's line is on disk, with the ring's facts in "
     "BELLSCAN_* variables",
     ""},
    {"--mqtt", "/MQTT", true, "URL",
     "publish each ring to an MQTT broker: mqtt://[user@]host[:port]/prefix, or mqtts://", ""},
    {"--mqtt-password-file", "/MQTTPASSFILE", true, "FILE",
     "the broker password: the first line of this file", "", LongValue::kPath},
    {"--mqtt-ca-file", "/MQTTCAFILE", true, "FILE",
     "with mqtts://, the CA certificate the broker's is checked against",
     "the system's, in /etc/ssl/certs", LongValue::kPath},
    {"--calls", "", true, "FILE",
     "keep every call in this file, one JSON object a line",
     "with --log-dir, NAME.calls.jsonl there", LongValue::kPath},
    {"--phonebook", "", true, "FILE",
     "callers' names, NUMBER NAME a line, read again when changed", "",
     LongValue::kPath},
    {"--call-gap", "", true, "SECONDS",
     "a call ends this long after its last ring, 0 to 86400", "8", LongValue::kNumber, 0,
     86400},
    {"--exec-events", "", true, "LIST",
     "what starts --exec: ring, caller, call, comma-separated", "ring,caller"},
    {"--report", "", true, "FILE",
     "show four weeks of calls from a call or ring log, and exit",
     "the --calls file, else the ring log", LongValue::kOptionalPath},
    {"--json", "", false, "", "with --report: the report as JSON", ""},
    {"--mqtt-id", "", true, "ID",
     "Home Assistant's unique ids and device for this instance", "host and device"},
    {"--mqtt-discovery-prefix", "", true, "PREFIX",
     "where Home Assistant looks for discovery", "homeassistant"},
};
inline constexpr std::size_t kLongOptionCount = std::size(kLongOptions);

// What the command line gave for each row of kLongOptions.
struct GivenLongOption {
  bool given = false;
  std::string value;  // whole, as given
};
extern GivenLongOption LongOptionsGiven[kLongOptionCount];

// The arguments once the long options and the device word are out.
struct ArgumentSplit {
  // What the DOS option line is built from, in order.
  std::vector<std::string> dos_words;
  // Empty, or why the long options cannot be used, naming the argument:
  // "unknown option '--x'", "option '--log' needs a value", "option
  // '--help' takes no value", "option '--port' takes a number from 1 to 4,
  // not '9'". The first such argument is the one named. Refused before
  // anything else is looked at.
  std::string complaint;
  // Empty, or why the other words cannot be used: a bare word that is no
  // device, or a device named twice. Refused unless the usage screen is
  // asked for, which wins; a "/DEV" in the DOS line is weighed later
  // (DeviceArgumentProblem in options.h).
  std::string word_complaint;
};

// Fills LongOptionsGiven and the device argument from main's arguments
// (argv[0], the program's name, is not looked at) and hands back the rest.
// An argument that is exactly "--" ends the long options: every argument
// after it is a DOS word. Touches no file, terminal or port (it only asks
// whether a name under /dev is a device), so it may run first of all.
ArgumentSplit TakeLongOptions(int argc, const char* const* argv);

// Forgets every long option and the device argument, as before start-up.
void ResetLongOptions();

// True when the long option of that name (with its "--") was given.
bool LongOptionGiven(std::string_view name);

// The long option of that name (with its "--") as given; nullptr when it
// was not given.
const GivenLongOption* GivenLong(std::string_view name);

// The given long option that stands for this DOS option with a value
// (want_value) or as a flag; nullptr when there is none. For "/DEV" the
// device argument stands in when "--dev" is not given.
const GivenLongOption* GivenLongFor(std::string_view dos_name, bool want_value);

// The device word of the command line, as "--dev" would carry it (a bare
// name under /dev as its path); not given when there was none.
const GivenLongOption& DeviceArgument();
// The word as the user typed it, for a complaint that names it.
const std::string& DeviceArgumentWord();

// A long number option's value, checked when it was taken; false when the
// long form of that DOS option was not given. Unlike OptionNumber, 0 is an
// answer here ("--wait=0": no wait).
bool LongNumberGiven(std::string_view dos_name, std::int32_t& number);

// True when the DOS option of that name was given in its long form with a
// value (so its value is used whole, not cut like a DOS text).
bool LongValueGiven(std::string_view dos_name);

// Whether a name under /dev is a device that is there ("ttyUSB0",
// "serial/by-id/..."): looks, never opens. Tests and the fuzzer put in
// their own (nullptr: the system's look again).
using DeviceLook = bool (*)(const std::string& path);
void SetDeviceLook(DeviceLook look);

// The GNU-style help: synopsis, every row of kLongOptions with its DOS form
// and default, the device argument, and where the manual is.
std::string HelpText();

#endif  // BELLSCAN_OPTIONS_LONG_OPTIONS_H_
