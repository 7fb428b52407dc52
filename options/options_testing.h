// Test hooks for the option reader: the line is program-wide state, so each
// test starts from an empty line and leaves one behind.
#ifndef BELLSCAN_OPTIONS_OPTIONS_TESTING_H_
#define BELLSCAN_OPTIONS_OPTIONS_TESTING_H_

#include <string>
#include <string_view>
#include <vector>

// Empties OptionLine and forgets the long options, as before start-up.
void ResetOptionLine();

// Holds OptionLine at the given text for the life of a test, then empties it.
class ScopedOptionLine {
 public:
  explicit ScopedOptionLine(std::string_view line = {});
  ~ScopedOptionLine();
  ScopedOptionLine(const ScopedOptionLine&) = delete;
  ScopedOptionLine& operator=(const ScopedOptionLine&) = delete;
};

// Start-up's capture of these arguments (the program's name left out),
// long options and "/cmdline" file and all.
void StartOptions(const std::vector<std::string>& args);

// Holds what start-up makes of these arguments for the life of a test.
class ScopedArguments {
 public:
  explicit ScopedArguments(const std::vector<std::string>& args);
  ~ScopedArguments();
  ScopedArguments(const ScopedArguments&) = delete;
  ScopedArguments& operator=(const ScopedArguments&) = delete;
};

#endif  // BELLSCAN_OPTIONS_OPTIONS_TESTING_H_
