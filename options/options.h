// The option reader: the command line as one text, extended from a
// "/cmdline" file, and answers by option name.
#ifndef BELLSCAN_OPTIONS_OPTIONS_H_
#define BELLSCAN_OPTIONS_OPTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "options/long_options.h"

// The captured command line, at most 255 characters.
extern std::string OptionLine;

// End an option value; may follow a flag name.
inline constexpr std::string_view StopChars = " -/";
// Open or close a quoted stretch of a value.
inline constexpr std::string_view QuoteChars = "\"'";
// Must follow the name of an option whose value is asked for.
inline constexpr std::string_view ValueMarks = ":=";

// Captures the command tail and, when it names one, the "/cmdline" file.
// Runs once at start-up. argc and argv are main's own: argv[0], the program's
// name, is no part of the tail. The long options ("--log=...", see
// long_options.h) are taken out first; the tail is the other arguments with
// one blank before each, as DOS hands it over, cut to 255 characters.
void OptionsStart(int argc, const char* const* argv);
// Appends the lines of the file that "/cmdline" names, one blank before
// each. A file that does not open is passed over; a read or close that fails
// after it opened ends the program with the I/O error as exit code.
void LoadCmdlineFile();

// True when the name stands in the line followed by a blank, "-", "/" or the
// end of the line.
bool OptionPresent(std::string_view name);
// The option's value as a signed 32-bit number, decimal or "$" hexadecimal;
// 0 when absent, empty or not a number.
std::int32_t OptionNumber(std::string_view name);
// The option's value, quotes removed; empty when absent. A long option's
// value is taken as it was given.
std::string OptionText(std::string_view name);
// 1-based position of the first acceptable occurrence of the name (a "-" in
// the line stands for "/"; case of a-z ignored), 0 when there is none. A
// valued option's name must be followed by ":" or "=", a flag's by a blank,
// "-", "/"; either may end the line. kLongOptionPosition when the option was
// given in its long form, which wins over the line.
std::uint16_t OptionFind(std::string_view name, bool want_value);
// OptionFind in the DOS line alone, whatever the long options say.
std::uint16_t OptionLineFind(std::string_view name, bool want_value);
// Past the end of any line: the value is not in the line but in the long
// option, and OptionValueAt gives nothing there.
inline constexpr std::uint16_t kLongOptionPosition = 256;
// The value that begins at 1-based position pos of the line.
std::string OptionValueAt(std::uint16_t pos);

// Why the words of the command line besides the options cannot be used,
// once OptionsStart has built the line from the same arguments as split: a
// bare word that is no device, or two devices (two device words, or one
// beside "--dev" or "/DEV"), each named. Empty when they can.
std::string DeviceArgumentProblem(const ArgumentSplit& split);

std::string UpperCopy(std::string_view text);
std::string TrimBlanks(std::string_view text);

#endif  // BELLSCAN_OPTIONS_OPTIONS_H_
