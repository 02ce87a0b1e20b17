// The one way a real number is shown as text, in every place that shows one
// (forms, browser, export, print): the exact decimal digits of the value,
// rounded half away from zero at the decimals asked for (0.125 with two is
// "0.13", 2.5 with none is "3"), never a "-" before a value that rounds to
// zero, right-aligned in at least `width` characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::string FormatReal(double value, int width, int decimals);

// A number that does not fit its display shows no digits at all, as print
// shows it: every digit place ("9" or "#") of the display's picture a "*",
// the rest as it stands, `width` characters (a picture shorter than that
// holds its last character beyond its end). Some of a number's digits would
// read as another number.
std::string StarredPicture(std::string_view picture, std::size_t width);
// The picture of a number display of `width` places with `decimals` of them
// after the point: "#" places, "." and a "#" per decimal, or "9" places
// without decimals. A width too short for its decimals keeps none before
// the point.
std::string NumberPicture(int width, int decimals);
// The value as a display of `width` places with `decimals` shows it:
// FormatReal right-aligned in the width, or, when it needs more places, the
// starred picture. A width of 0 is no display: the text as it is.
std::string FitReal(double value, int width, int decimals);

}  // namespace platform
