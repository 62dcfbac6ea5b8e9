// The peers as the event loop serves them: each receive is one frame for
// the router, a silent peer is closed at the idle limit, and a full listener
// makes room by the eviction choice over a ranking kept as peers come, send
// and go.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "net/peer_eviction.h"
#include "net/refused_newcomers.h"
#include "platform/event_loop.h"

namespace kestrune::net {

// Everything here runs on the loop's thread.
class PeerService final : public platform::Service {
public:
    std::unique_ptr<platform::ConnectionHandler> open(platform::Connection& newcomer) override;
    // Refusing the newcomer counts it, for the report on standard error.
    std::optional<uint64_t> make_room(const platform::Connection& newcomer) override;
    void closed(const platform::Connection& connection) override;

    // A chunk from `connection` has been routed; `earns_protection` when it
    // was a logged frame other than the peer's previous one. The peer is then
    // closed if the listener has stopped, or given a fresh idle deadline.
    void routed(platform::Connection& connection, bool earns_protection, std::chrono::milliseconds peer_idle_limit);

    // Set by the listener's set-up and stop.
    bool accepting = false;
    std::chrono::milliseconds idle_limit{0};

private:
    void report_refusals(platform::Clock::time_point now);

    PeerRanking ranking;
    RefusedNewcomers refused;
};

}  // namespace kestrune::net
