/*
 * Changes case, trims, pads and wraps CP437 byte strings, and turns numbers into text and back.
 * Nothing here keeps state; WrapText carries its progress between calls in the caller's pos. The
 * number readers set value, and errorPos to 0, only once the whole text is accepted. Three of them
 * are range checks around ParseNumber, while TextToSixteenBits and TextToReal scan by grammars of
 * their own.
 */
#include "platform/core/textutil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/cp437.h"
#include "platform/core/realtext.h"

namespace platform {

uint8_t UpperChar(uint8_t c) { return Cp437Upper(c); }

// Accented capitals lie at no fixed distance from their small forms (80h goes to 87h, 92h to 91h),
// so they are listed singly; an unlisted byte comes back unchanged.
uint8_t LowerChar(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 32);
  switch (c) {
    case 0x80:
      return 0x87;  // Ç
    case 0x8E:
      return 0x84;  // Ä
    case 0x8F:
      return 0x86;  // Å
    case 0x90:
      return 0x82;  // É
    case 0x92:
      return 0x91;  // Æ
    case 0x99:
      return 0x94;  // Ö
    case 0x9A:
      return 0x81;  // Ü
    case 0xA5:
      return 0xA4;  // Ñ
    default:
      return c;
  }
}

std::string UpperText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(UpperChar(static_cast<uint8_t>(c)));
  return out;
}

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(LowerChar(static_cast<uint8_t>(c)));
  return out;
}

namespace {
// The cast matters where char is signed: a letter from 80h up would compare as negative and be
// trimmed.
bool Blank(char c) { return static_cast<uint8_t>(c) <= ' '; }
}  // namespace

