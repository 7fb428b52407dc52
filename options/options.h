// The option reader: the command line as one text, extended from a
// "/cmdline" file, and answers by option name.
#ifndef BELLSCAN_OPTIONS_OPTIONS_H_
#define BELLSCAN_OPTIONS_OPTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

// The captured command line, at most 255 characters.
extern std::string OptionLine;

// Captures the command tail (the arguments, one blank before each) and, when
// it names one, the "/cmdline" file. Runs once at start-up.
void OptionsStart(int argc, const char* const* argv);
void LoadCmdlineFile();

bool OptionPresent(std::string_view name);
std::int32_t OptionNumber(std::string_view name);
std::string OptionText(std::string_view name);
std::uint16_t OptionFind(std::string_view name, bool want_value);
std::string OptionValueAt(std::uint16_t pos);

std::string UpperCopy(std::string_view text);
std::string TrimBlanks(std::string_view text);

#endif  // BELLSCAN_OPTIONS_OPTIONS_H_
