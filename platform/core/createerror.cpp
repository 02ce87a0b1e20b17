#include "platform/core/createerror.h"

namespace platform {

namespace {
std::uint16_t LastCreateErrorCode = 0;
}  // namespace

std::uint16_t LastCreateError() { return LastCreateErrorCode; }
void SetLastCreateError(std::uint16_t code) { LastCreateErrorCode = code; }

}  // namespace platform
