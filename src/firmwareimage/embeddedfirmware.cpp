/*
 * Reports whether the build macro marks the embedded image as the placeholder.
 */
#include "embeddedfirmware.h"

namespace embeddedfirmware {

bool isPlaceholder()
{
    return CORVASEL_FIRMWARE_PLACEHOLDER != 0;
}

} // namespace embeddedfirmware
