#include "platform/core/real48.h"

#include <cmath>
#include <cstring>

namespace platform {

namespace {
constexpr int Bias = 129;
constexpr int MantissaBits = 39;  // stored; the leading 1 is implied
constexpr uint64_t MantissaMask = (uint64_t(1) << MantissaBits) - 1;
}  // namespace

bool DoubleToRealBytes(double v, RealBytes& out) {
  out = RealBytes{};
  if (std::isnan(v) || std::isinf(v)) return false;
  if (v == 0.0) return true;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bool negative = (bits >> 63) != 0;
  int e = static_cast<int>((bits >> 52) & 0x7FF);
  if (e == 0) return true;  // a subnormal double lies far below the smallest real
  uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
  int exponent = e - 1023;
  // 52 fraction bits to 39: round to nearest, ties to even.
  constexpr int dropBits = 52 - MantissaBits;
  uint64_t m = frac >> dropBits;
  uint64_t rest = frac & ((uint64_t(1) << dropBits) - 1);
  uint64_t half = uint64_t(1) << (dropBits - 1);
  if (rest > half || (rest == half && (m & 1) != 0)) {
    ++m;
    if (m > MantissaMask) {
      m = 0;
      ++exponent;
    }
  }
  int biased = exponent + Bias;
  if (biased > 255) return false;
  if (biased < 1) return true;
  out[0] = static_cast<uint8_t>(biased);
  for (int i = 0; i < 5; ++i) out[1 + i] = static_cast<uint8_t>(m >> (8 * i));
  if (negative) out[5] |= 0x80;
  return true;
}

double RealBytesToDouble(const RealBytes& r) {
  if (r[0] == 0) return 0.0;
  uint64_t m = 0;
  for (int i = 0; i < 5; ++i) m |= uint64_t(r[1 + i]) << (8 * i);
  bool negative = (m >> MantissaBits) & 1;
  m &= MantissaMask;
  double v = std::ldexp(1.0 + std::ldexp(static_cast<double>(m), -MantissaBits), int(r[0]) - Bias);
  return negative ? -v : v;
}

}  // namespace platform
