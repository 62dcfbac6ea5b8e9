// The peer listener. Every P2PNode acts on one process-wide listener, made
// by the first start and kept (never freed) for the life of the process, so
// peer threads can always read it. Each accepted peer is read on a thread of
// its own in chunks of up to P2P_RECV_BUFFER_SIZE bytes, and every chunk goes
// to a MessageRouter as one frame. The node never writes to a peer; nothing
// is encrypted or authenticated.
//
// start and stop are called from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::net {

constexpr uint16_t P2P_PORT = 3018;
constexpr size_t P2P_RECV_BUFFER_SIZE = 8192;
// Peers served at once; more are closed on arrival. Each holds a thread (and
// its stack): 256 is far more than an honest node keeps, and small enough
// that a flood of connections cannot exhaust threads or memory.
constexpr size_t P2P_MAX_PEERS = 256;

class P2PNode {
public:
    explicit P2PNode(uint16_t node_port) : port(node_port) {}

    // Makes the process-wide listener if there is none (on this node's port)
    // and, unless it is running already, sets it up. A set-up that fails
    // writes "[P2P] Cannot listen on port <port>: <reason>" to standard
    // error, and stays failed until a stop. Then, whatever happened, writes
    // "[P2P] Network Active on port <port> (TCP, unencrypted)" to standard
    // output, not flushed.
    void start();

    // Stops the listener if one was made: no further peers are accepted; peers
    // connected now are closed after their next read. A later start sets the
    // listener up again on its first port.
    void stop();

    // The port the listener is bound to now; 0 while none listens.
    static uint16_t listening_port();

private:
    uint16_t port;
};

}  // namespace kestrune::net
