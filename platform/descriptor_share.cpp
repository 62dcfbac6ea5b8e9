/*
 * Splits the descriptors above the reserve evenly, never fewer than 1: a limit of 1056 with 2
 * services gives (1056 − 32) / 2 = 512 each.
 */
#include <algorithm>

#include "platform/descriptor_limit.h"

namespace kestrune::platform {

size_t descriptor_share(size_t descriptor_limit, size_t services) {
    if (descriptor_limit <= RESERVED_DESCRIPTORS) return 1;
    return std::max<size_t>(1, (descriptor_limit - RESERVED_DESCRIPTORS) / services);
}

}  // namespace kestrune::platform
