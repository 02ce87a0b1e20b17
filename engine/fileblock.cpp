/*
 * Gives the network state its no-network start values and supplies the do-nothing record
 * transform.
 */
#include "engine/fileblock.h"

namespace engine {

bool NoNetwork = true;
uint8_t EngineNetType = 0;
uint16_t HighestStation = 0;

void IdentityTransform(void*, int32_t, uint8_t, int32_t) {}

}  // namespace engine
