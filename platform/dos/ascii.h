// Letter case in ASCII only, as DOS compares its option names and as the
// modem, URL schemes and device words are spelled: bytes outside A-Z and
// a-z (code page 437's letters, UTF-8) stay as they are, whatever the
// locale says. The one case conversion of the program.
#ifndef BELLSCAN_PLATFORM_DOS_ASCII_H_
#define BELLSCAN_PLATFORM_DOS_ASCII_H_

#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiUpperCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

inline std::string AsciiLowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

constexpr bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_ASCII_H_
