#include "platform/core/createerror.h"

namespace platform {

namespace {
std::uint16_t gLastCreateError = 0;
}  // namespace

std::uint16_t LastCreateError() { return gLastCreateError; }
void SetLastCreateError(std::uint16_t code) { gLastCreateError = code; }

}  // namespace platform
