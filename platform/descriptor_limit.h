// How many descriptors the process may open, and how the network services
// share them, so that a flood on one service cannot starve the other.
#pragma once

#include <cstddef>

namespace kestrune::platform {

// Descriptors kept back from the services' connections: the standard
// streams, the listeners, each event loop's epoll and wake-up descriptors,
// the node's data files, and the newcomer a full peer listener holds while
// it makes room.
constexpr size_t RESERVED_DESCRIPTORS = 32;

// Windows sets a process no limit on its socket handles; what bounds them is
// memory, each held connection costing the system a few kilobytes of
// non-paged pool and the node its handler's buffers. The node sets itself
// this budget there: 16 384 connections for each of the two services, eight
// times the 2 000 idle holders a flood was measured with, at a cost of some
// hundred megabytes at most.
constexpr size_t WINDOWS_HANDLE_BUDGET = RESERVED_DESCRIPTORS + 2 * 16384;

// Raises the soft limit on open descriptors to the hard limit. Returns the
// soft limit in force afterwards; SIZE_MAX when it is unlimited or unknown.
// On Windows it changes nothing and returns WINDOWS_HANDLE_BUDGET.
size_t raise_descriptor_limit();

// The connections each of `services` (> 0) services may hold at once: an
// even share of what `descriptor_limit` leaves after RESERVED_DESCRIPTORS,
// and at least 1.
size_t descriptor_share(size_t descriptor_limit, size_t services);

}  // namespace kestrune::platform
