/*
 * Sets the program-wide option state for tests, either by assigning the line directly or by
 * running the real start-up; both guards end in the same reset.
 */
#include "options/options_testing.h"

#include "options/long_options.h"
#include "options/options.h"

void ResetOptionLine() {
  OptionLine.clear();
  ResetLongOptions();
}

ScopedOptionLine::ScopedOptionLine(std::string_view line) {
  ResetLongOptions();
  OptionLine.assign(line);
}

ScopedOptionLine::~ScopedOptionLine() { ResetOptionLine(); }

void StartOptions(const std::vector<std::string>& args) {
  // The pointers borrow from args, which outlives the call.
  std::vector<const char*> argv{"bellscan"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  OptionsStart(static_cast<int>(argv.size()), argv.data());
}

ScopedArguments::ScopedArguments(const std::vector<std::string>& args) { StartOptions(args); }

ScopedArguments::~ScopedArguments() { ResetOptionLine(); }

