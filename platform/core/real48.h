// The 6-byte real as stored: byte 0 the exponent biased by 129 (0 means the
// value 0), bytes 1 to 5 the mantissa, least significant byte first, its
// leading 1 bit implied, the sign in the top bit of byte 5.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

using RealBytes = std::array<uint8_t, 6>;

// Rounds to the nearest real (ties to even). Values too small for a real give
// 0; false (and 0) for NaN, infinity and magnitudes too large.
bool DoubleToRealBytes(double v, RealBytes& out);
// Every real with exponent 0 is 0.
double RealBytesToDouble(const RealBytes& r);

}  // namespace platform
