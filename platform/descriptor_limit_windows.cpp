/*
 * On Windows nothing is raised, and the node's own handle budget is returned.
 */
#include "platform/descriptor_limit.h"

namespace kestrune::platform {

size_t raise_descriptor_limit() { return WINDOWS_HANDLE_BUDGET; }

}  // namespace kestrune::platform
