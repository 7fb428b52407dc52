/*
 * Decodes one character from the front of a text, and checks a whole text by stepping over such
 * characters until one is malformed.
 */
#include "notify/utf8_text.h"

namespace notify {

Utf8Char DecodeUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {1, lead, true};
  std::size_t length;
  std::uint32_t least;
  std::uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, least = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, code = lead & 0x07u;
  } else {
    return {};  // a continuation byte, an overlong lead, or past U+10FFFF
  }
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    // E2 82 AC starts as 2, becomes 0x82, then 0x20AC, which is above the 0x800 that three bytes
    // must reach.
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not text.
  const bool valid = code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
  // An overlong form or surrogate keeps its length here, while the early returns give 0.
  return {length, code, valid};
}

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = DecodeUtf8(text.substr(i));
    if (!c.valid) return false;
    // A valid character spans at least one byte, so the loop always moves on.
    i += c.length;
  }
  return true;
}

}  // namespace notify
