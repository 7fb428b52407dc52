// Test hooks for the option reader: the line is program-wide state, so each
// test starts from an empty line and leaves one behind.
#ifndef BELLSCAN_OPTIONS_OPTIONS_TESTING_H_
#define BELLSCAN_OPTIONS_OPTIONS_TESTING_H_

#include <string_view>

// Empties OptionLine, as before start-up.
void ResetOptionLine();

// Holds OptionLine at the given text for the life of a test, then empties it.
class ScopedOptionLine {
 public:
  explicit ScopedOptionLine(std::string_view line = {});
  ~ScopedOptionLine();
  ScopedOptionLine(const ScopedOptionLine&) = delete;
  ScopedOptionLine& operator=(const ScopedOptionLine&) = delete;
};

#endif  // BELLSCAN_OPTIONS_OPTIONS_TESTING_H_
