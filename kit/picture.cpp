#include "kit/picture.h"

namespace kit {
namespace {

// Upper case of the CP437 letters that have a capital in the code page.
uint8_t PictureUpper(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<uint8_t>(ch - 32);
  // CP437 letters whose capitals exist in the code page.
  switch (ch) {
    case 0x81:
      return 0x9A;  // u umlaut
    case 0x82:
      return 0x90;  // e acute
    case 0x84:
      return 0x8E;  // a umlaut
    case 0x86:
      return 0x8F;  // a ring
    case 0x87:
      return 0x80;  // c cedilla
    case 0x91:
      return 0x92;  // ae
    case 0x94:
      return 0x99;  // o umlaut
    case 0xA4:
      return 0xA5;  // n tilde
    default:
      return ch;
  }
}

}  // namespace

uint8_t Picture::Accept(size_t pos, uint8_t ch) const {
  const uint8_t m = MaskAt(pos);
  const bool digit = ch >= '0' && ch <= '9';
  switch (m) {
    case 'X':
      return ch;
    case '!':
      return PictureUpper(ch);
    case '9':
      return digit ? ch : 0;
    case '#':
      return (digit || ch == ' ' || ch == '-' || ch == '+' || ch == '.') ? ch : 0;
    default:
      return ch == m ? ch : 0;
  }
}

bool Picture::Fits(std::string_view text) const {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (Accept(i, c) != c) return false;
  }
  return true;
}

bool Picture::IsNumeric() const {
  for (char c : mask_)
    if (c != '9' && c != '#' && c != '.') return false;
  return true;
}

int Picture::Decimals() const {
  const size_t dot = mask_.find('.');
  if (dot == std::string::npos || !IsNumeric()) return 0;
  return static_cast<int>(mask_.size() - dot - 1);
}

}  // namespace kit
