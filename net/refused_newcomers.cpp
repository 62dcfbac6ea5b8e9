/*
 * Hands out the pending refusal count once a report is due, and words its line.
 */
#include "net/refused_newcomers.h"

namespace kestrune::net {

std::optional<uint64_t> RefusedNewcomers::take_due(TimePoint now) {
    // With none pending, last_report stays, so the interval keeps running from the last report.
    if (pending == 0 || (last_report && now - *last_report < REFUSAL_REPORT_INTERVAL)) return std::nullopt;
    last_report = now;
    const uint64_t due = pending;
    pending = 0;
    return due;
}

std::string refused_newcomers_line(uint64_t count) {
    return "[P2P] Refused " + std::to_string(count) + (count == 1 ? " newcomer" : " newcomers") +
           ": the listener is full and no peer can give way";
}

}  // namespace kestrune::net
