// The one way a real number is shown as text, in every place that shows one
// (forms, browser, export, print): the exact decimal digits of the value,
// rounded half away from zero at the decimals asked for (0.125 with two is
// "0.13", 2.5 with none is "3"), never a "-" before a value that rounds to
// zero, right-aligned in at least `width` characters.
#pragma once

#include <string>

namespace platform {

std::string FormatReal(double value, int width, int decimals);

}  // namespace platform
