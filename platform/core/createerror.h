// Why the last constructor failed: the factories of every layer (windows, print
// devices, help windows) leave their error here for the caller that got a null.
#pragma once

#include <cstdint>

namespace platform {

// The code a constructor leaves when memory ran out.
constexpr std::uint16_t CreateNoMemory = 8;

// The code of the last failed constructor (0 after a success).
std::uint16_t LastCreateError();
void SetLastCreateError(std::uint16_t code);

}  // namespace platform
