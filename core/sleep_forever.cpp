/*
 * Retries nanosleep with the time left after each signal, and repeats ten-second sleeps so the
 * caller never returns.
 */
#include "core/sleep_forever.h"

#include <cerrno>

namespace kestrune {

void sleep_interval(const timespec& interval) {
    timespec request = interval;
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

void sleep_forever() {
    constexpr timespec kStep{10, 0};
    for (;;) sleep_interval(kStep);
}

}  // namespace kestrune
