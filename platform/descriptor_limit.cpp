#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

namespace kestrune::platform {

size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return SIZE_MAX;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Refused (a hard limit above what the kernel allows): the soft one stays.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<size_t>(limit.rlim_cur);
}

size_t descriptor_share(size_t descriptor_limit, size_t services) {
    if (descriptor_limit <= RESERVED_DESCRIPTORS) return 1;
    return std::max<size_t>(1, (descriptor_limit - RESERVED_DESCRIPTORS) / services);
}

}  // namespace kestrune::platform
