#include "platform/core/realtext.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform {

namespace {

// As %.*f gives it.
std::string Printed(double v, int places) {
  std::string all(static_cast<std::size_t>(places) + 320, '\0');
  const std::to_chars_result r =
      std::to_chars(all.data(), all.data() + all.size(), v, std::chars_format::fixed, places);
  all.resize(r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - all.data()) : 0);
  return all;
}

// The value's own decimal digits (v not negative), exact to the place after
// `decimals`. A few places past it are enough, and far quicker than 200 (a
// number key is made this way for every record of an import), when the
// value ends within them or when the rounding at the last of them left a
// digit other than 0 after the deciding one: then no carry reached it.
std::string DigitsOf(double v, int decimals) {
  constexpr int places = 200;  // far past the places any real holds
  const int few = decimals + 24;
  const std::string d = Printed(v, few);
  int e = 0;
  std::frexp(v, &e);
  if (v == 0 || 53 - e <= few) return d;  // at most `few` binary, so decimal, places
  const std::size_t tail = d.find('.') + 2 + static_cast<std::size_t>(decimals);
  if (tail < d.size() && d.find_first_not_of('0', tail) != std::string::npos) return d;
  return Printed(v, places);
}

}  // namespace

std::string FormatReal(double v, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 64) decimals = 64;  // far beyond any real's precision
  if (width < 0) width = 0;
  if (width > 255) width = 255;
  if (!std::isfinite(v)) v = 0.0;
  const std::string all = DigitsOf(std::fabs(v), decimals);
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

std::string StarredPicture(std::string_view picture, std::size_t width) {
  std::string s(width, '*');
  for (std::size_t i = 0; i < width && !picture.empty(); ++i) {
    const char m = picture[std::min(i, picture.size() - 1)];
    if (m != '9' && m != '#') s[i] = m;
  }
  return s;
}

std::string NumberPicture(int width, int decimals) {
  if (width < 0) width = 0;
  if (decimals <= 0) return std::string(static_cast<std::size_t>(width), '9');
  const int whole = width > decimals ? width - decimals - 1 : 0;
  return std::string(static_cast<std::size_t>(whole), '#') + "." + std::string(static_cast<std::size_t>(decimals), '#');
}

std::string FitReal(double value, int width, int decimals) {
  std::string s = FormatReal(value, width, decimals);
  if (width <= 0 || s.size() <= static_cast<std::size_t>(width)) return s;
  return StarredPicture(NumberPicture(width, decimals), static_cast<std::size_t>(width));
}

}  // namespace platform
