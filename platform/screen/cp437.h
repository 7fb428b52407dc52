// How a code-page-437 screen byte looks on a terminal: as the UTF-8 of its
// glyph, or, on terminals whose locale cannot show that, as one printable
// ASCII character that resembles it.
#ifndef BELLSCAN_PLATFORM_SCREEN_CP437_H_
#define BELLSCAN_PLATFORM_SCREEN_CP437_H_

#include <cstdint>
#include <string_view>

namespace platform {

// The glyph of byte b as UTF-8: exactly one code point, one cell wide. Control
// codes are glyphs too (0x07 a bullet, 0x09 a white circle); 0x00 is blank.
std::string_view Cp437Utf8(std::uint8_t b);

// A single printable ASCII character standing for the glyph of byte b.
char Cp437Ascii(std::uint8_t b);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SCREEN_CP437_H_
