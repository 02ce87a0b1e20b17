// The number formatter takes a short way to the value's digits: it must give
// the text the full expansion gives, for every kind of value.
#include "platform/core/realtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {

// The formatter as it was first written: 200 exact places, halves away from
// zero, no "-" before a value that rounds to zero.
std::string Reference(double v, int width, int decimals) {
  std::string all(520, '\0');
  const int n = std::snprintf(all.data(), all.size(), "%.*f", 200, std::fabs(v));
  all.resize(static_cast<std::size_t>(n));
  const std::size_t point = all.find('.');
  std::string digits = all.substr(0, point) + all.substr(point + 1, static_cast<std::size_t>(decimals));
  std::size_t intLen = point;
  if (all[point + 1 + static_cast<std::size_t>(decimals)] >= '5') {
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
  if (decimals > 0) s += "." + digits.substr(intLen);
  if (v < 0 && digits.find_first_not_of('0') != std::string::npos) s.insert(0, 1, '-');
  if (s.size() < static_cast<std::size_t>(width)) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

}  // namespace

TEST(RealText, TheShortWayGivesTheDigitsOfTheFullExpansion) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> scale(-30, 40);
  std::uniform_int_distribution<int> places(0, 12);
  // Values that end early, halves, values just beside halves and runs of
  // nines, then random ones of every size.
  std::vector<double> values = {0.0,       -0.0,       0.125,    -0.125, 2.5,
                                0.5,       1e15 + 0.5, 0.004,    -0.004, 9.995,
                                0.995,     99999.995,  1e300,    5e-324, 2.2250738585072014e-308,
                                0.1 + 0.2, 1.0 / 3.0,  12345.67, -2.25,  4503599627370495.5};
  for (double v : {0.125, 2.5, 9.995, 0.5}) {
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, 10.0));
  }
  for (int i = 0; i < 20000; ++i) values.push_back(unit(random) * std::pow(10.0, scale(random)));
  for (int i = 0; i < 2000; ++i) values.push_back(std::round(unit(random) * 1e6) / 1000.0 + 0.0005);
  for (double v : values) {
    for (int d : {0, 1, 2, 3, places(random), 15, 64}) {
      ASSERT_EQ(platform::FormatReal(v, 15, d), Reference(v, 15, d)) << v << " with " << d;
    }
  }
}
