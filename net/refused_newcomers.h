// Newcomers turned away because no peer could give way. Each is counted, and
// the count is told on standard error at most once per
// REFUSAL_REPORT_INTERVAL, so that a flood of newcomers cannot flood the
// console as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::net {

constexpr std::chrono::minutes REFUSAL_REPORT_INTERVAL{1};

class RefusedNewcomers {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void count() { ++pending; }

    // The refusals to tell at `now`, if a report is due: the first at once,
    // later ones once REFUSAL_REPORT_INTERVAL has passed since the last
    // report. Those it returns are not returned again.
    std::optional<uint64_t> take_due(TimePoint now);

private:
    uint64_t pending = 0;
    std::optional<TimePoint> last_report;
};

// The report of `count` refused newcomers, without a line end.
std::string refused_newcomers_line(uint64_t count);

}  // namespace kestrune::net
