#include "platform/screen/cp437.h"

#include <array>
#include <cstddef>

#include "platform/cycle_tables.h"

namespace platform {
namespace {

// Sixteen glyphs a line, 0x00 to 0xFF.
constexpr const char* kUtf8[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

// The same, one ASCII character each: single box lines become - and |,
// double horizontals =, every corner and junction +, shades and blocks #.
constexpr char kAscii[257] =
    " oOv+++*#o#oodd*"
    "><|!PS_|^v><L-^v"
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?"
    "@ABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmno"
    "pqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    ":%#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFOOd8fen"
    "=+><()/~o..vn2# ";

// The UTF-8 table packed at compile time into one kilobyte of bytes and
// lengths: a glyph is looked up at every frame, and then costs no strlen and
// touches no string scattered elsewhere in memory. Every glyph of the code
// page is in the Basic Multilingual Plane, three bytes at the most.
struct Utf8Glyph {
  char bytes[3] = {};
  std::uint8_t size = 0;
};

constexpr std::array<Utf8Glyph, 256> Pack(const char* const (&table)[256]) {
  std::array<Utf8Glyph, 256> packed{};
  for (std::size_t i = 0; i < 256; ++i) {
    const char* text = table[i];
    std::uint8_t n = 0;
    while (text[n] != '\0') {
      packed[i].bytes[n] = text[n];
      ++n;
    }
    packed[i].size = n;
  }
  return packed;
}

CYCLE_TABLE constexpr std::array<Utf8Glyph, 256> kUtf8Packed = Pack(kUtf8);

}  // namespace

[[gnu::hot]] std::string_view Cp437Utf8(std::uint8_t b) {
  const Utf8Glyph& glyph = kUtf8Packed[b];
  return {glyph.bytes, glyph.size};
}
char Cp437Ascii(std::uint8_t b) { return kAscii[b]; }

}  // namespace platform