std::string TrimLeading(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && Blank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimTrailing(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && Blank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string TrimBlanks(std::string_view s) { return TrimLeading(TrimTrailing(s)); }

std::string PadOrCut(std::string_view s, size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

std::string PadLeft(std::string_view s, size_t width, char fill) {
  // A text that is too long is returned whole, where PadOrCut would cut it.
  if (s.size() >= width) return std::string(s);
  return std::string(width - s.size(), fill) + std::string(s);
}

std::string CenterText(std::string_view s, size_t width) {
  if (s.size() >= width) return std::string(s.substr(0, width));
  // Rounds down, so an odd blank goes to the right: 3 characters in 10 get 3 blanks before and 4
  // after.
  size_t left = (width - s.size()) / 2;
  std::string out(left, ' ');
  out += s;
  out.resize(width, ' ');
  return out;
}

bool WrapText(std::string_view text, size_t& pos, size_t width, std::string& line) {
  line.clear();
  if (pos >= text.size() || width == 0) {
    pos = text.size();
    return false;
  }
  std::string_view rest = text.substr(pos);
  size_t take;
  if (rest.size() <= width) {
    take = rest.size();
  } else {
    // Up to the last blank at or before column width, the blank included.
    size_t b = rest.substr(0, width).find_last_of(' ');
    // With width 10, "hello world foo" has its last blank at index 5, so 6 characters are taken
    // and the line is "hello". At least one character is taken either way, so repeated calls come
    // to an end.
    take = b == std::string_view::npos ? width : b + 1;
  }
  line.assign(rest.substr(0, take));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  pos += take;
  // The line is empty when only blanks were taken, so a caller must stop on the result, not on an
  // empty line.
  return true;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a whole number into a 64-bit value; errorPos as in the header.
bool ParseNumber(std::string_view s, int64_t& value, int& errorPos, int64_t lo, int64_t hi) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  // Leading blanks stay in t, so an index in t plus 1 is also the position in s.
  std::string_view t = s.substr(0, n);
  size_t start = 0;
  while (start < t.size() && t[start] == ' ') ++start;
  if (start == t.size()) {
    errorPos = static_cast<int>(s.size()) + 1;
    return false;
  }
  bool hex = false;
  size_t i = start, end = t.size();
  // The first form that matches wins, so a text with a prefix cannot end in H as well. A bare "0x"
  // is too short for this branch and fails at the x as a decimal.
  if (t.size() - start > 2 && t[start] == '0' && (t[start + 1] == 'x' || t[start + 1] == 'X')) {
    hex = true;
    i = start + 2;
  } else if (t[start] == '$') {
    hex = true;
    i = start + 1;
  } else if (end - start > 1 && (t[end - 1] == 'H' || t[end - 1] == 'h')) {
    hex = true;
    --end;
  }
  bool negative = false;
  // In hex a sign is a bad digit: "-5H" fails at position 1.
  if (!hex && i < end && (t[i] == '-' || t[i] == '+')) {
    negative = t[i] == '-';
    ++i;
  }
  if (i >= end) {
    errorPos = static_cast<int>(i) + 1;
    return false;
  }
  int64_t v = 0;
  for (size_t k = i; k < end; ++k) {
    int d = hex ? HexDigit(t[k]) : (t[k] >= '0' && t[k] <= '9' ? t[k] - '0' : -1);
    if (d < 0) {
      errorPos = static_cast<int>(k) + 1;
      return false;
    }
    v = v * (hex ? 16 : 10) + d;
    // Stops long before v * 16 could overflow 64 bits, however many digits follow; the bound lies
    // above the ranges the callers pass.
    if (v > (int64_t{1} << 40)) {
      errorPos = static_cast<int>(k) + 1;
      return false;
    }
  }
  if (negative) v = -v;
  // Hex texts give the bit pattern: FFFFh is -1 as a 16-bit integer.
  if (hex && v > hi && v <= hi * 2 + 1) v -= (hi + 1) * 2;
  // For a 16-bit integer 8000h has become -32768 by now and passes, while decimal 32768 is
  // unchanged and fails.
  if (v < lo || v > hi) {
    errorPos = static_cast<int>(end);
    return false;
  }
  value = v;
  errorPos = 0;
  return true;
}

}  // namespace

bool TextToInteger(std::string_view s, int16_t& value, int& errorPos) {
  int64_t v;
  if (!ParseNumber(s, v, errorPos, -32768, 32767)) return false;
  value = static_cast<int16_t>(v);
  return true;
}

bool TextToWord(std::string_view s, uint16_t& value, int& errorPos) {
  int64_t v;
  if (!ParseNumber(s, v, errorPos, 0, 65535)) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

bool TextToLong(std::string_view s, int32_t& value, int& errorPos) {
  int64_t v;
  if (!ParseNumber(s, v, errorPos, INT32_MIN, INT32_MAX)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TextToReal(std::string_view s, double& value, int& errorPos) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  size_t i = 0;
  while (i < n && s[i] == ' ') ++i;
  if (i == n) {
    errorPos = static_cast<int>(s.size()) + 1;
    return false;
  }
  size_t begin = i;
  auto digits = [&](size_t& k) {
    size_t from = k;
    while (k < n && s[k] >= '0' && s[k] <= '9') ++k;
    return k - from;
  };
  if (s[i] == '-' || s[i] == '+') ++i;
  size_t whole = digits(i);
  size_t frac = 0;
  if (i < n && s[i] == '.') {
    ++i;
    frac = digits(i);
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." and "-" do not.
  if (whole + frac == 0) {
    errorPos = static_cast<int>(i) + 1;
    return false;
  }
  if (i < n && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits(i) == 0) {
      errorPos = static_cast<int>(i) + 1;
      return false;
    }
  }
  if (i < n) {
    errorPos = static_cast<int>(i) + 1;
    return false;
  }
  // The syntax is checked by now, so strtod never sees the other forms it takes, such as "inf" or
  // hex. The copy supplies the closing zero that a string_view need not have.
  std::string t(s.substr(begin, n - begin));
  double v = std::strtod(t.c_str(), nullptr);
  if (!std::isfinite(v)) {
    errorPos = static_cast<int>(n);
    return false;
  }
  value = v;
  errorPos = 0;
  return true;
}

bool TextToSixteenBits(std::string_view s, uint16_t& value, int& errorPos) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  std::size_t i = 0;
  bool negative = false;
  // The sign is read before the base, so it goes with hex too: "-10H" is -16, stored as FFF0h.
  if (i < end && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  std::size_t digitsEnd = end;
  if (end - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (end > i && (s[end - 1] == 'H' || s[end - 1] == 'h')) {
    base = 16;
    digitsEnd = end - 1;
  }
  if (i >= digitsEnd) {
    errorPos = static_cast<int>(i) + 1;
    return false;
  }
  int64_t v = 0;
  for (std::size_t k = i; k < digitsEnd; ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) {
      errorPos = static_cast<int>(k) + 1;
      return false;
    }
    v = v * base + d;
    // Only keeps v from overflowing; the exact range depends on the sign and is tested after the
    // loop.
    if (v > 65535 + 32768) {
      errorPos = static_cast<int>(k) + 1;
      return false;
    }
  }
  if (negative) v = -v;
  if (v < -32768 || v > 65535) {
    errorPos = static_cast<int>(digitsEnd);
    return false;
  }
  value = static_cast<uint16_t>(v & 0xFFFF);
  errorPos = 0;
  return true;
}

std::string IntegerText(uint32_t n) { return std::to_string(n); }
std::string LongText(int64_t n) { return std::to_string(n); }

std::string RealText(double value, int width, int decimals) {
  return FormatReal(value, width, decimals > 30 ? 30 : decimals);
}

std::string FormatNumber(int64_t n, std::string_view mask) {
  bool negative = n < 0;
  // The lowest int64_t has no positive counterpart, so 1 is added before negating and again
  // afterwards, unsigned.
  uint64_t u = negative ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string digits = std::to_string(u);
  std::string out(mask.size(), ' ');
  size_t d = digits.size();
  bool anyDigitLeft = true;
  // Fills from the right; d counts the digits still to place. 1234 in "##,###" gives " 1,234", but
  // with 123 no digit is left at the comma, which turns blank.
  for (size_t k = mask.size(); k-- > 0;) {
    char m = mask[k];
    if (m == '#' || m == '@') {
      if (d > 0) {
        out[k] = digits[--d];
      } else {
        out[k] = m == '@' ? '0' : ' ';
      }
    } else if (m == ',') {
      // A separator only between digits.
      anyDigitLeft = d > 0;
      out[k] = anyDigitLeft ? ',' : ' ';
    } else {
      out[k] = m;
    }
  }
  if (d > 0) return std::string(mask.size(), '*');  // does not fit
  if (negative) {
    size_t first = out.find_first_not_of(' ');
    // The minus needs a blank cell before the first character: -12 in "####" gives " -12", -1234
    // gives "****".
    if (first == std::string::npos || first == 0) return std::string(mask.size(), '*');
    out[first - 1] = '-';
  }
  return out;
}

std::string BooleanText(bool b) { return b ? "True" : "False"; }

bool StartsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace platform
