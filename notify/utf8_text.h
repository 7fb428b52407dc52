// UTF-8 as the messages, topics and reports take it: one decoder for the
// JSON strings, the broker's names and the report's terminal text.
#ifndef BELLSCAN_NOTIFY_UTF8_TEXT_H_
#define BELLSCAN_NOTIFY_UTF8_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace notify {

// The character that text (not empty) starts with.
struct Utf8Char {
  // The bytes its lead and continuation bytes span: 1 for ASCII, 0 where a
  // byte is no lead or a continuation byte is missing.
  std::size_t length = 0;
  std::uint32_t code = 0;
  // Whole and well formed: no overlong form, surrogate or code past U+10FFFF.
  bool valid = false;
};
Utf8Char DecodeUtf8(std::string_view text);

// Well-formed UTF-8 throughout, as MQTT requires of every topic and user
// name.
bool ValidUtf8(std::string_view text);

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_UTF8_TEXT_H_
