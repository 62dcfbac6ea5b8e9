/*
 * Keeps each id's deadline in two indexes that must agree: by_id gives an id's current time, and
 * by_time orders (time, id) pairs so that the earliest comes first. Every change updates both.
 */
#include "platform/deadline_timers.h"

#include <algorithm>
#include <climits>

namespace kestrune::platform {

void DeadlineTimers::set(uint64_t id, Clock::time_point when) {
    const auto [entry, inserted] = by_id.try_emplace(id, when);
    if (!inserted) {
        // The old pair must go, or by_time would keep a stale deadline for this id.
        by_time.erase({entry->second, id});
        entry->second = when;
    }
    by_time.emplace(when, id);
}

void DeadlineTimers::cancel(uint64_t id) {
    const auto entry = by_id.find(id);
    if (entry == by_id.end()) return;
    by_time.erase({entry->second, id});
    by_id.erase(entry);
}

std::optional<DeadlineTimers::Clock::time_point> DeadlineTimers::next() const {
    if (by_time.empty()) return std::nullopt;
    return by_time.begin()->first;
}

int DeadlineTimers::milliseconds_until_next(Clock::time_point now) const {
    if (by_time.empty()) return -1;
    const auto left = by_time.begin()->first - now;
    if (left <= Clock::duration::zero()) return 0;
    // Rounding up means 0.3 ms left becomes a 1 ms wait rather than 0, which would return at once
    // and spin.
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(rounded)>(rounded, INT_MAX));
}

std::vector<uint64_t> DeadlineTimers::take_due(Clock::time_point now) {
    std::vector<uint64_t> due;
    while (!by_time.empty() && by_time.begin()->first <= now) {
        const uint64_t id = by_time.begin()->second;
        by_time.erase(by_time.begin());
        by_id.erase(id);
        due.push_back(id);
    }
    return due;
}

}  // namespace kestrune::platform
