// The node's JSON-RPC service over HTTP/1.1: one request and one reply per
// connection (RpcService). A few event-loop threads serve every connection,
// one per core up to RPC_MAX_LOOP_THREADS, fed from one listener and counting
// against one cap. The port is never shared with another process.
// Nothing is written to the console except standard error's lines about the
// listener: that it cannot be set up, and that it listens after all.
//
// start and the destructor are called from one thread. No credentials are
// asked for: the service is read-only and answers anyone who can connect.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "chain/chainstate.h"
#include "platform/event_loop.h"
#include "platform/listener.h"
#include "rpc/private_rpc.h"
#include "rpc/rpc_connection.h"

namespace kestrune::rpc {

constexpr uint16_t RPC_PORT = 8545;
// Connections the kernel completes before the listener accepts them. With a
// short queue a burst of clients overflows it and each dropped handshake
// stalls its client for a second or more before the retry; it also holds
// newcomers while the server is at its cap.
constexpr int RPC_LISTEN_BACKLOG = platform::LARGEST_LISTEN_BACKLOG;
// Loop threads at most: more cores than this serve no more connections per
// second on loopback than the clients can open.
constexpr unsigned RPC_MAX_LOOP_THREADS = 4;
// The whole request must arrive within this long of the accept, however
// slowly it trickles in; then the server answers from what has arrived.
constexpr int RPC_RECV_TIMEOUT_SECONDS = 5;
// A reply send that cannot go on for this long (the client reads nothing) fails.
constexpr int RPC_SEND_TIMEOUT_SECONDS = 5;
// After the reply, what the client still sends is read and thrown away, up
// to this many bytes and for this long, so that the close is clean.
constexpr size_t RPC_DISCARD_LIMIT_BYTES = 64 * 1024;
constexpr std::chrono::milliseconds RPC_DISCARD_TIME{1000};

// How much a server holds and how long it waits. The node sets
// max_connections to its descriptor share; at the cap the server accepts
// no more until a connection ends. Tests shorten the times.
struct RpcLimits {
    size_t max_connections = SIZE_MAX;
    std::chrono::milliseconds request_deadline{RPC_RECV_TIMEOUT_SECONDS * 1000};
    size_t discard_limit_bytes = RPC_DISCARD_LIMIT_BYTES;
    std::chrono::milliseconds discard_time = RPC_DISCARD_TIME;
};

class RpcServer {
public:
    // Keeps both (either may be empty for "getbalance"; the chain state is
    // needed for the replies that show the tip). No socket or thread work.
    RpcServer(std::shared_ptr<PrivateRpc> facade, std::shared_ptr<chain::Chainstate> chain, RpcLimits limits = {});

    // Stops the loop threads and closes every connection.
    ~RpcServer();

    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;

    // Starts the loop threads and sets up the listener on `port` (0: any
    // free port). If the set-up fails, standard error gets "[RPC] Cannot
    // listen on port <port>: <reason>" and the port is tried again every
    // second; once it binds, standard error gets "[RPC] Now listening on port
    // <port>" and the server serves. A second call is ignored.
    void start(uint16_t listen_port);

    // The port the listener is bound to, or 0 while none listens.
    uint16_t bound_port() const { return loop ? loop->listening_port() : 0; }

private:
    uint64_t balance() const;

    std::shared_ptr<PrivateRpc> private_rpc;
    std::shared_ptr<chain::Chainstate> chainstate;
    const RpcLimits limits;
    RpcService service;
    // Destroyed before the service it calls.
    std::unique_ptr<platform::EventLoop> loop;
};

}  // namespace kestrune::rpc
