// Code page 437: the character set of every text the program keeps and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Upper-casing as DOS does it for code page 437: a-z to A-Z, accented letters to their
// capital where the code page has one, else to the plain capital letter.
std::uint8_t Cp437Upper(std::uint8_t c);
inline char Cp437Upper(char c) { return static_cast<char>(Cp437Upper(static_cast<std::uint8_t>(c))); }
void Cp437UpperInPlace(std::string& s);
std::string Cp437UpperText(std::string_view s);

// The character a byte stands for in a text: control bytes (00h-1Fh, 7Fh) are themselves.
char32_t Cp437ToUnicode(std::uint8_t c);
// The glyph drawn for a byte on the screen: control bytes are their CP437 pictures
// (01h a smiling face, 7Fh a house); 00h is a blank.
char32_t Cp437Glyph(std::uint8_t c);
// The byte for a character, accepting both forms above (so U+263A gives 01h) and a few
// look-alikes (Greek beta for the sharp s, micro sign, ohm sign...); empty when none fits.
std::optional<std::uint8_t> UnicodeToCp437(char32_t u);

// UTF-8.
void AppendUtf8(std::string& out, char32_t u);

struct Utf8Decoded {
  enum Status : std::uint8_t {
    Ok,          // cp holds the character, length its bytes
    Incomplete,  // the bytes so far begin a valid sequence; more are needed
    Invalid,     // not UTF-8 (bad lead, bad continuation, overlong, surrogate, > U+10FFFF);
                 // length is 1: skip the first byte
  };
  Status status = Invalid;
  char32_t cp = 0;
  std::size_t length = 0;
};
// Decodes the character at the start of s (s empty gives Incomplete).
Utf8Decoded DecodeUtf8(std::string_view s);

// A CP437 text as UTF-8 (control bytes stay themselves).
std::string Cp437ToUtf8(std::string_view s);
// A UTF-8 text as CP437; a character the code page lacks, or a byte that is not UTF-8,
// becomes replacement, and *lossless (when given) tells whether that ever happened.
std::string Utf8ToCp437(std::string_view s, bool* lossless = nullptr, char replacement = '?');

}  // namespace platform
