// Picture masks of edit fields: which character a field takes at a place.
//
// Mask characters: 'X' any character, '!' any character upper-cased, '9' a
// digit, '#' a digit, blank, sign or decimal point. A picture of one
// character holds for every place; a longer one gives each place its own
// mask and its last character holds beyond its end. Any other character in
// a picture stands for itself and takes only itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

class Picture {
 public:
  Picture() : mask_("X") {}
  explicit Picture(std::string_view mask) : mask_(mask.empty() ? "X" : std::string(mask)) {}

  // The character stored when ch is typed at place pos (0-based), or 0 when
  // the mask refuses it.
  uint8_t Accept(size_t pos, uint8_t ch) const;
  // Every character of text fits its place.
  bool Fits(std::string_view text) const;

  // A number picture: every mask character is '9' or '#' (with '.').
  bool IsNumeric() const;
  // Places after the '.' of a number picture (0 without one).
  int Decimals() const;
  const std::string& Mask() const { return mask_; }
  uint8_t MaskAt(size_t pos) const { return static_cast<uint8_t>(pos < mask_.size() ? mask_[pos] : mask_.back()); }

 private:
  std::string mask_;
};

}  // namespace kit
