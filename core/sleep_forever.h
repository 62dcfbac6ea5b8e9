// Keeps the calling thread asleep.
#pragma once

#include <ctime>

namespace kestrune {

// Sleeps for the whole interval: a sleep cut short by a signal goes on for
// the time that remained, not for a fresh interval.
void sleep_interval(const timespec& interval);

// Sleeps ten seconds at a time, for ever.
[[noreturn]] void sleep_forever();

}  // namespace kestrune
