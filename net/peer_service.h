// The peers as the event loop serves them: each receive is one frame for
// the router, a silent peer is closed at the idle limit, and a full listener
// makes room by the eviction choice over a snapshot of the peers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "net/message_router.h"
#include "net/peer_eviction.h"
#include "platform/event_loop.h"

namespace kestrune::net {

// Everything here runs on the loop's thread.
class PeerService final : public platform::Service {
public:
    std::unique_ptr<platform::ConnectionHandler> open(platform::Connection& newcomer) override;
    std::optional<uint64_t> make_room(const platform::Connection& newcomer) override;
    void closed(const platform::Connection& connection) override;

    // A chunk from `connection`: routed, then the peer is closed if the
    // listener has stopped, or given a fresh idle deadline.
    void route(platform::Connection& connection, const uint8_t* data, size_t length,
               std::chrono::milliseconds peer_idle_limit);

    // Set by the listener's set-up and stop.
    bool accepting = false;
    std::chrono::milliseconds idle_limit{0};

private:
    MessageRouter router;
    std::unordered_map<uint64_t, PeerSnapshot> peers;
};

}  // namespace kestrune::net
