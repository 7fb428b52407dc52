#include "platform/screen/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform {
namespace {

// Decodes s as exactly one UTF-8 code point; -1 when it is anything else.
long SingleCodePoint(std::string_view s) {
  if (s.empty()) return -1;
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t len;
  long cp;
  if (lead < 0x80) {
    len = 1, cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07;
  } else {
    return -1;
  }
  if (s.size() != len) return -1;
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = cp << 6 | (c & 0x3F);
  }
  static const long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
  return cp;
}

TEST(Cp437Test, KeyGlyphs) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
    char ascii;
  };
  const Case kCases[] = {
      {0x00, " ", ' '}, {0x07, "•", '*'}, {0x09, "○", 'o'}, {0x20, " ", ' '},
      {0x2F, "/", '/'}, {0x41, "A", 'A'}, {0x5C, "\\", '\\'}, {0x7F, "⌂", '^'},
      {0xB3, "│", '|'}, {0xC4, "─", '-'}, {0xCD, "═", '='}, {0xBA, "║", '|'},
      {0xD5, "╒", '+'}, {0xB8, "╕", '+'}, {0xD4, "╘", '+'}, {0xBE, "╛", '+'},
      {0xDB, "█", '#'}, {0x81, "ü", 'u'}, {0xE1, "ß", 'B'}, {0xFE, "■", '#'},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{c.byte});
    EXPECT_EQ(Cp437Utf8(c.byte), c.utf8);
    EXPECT_EQ(Cp437Ascii(c.byte), c.ascii);
  }
}

TEST(Cp437Test, EveryEntryIsOneCharacter) {
  std::set<long> seen;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
    const auto byte = static_cast<std::uint8_t>(b);
    const long cp = SingleCodePoint(Cp437Utf8(byte));
    EXPECT_GE(cp, 0x20) << "not one printable code point";
    EXPECT_NE(cp, 0x7F);
    EXPECT_FALSE(cp >= 0x80 && cp < 0xA0) << "C1 control";
    // A table shifted by one entry shows up as many neighbours in the wrong
    // place; the ASCII range pins the alignment.
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(cp, b);
    }
    seen.insert(cp);
    const char a = Cp437Ascii(byte);
    EXPECT_TRUE(a >= 0x20 && a <= 0x7E) << "ascii " << int{a};
  }
  // Every glyph is its own, except that 0x00 shows as a blank like 0x20.
  EXPECT_EQ(seen.size(), 255u);
}

}  // namespace
}  // namespace platform
