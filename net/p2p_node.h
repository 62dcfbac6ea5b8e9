// The peer listener. Every P2PNode acts on one process-wide listener, made
// by the first start and kept (never freed) for the life of the process.
// One event-loop thread waits on every peer: each receive of up to
// P2P_RECV_BUFFER_SIZE bytes goes to a MessageRouter as one frame, in order
// for each peer and one at a time. A peer that sends nothing for the idle
// limit is closed. A newcomer that finds the listener full takes the place
// of a peer chosen by PeerRanking::choose_peer_to_evict, or is closed, and
// counted for a report on standard error, when no peer can give way. The
// node never writes to a peer; nothing is encrypted or authenticated.
//
// start and stop are called from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestrune::net {

constexpr uint16_t P2P_PORT = 3018;
constexpr size_t P2P_RECV_BUFFER_SIZE = 8192;
// A peer that sends nothing for this long is closed: it holds a descriptor
// for nothing.
constexpr std::chrono::seconds P2P_IDLE_LIMIT{60};

// How many peers the listener holds and how long one may stay silent. The
// node sets max_peers to its descriptor share; tests shorten both.
struct PeerLimits {
    size_t max_peers = SIZE_MAX;
    std::chrono::milliseconds idle_limit = P2P_IDLE_LIMIT;
};

class P2PNode {
public:
    explicit P2PNode(uint16_t node_port, PeerLimits peer_limits = {}) : port(node_port), limits(peer_limits) {}

    // Makes the process-wide listener if there is none (on this node's port)
    // and, unless it is running already, sets it up with this node's limits
    // (peers still connected from before a stop stay, with the idle limit
    // they had). A set-up that fails writes "[P2P] Cannot listen on port
    // <port>: <reason>" to standard error and tries the port again every
    // second until a stop; once it binds, standard error gets "[P2P] Now
    // listening on port <port>". Then, whatever happened, writes "[P2P] Network Active on port <port>
    // (TCP, unencrypted)" to standard output, not flushed.
    void start();

    // Stops the listener if one was made: no further peers are accepted; peers
    // connected now are closed after their next read. A later start sets the
    // listener up again on its first port.
    void stop();

    // The port the listener is bound to now; 0 while none listens.
    static uint16_t listening_port();

private:
    uint16_t port;
    PeerLimits limits;
};

}  // namespace kestrune::net
