/*
 * Holds one program-wide code through which a failed constructor tells its reason.
 */
#include "kit/errors.h"

namespace kit {

namespace {
uint16_t gLastCreateError = 0;
}

uint16_t LastCreateError() { return gLastCreateError; }
void SetLastCreateError(uint16_t code) { gLastCreateError = code; }

}  // namespace kit
