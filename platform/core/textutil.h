// The one family of text helpers every layer uses: CP437 byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Upper and lower case with the international table (CP437 letters too).
uint8_t UpperChar(uint8_t c);
uint8_t LowerChar(uint8_t c);
inline char UpperChar(char c) { return static_cast<char>(UpperChar(static_cast<uint8_t>(c))); }
std::string UpperText(std::string_view s);
std::string LowerText(std::string_view s);
// Blanks and control characters off both ends.
std::string TrimBlanks(std::string_view s);
std::string TrimLeading(std::string_view s);
std::string TrimTrailing(std::string_view s);
// Cut or padded with blanks to exactly width characters.
std::string PadOrCut(std::string_view s, size_t width);
std::string PadLeft(std::string_view s, size_t width, char fill = ' ');
std::string CenterText(std::string_view s, size_t width);

// The next line of at most width characters from text, starting at pos:
// up to the last blank at or before column width (the blank taken with it),
// or the first width characters when there is none, or all that is left
// when that fits; blanks at its end dropped. pos moves past what was taken.
// False when nothing is left.
bool WrapText(std::string_view text, size_t& pos, size_t width, std::string& line);

// A 16-bit integer: decimal, or hex with a trailing "H" or a leading "0x"
// ("$" too); a "-" sign for decimal; trailing blanks ignored. On failure
// it returns false and errorPos is the 1-based position of the first bad
// character (the length + 1 when the text is empty or too large).
bool TextToInteger(std::string_view s, int16_t& value, int& errorPos);
bool TextToWord(std::string_view s, uint16_t& value, int& errorPos);
bool TextToLong(std::string_view s, int32_t& value, int& errorPos);
// A number for a 16-bit field of the program's own text files: decimal, or hex
// with a trailing "H" or a leading "0x"; a leading "-" or "+" for either;
// trailing blanks ignored, a leading blank refused. It must fit 16 bits (-32768
// to 65535) and is given as it is stored in 16 bits. On failure errorPos is the
// 1-based position of the first character that could not be read and value is
// unchanged.
bool TextToSixteenBits(std::string_view s, uint16_t& value, int& errorPos);
// A real, with the same failure convention: [-]digits[.digits][E[-]digits].
bool TextToReal(std::string_view s, double& value, int& errorPos);
// Unsigned decimal.
std::string IntegerText(uint32_t n);
std::string LongText(int64_t n);
// width: at least this wide, right-aligned; decimals after the point.
// Grows past width when needed.
std::string RealText(double value, int width, int decimals);
// Masks: '#' a digit or blank, '@' a digit with leading zeros, ',' kept
// only between digits, other characters as they are.
std::string FormatNumber(int64_t n, std::string_view mask);

// "True" or "False".
std::string BooleanText(bool b);
bool StartsWith(std::string_view s, std::string_view prefix);
// The value as one line of a text file: CR and LF become blanks, so that a
// value written with its key can never add a line (and a key) of its own.
std::string OneLine(std::string_view s);

}  // namespace platform
