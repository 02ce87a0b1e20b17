#include "platform/core/realtext.h"

#include <cmath>
#include <cstdio>

namespace platform {

std::string FormatReal(double v, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 64) decimals = 64;  // far beyond any real's precision
  if (width < 0) width = 0;
  if (width > 255) width = 255;
  if (!std::isfinite(v)) v = 0.0;
  // The value's own decimal digits, far past the places any real holds.
  constexpr int kPlaces = 200;
  std::string all(static_cast<std::size_t>(kPlaces) + 320, '\0');
  const int n = std::snprintf(all.data(), all.size(), "%.*f", kPlaces, std::fabs(v));
  all.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t point = all.find('.');
  std::string digits = all.substr(0, point) + all.substr(point + 1, static_cast<std::size_t>(decimals));
  const bool roundUp = all[point + 1 + static_cast<std::size_t>(decimals)] >= '5';
  std::size_t intLen = point;
  if (roundUp) {
    std::size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0) {
      digits.insert(0, 1, '1');
      ++intLen;
    } else {
      ++digits[k - 1];
    }
  }
  std::string s = digits.substr(0, intLen);
  if (decimals > 0) {
    s += '.';
    s.append(digits, intLen, std::string::npos);
  }
  if (v < 0 && digits.find_first_not_of('0') != std::string::npos) s.insert(0, 1, '-');
  if (s.size() < static_cast<std::size_t>(width)) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

}  // namespace platform
