// The deadlines of one event loop: at most one per id (a connection or a
// listener), found in order of time. Not thread-safe: each loop thread has
// its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune::platform {

class DeadlineTimers {
public:
    using Clock = std::chrono::steady_clock;

    // Sets the deadline of `id`, replacing the one it had.
    void set(uint64_t id, Clock::time_point when);
    void cancel(uint64_t id);
    bool has(uint64_t id) const { return by_id.count(id) != 0; }

    // The earliest deadline, if any is set.
    std::optional<Clock::time_point> next() const;

    // How long a wait from `now` may last before the earliest deadline, in
    // whole milliseconds rounded up (so a wait never ends just short of it and
    // spins), at most INT_MAX; -1 when no deadline is set.
    int milliseconds_until_next(Clock::time_point now) const;

    // Removes every deadline at or before `now` and returns their ids,
    // earliest first (ties in the order of their ids).
    std::vector<uint64_t> take_due(Clock::time_point now);

    size_t size() const { return by_id.size(); }

private:
    std::set<std::pair<Clock::time_point, uint64_t>> by_time;
    std::unordered_map<uint64_t, Clock::time_point> by_id;
};

}  // namespace kestrune::platform
